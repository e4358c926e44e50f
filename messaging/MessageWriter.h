#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Serializable;

namespace ZT {

// An HTTP-style status; 0 means success.
using EServerError = int32_t;

// What kind of channel a writer answers on.
struct ResponderChannelAttribs {
    bool encrypted = false;   // the request came encrypted
    std::string channelKind;  // "unix.domain" for the domain socket
};

// The reply channel of one request. Content is collected until the reply is sent, which the
// transport does exactly once: on closeMessage or, at the latest, when the writer is destroyed.
// Subclasses that override one addToMessage add `using MessageWriter::addToMessage;`.
class MessageWriter {
  public:
    static constexpr int64_t kUnset = -1;

    MessageWriter() = default;
    virtual ~MessageWriter();
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;

    virtual void setError(EServerError status) = 0;
    virtual void addToMessage(const std::string& text) = 0;
    // The same for a text the caller gives up: a writer may keep it without copying.
    virtual void addToMessage(std::string&& text) {
        addToMessage(static_cast<const std::string&>(text));
    }
    // A null pointer adds nothing.
    virtual void addToMessage(const void* bytes, size_t length);
    virtual bool isValid() = 0;
    virtual void closeMessage() = 0;
    virtual void getChannelAttributes(ResponderChannelAttribs& attributes) = 0;
    virtual void setMimeType(const std::string& mimeType);
    virtual void setShouldAllowCaching(bool allow);
    // Sets 400 without closing.
    virtual void sendAbortedResponse();
    virtual void setRpcMethod(const std::string& method);
    virtual bool getRequestedRange(int64_t& first, int64_t& last);
    // Kept only while a requested range is set.
    virtual void setProvidedRange(int64_t first, int64_t last, int64_t total);
    virtual void setRequestedRange(int64_t first, int64_t last);
    virtual bool getProvidedRange(int64_t& first, int64_t& last, int64_t& total);
    // Cuts the body to the requested range and returns the status to send (0, 206, 400 or 500).
    virtual EServerError trimToRange(std::string& body, EServerError status);

    // Writes the object as JSON and marks the reply as JSON.
    void addToMessage(const Serializable& object);

  protected:
    int64_t _requestedFirst = kUnset;
    int64_t _requestedLast = kUnset;
    int64_t _providedFirst = kUnset;
    int64_t _providedLast = kUnset;
    int64_t _providedTotal = kUnset;
};

}  // namespace ZT
