#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/ServerListener.h"

struct _qvtap_instance_s;

namespace ZT {

class DomainSocketServer;

// The client end of the service's event stream for one tap: a socket server of its own on
// "qvtap_<pid>" in the socket folder (later relays of the process add "_<n>"), registered with
// the service; every event frame becomes a call of the tap's event callback.
//
// The tap is attached by connectToTessel and detached by detachTap before the handle is freed.
// Callbacks run while the relay's tap lock is held, so detachTap returns only once no callback
// of the tap is running; the lock is recursive, so a callback may destroy its own tap.
class QvTapRelay : public ServerListener {
  public:
    static const char kChannelPrefix[];  // "qvtap_"

    QvTapRelay();
    ~QvTapRelay() override;
    QvTapRelay(const QvTapRelay&) = delete;
    QvTapRelay& operator=(const QvTapRelay&) = delete;

    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;

    // Starts the server when it is not running, registers and writes the id into the tap.
    // Throws when the service cannot be reached, refuses or gives no positive id.
    virtual void connectToTessel(_qvtap_instance_s* tap);
    // Deregisters; never fails.
    virtual void disconnectFromTessel();
    // False (after resetting the tap's id and calling its lost callback once) when the service
    // no longer knows the registration; false without telling anyone when never connected.
    virtual bool verifyActiveConnection();
    // Nothing calls it.
    bool handleSystemEvent(const std::string& name, const std::string& payload) { return false; }

    void detachTap();

    int64_t getRequestId() const { return _requestId; }
    const std::string& getSocketPath() const { return _socketPath; }

  private:
    std::unique_ptr<DomainSocketServer> _server;
    std::string _socketPath;
    int64_t _requestId = 0;
    std::string _uuid;
    std::recursive_mutex _tapMutex;
    _qvtap_instance_s* _tap = nullptr;
};

}  // namespace ZT
