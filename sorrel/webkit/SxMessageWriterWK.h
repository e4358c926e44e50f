#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/MessageWriter.h"
#include "sorrel/webkit/SxSchemeTask.h"

namespace SX_2_3 {

// Answers one scheme task: collects what a responder writes (status, type, byte range, data) and
// turns it into the task's response, data and finish calls. A response without a range goes out
// with the first output once the type is known; a ranged one waits until the responder provides
// the requested range, or until the writer is closed. Releasing the last handle closes it.
//
// One responder writes at a time, from any thread; cancel and CancelTask may come from any other.
// The writer's state sits under its own mutex, which is never held while the task is called. The
// destructor closes without it: once out of the list of live writers, no one else can reach it.
class SxMessageWriterWK : public ZT::MessageWriter {
  public:
    static constexpr const char* kChannelKind = "sx-wk";
    // Longest Range header value that is read; longer ones are ignored (whole body).
    static constexpr size_t kMaxRangeHeaderBytes = 256;

    // What a Range header asks for. Only one range of the "bytes" unit is honoured: "N-M" (which
    // may be reversed, and is then refused with 400) or "N-" (from N to the end). Suffix and
    // multiple ranges and anything malformed read as no range: the whole body is sent.
    struct RequestedRange {
        enum Kind { kNone, kClosed, kOpenEnded };
        Kind kind = kNone;
        int64_t first = kUnset;
        int64_t last = kUnset;
    };
    static RequestedRange ParseRangeHeader(const std::string& value);

    explicit SxMessageWriterWK(const RefPtr<SxSchemeTask>& task);
    ~SxMessageWriterWK() override;

    using ZT::MessageWriter::addToMessage;
    void setError(ZT::EServerError status) override;
    void addToMessage(const std::string& data) override;
    // Once the response is out, the bytes go to the task without a copy of ours.
    void addToMessage(const void* bytes, size_t length) override;
    bool isValid() override;
    void closeMessage() override;
    void getChannelAttributes(ZT::ResponderChannelAttribs& attributes) override;
    void setMimeType(const std::string& mimeType) override;
    void setProvidedRange(int64_t first, int64_t last, int64_t total) override;
    virtual RefPtr<SxSchemeTask> getTask();
    // Nothing more goes to the task.
    virtual void cancel();

    // Cancels the first live writer of the task, if any (the engine stopped it).
    static void CancelTask(const SxSchemeTask* task);
    // The response head: status 0 is sent as 200; 206 carries the range fields.
    static SxUrlResponse CreateUrlResponse(std::string url, ZT::EServerError status,
                                           std::string mimeType, int64_t first, int64_t last,
                                           int64_t total);
    // How many writers are alive (diagnostics and tests).
    static size_t LiveWriterCount();

  private:
    // Calls for the task, decided under the mutex and made after it is released. Most calls
    // send no response, so the head is made only for the one that does.
    struct Delivery {
        std::optional<SxUrlResponse> head;
        std::string held;              // data kept until the response could go
        const char* direct = nullptr;  // then the caller's own bytes
        size_t directLength = 0;
        bool finish = false;
        ZT::EServerError failure = 0;
    };

    void _onNewMetaInfo(Delivery& out);
    void _setResponse(Delivery& out);
    void _write(const char* bytes, size_t length);
    // What closing sends; the caller holds the mutex or is the writer's last user.
    void _close(Delivery& out);
    // Takes the held data, then the caller's bytes, for sending.
    void _sendData(const char* bytes, size_t length, Delivery& out);
    void _deliver(Delivery& out);

    RefPtr<SxSchemeTask> _task;
    ZT::Mutex _stateMutex;
    std::string _pendingData;
    std::string _mimeType;
    bool _hasOutput = false;
    bool _responseSent = false;
    bool _cancelled = false;
    bool _finished = false;
    ZT::EServerError _status = 0;
    // Start of an open-ended range ("N-"); resolved against the whole body when it is known.
    int64_t _openRangeFirst = kUnset;
};

}  // namespace SX_2_3
