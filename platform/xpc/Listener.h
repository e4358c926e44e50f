#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZT {
namespace xpc {

class Connection;

// Listens for the connections of a named service on its socket (ServiceSocketPath). Each new
// peer is handed to the peer handler, which sets the peer's event handler and resumes it; each
// peer then runs its events on its own thread, so one peer's events keep their order while
// different peers proceed side by side. The peer's credentials come from SO_PEERCRED.
//
// A listener started by the launch keeper for a MachServices entry adopts the socket it was
// handed (TakeActivatedSocket), so the connection that woke the job is served.
class Listener {
  public:
    // Any local user may connect: the listener reads who the peer is instead.
    static constexpr mode_t kSocketFileMode = 0777;
    static constexpr mode_t kSocketFolderMode = 0755;
    static constexpr int kListenBacklog = 64;
    // More peers than this at once are refused at accept, so that no local user can make the
    // listener spend a thread per connection without end.
    static constexpr size_t kMaxPeers = 64;

    using PeerHandler = std::function<void(const std::shared_ptr<Connection>& peer)>;

    explicit Listener(std::string serviceName);
    // Cancels.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Before resume. Runs on the listener's thread; a peer it leaves idle is closed.
    void setPeerHandler(PeerHandler handler);
    // Starts listening. Throws std::runtime_error when the socket cannot be had: a bad name, a
    // file in the way that is not a socket, another live listener on the name, or a failed bind.
    void resume();
    // Stops accepting, tells each peer "termination imminent", then ends it ("connection
    // invalid") and waits for its thread; the socket file is removed unless it was handed over.
    // Not from a peer's handler.
    void cancel();

    const std::string& serviceName() const { return _serviceName; }
    const std::string& socketPath() const { return _socketPath; }
    // Whether the socket came from the launch keeper.
    bool isActivated() const { return _activated; }
    size_t peerCount();

  private:
    void listen();
    void acceptLoop();
    void accept();

    const std::string _serviceName;
    std::string _socketPath;
    PeerHandler _peerHandler;
    int _socket = -1;
    int _wakeFd = -1;
    bool _activated = false;
    bool _cancelled = false;
    std::thread _thread;
    std::mutex _peersMutex;
    std::vector<std::shared_ptr<Connection>> _peers;
};

}  // namespace xpc
}  // namespace ZT
