#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "foundation/RefPtr.h"
#include "messaging/ServerListener.h"

class Serializable;

namespace ZT {

class DomainSocketServer;
class LoggingComponent;
class TarnbyAppNotifier;

// The application's subscriber to the service's event stream: a domain-socket server of its own
// on "zta_<pid>" in the socket folder, registered with the service as a listener. It handles the
// shutdown, reload and helper-tool events itself and hands every other event to the notifier.
//
// initWithNotifier, hasActiveConnection and reset are not serialised here: the owner calls them
// one at a time. Events are handled on the server's I/O thread.
class TesselEventStreamRelay : public ServerListener {
  public:
    // The socket file is the owner's alone (EventStreamRequests::kChannelFileMode).
    static const char kChannelPrefix[];  // "zta_"

    TesselEventStreamRelay();
    ~TesselEventStreamRelay() override;
    TesselEventStreamRelay(const TesselEventStreamRelay&) = delete;
    TesselEventStreamRelay& operator=(const TesselEventStreamRelay&) = delete;

    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;

    // Starts the server and registers it with the service. Throws std::runtime_error when the
    // server cannot be created or the service gives no request id, and the connection's own
    // TesselConnectionException when the service cannot be reached or refuses. A relay that
    // already runs a server is reset first, so a failed start-up can be retried.
    virtual void initWithNotifier(const RefPtr<TarnbyAppNotifier>& notifier);
    // Whether the server runs and the service still knows the registration.
    virtual bool hasActiveConnection() const;
    // Unregisters (ignoring any failure), stops the server and clears every field.
    void reset();

    // True when the event was handled here and must not reach the page.
    bool handleSystemEvent(const std::string& eventName, const Serializable& content);

    int64_t getRequestId() const { return _requestId; }
    const std::string& getUuid() const { return _uuid; }
    const std::string& getChannelPath() const { return _channelPath; }

  private:
    void registerListener();

    std::unique_ptr<DomainSocketServer> _service;
    std::string _channelPath;
    int64_t _requestId;
    std::string _uuid;
    RefPtr<TarnbyAppNotifier> _notifier;
    LoggingComponent* _log;
};

}  // namespace ZT
