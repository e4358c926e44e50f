#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class LoggingComponent;
class ServerRequest;
class TesselEventStream;

// The content of a registration: where the client listens.
class TesselEventStreamListenerAddRequest : public Deserializable {
  public:
    // Throws std::runtime_error "Could not parse product" without a string "channelPath".
    bool initWithJsonObject(const json::Object& object) override;

    std::string channelType = "local_ipc";
    std::string channelPath;
    int64_t eventStreamRequestId = -1;
};

class TesselEventStreamListenerRemoveRequest : public Deserializable {
  public:
    // Throws std::runtime_error "Could not parse product" without a number
    // "eventStreamRequestId".
    bool initWithJsonObject(const json::Object& object) override;

    int64_t eventStreamRequestId = -1;
};

// "/tessel/v1/eventstream": "listener" (POST registers a client's socket, DELETE removes it),
// "validate" (POST: is the uuid still registered), "helper_progress" and "helper_completion"
// (POST from the deploy helper, broadcast to every listener).
//
// Who may do what, from the peer the transport saw: a listener belongs to the user that
// registered it, and only that user may replace or remove it; the socket a client names must
// be listened on by that same user, since the root service connects to it; the helper relays
// are for privileged peers (root, or the service's own user) only.
class EventStreamResource : public ServerResourceHandlerBase {
  public:
    static constexpr int16_t kForbidden = 403;
    static constexpr int16_t kNotFound = 404;
    static constexpr int16_t kUnavailable = 503;
    // Listeners one user may hold at once, so no local user can make the service keep
    // connections without end.
    static constexpr size_t kMaxListenersPerUid = 32;
    static constexpr const char* kHelperProgressEvent = "sys.helpertool.progress";
    static constexpr const char* kHelperCompletionEvent = "sys.helpertool.completion";

    // The stream defaults to the process-wide one; tests give their own.
    explicit EventStreamResource(TesselEventStream* stream = nullptr);
    ~EventStreamResource() override;

    const char* getResourceName() const override {
        return ServicePaths::Tessel::EventStream::kName;
    }

    // How long a client may take to answer a frame (see TesselEventStreamIpcTransport).
    void setReplyTimeoutMs(int milliseconds) { _replyTimeoutMs = milliseconds; }

  private:
    int16_t addListener(const RefPtr<ServerRequest>& request);
    int16_t removeListener(const RefPtr<ServerRequest>& request);
    int16_t validate(const RefPtr<ServerRequest>& request);
    int16_t relayHelperEvent(const RefPtr<ServerRequest>& request, const char* eventName);

    TesselEventStream& _stream;
    LoggingComponent* _log;
    int _replyTimeoutMs;
};

}  // namespace ZT
