#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/RefPtr.h"
#include "messaging/MessageWriter.h"
#include "sorrel/api/SxFastLane.h"

namespace SX_2_3 {

class SxResponseHandler;

// The writer of a request that came as a bridge message: it collects the body and answers once,
// through its response handler, when it is closed (explicitly or at destruction). A large body,
// or one whose type is not text, goes into the transport's fast lane piece by piece and the
// answer carries only the lane's entry.
class SxResponseWriter : public ZT::MessageWriter {
  public:
    // Bodies of text types up to this size stay in the answer's JSON.
    static constexpr size_t kMaxInlineTextBody = 512;
    static constexpr const char* kChannelName = "sx_api";
    static constexpr const char* kBlobPrefix = "XBLOB/";

    SxResponseWriter(const RefPtr<SxResponseHandler>& handler, const RefPtr<SxFastLane>& lane);
    ~SxResponseWriter() override;

    using ZT::MessageWriter::addToMessage;
    void setError(ZT::EServerError error) override { _error = error; }
    // Sent as the data of an error answer, for example what a failing resource threw.
    void setErrorText(const std::string& text) { _errorText = text; }
    void addToMessage(const std::string& text) override;
    // A length of 0 adds nothing (the text/plain default still applies).
    void addToMessage(const void* bytes, size_t length) override;
    bool isValid() override { return !_handler.isNull(); }
    void closeMessage() override;
    void getChannelAttributes(ZT::ResponderChannelAttribs& attributes) override;
    // A leading "XBLOB/" is dropped.
    void setMimeType(const std::string& mimeType) override;

    bool isStreaming() const { return _streaming; }
    const std::string& getBody() const { return _body; }
    const std::string& getMimeType() const { return _mimeType; }
    // A default entry until the body goes to the lane.
    const SxFastLane::Entry& getFastLaneEntry() const;

  private:
    // False when the lane could not take the bytes; the caller keeps them.
    bool _toFastLane(const char* bytes, size_t length);
    bool _shouldPutOnFastLane() const;
    // False when a non-empty body could not move; it then stays in the body.
    bool _moveToFastLane();

    RefPtr<SxResponseHandler> _handler;
    ZT::EServerError _error;
    std::string _errorText;
    std::string _body;
    std::string _mimeType;
    RefPtr<SxFastLane> _fastLane;
    bool _streaming;
    // Made when the body goes to the lane: an entry's default type is a text too long to be
    // kept without allocating, and most answers never need one.
    std::optional<SxFastLane::Entry> _fastLaneEntry;
    bool _closed;
};

}  // namespace SX_2_3
