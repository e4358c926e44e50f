#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/LocalSocket.h"
#include "platform/xpc/Dictionary.h"

namespace ZT {
namespace xpc {

// What a connection's handler receives: a message, or an error that tells what became of the
// connection.
class Event {
  public:
    enum class Kind {
        kMessage,
        kConnectionInvalid,    // "connection invalid": the peer has gone, or the connection was
                               // cancelled or never reached a listener; always the last event
        kTerminationImminent,  // "termination imminent": the listener is stopping
        kReplyTimedOut,        // "reply timed out": only from sendMessageWithReplySync
    };

    static Event message(Dictionary message) { return Event(Kind::kMessage, std::move(message)); }
    static Event error(Kind kind) { return Event(kind, Dictionary()); }

    Kind kind() const { return _kind; }
    bool isError() const { return _kind != Kind::kMessage; }
    const Dictionary& message() const { return _message; }
    // The error's text; empty for a message.
    const char* errorDescription() const;

  private:
    Event(Kind kind, Dictionary message) : _kind(kind), _message(std::move(message)) {}

    Kind _kind;
    Dictionary _message;
};

// One conversation over a Unix stream socket: to a named service (a client) or with one peer of
// a Listener. Messages go both ways; a message may ask for a reply, which comes back to the
// handler given with it. Once resumed, every event of the connection (messages, replies, errors)
// runs one at a time, in arrival order, on the connection's own thread, and the connection keeps
// itself alive until it has delivered its last event, "connection invalid".
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using EventHandler = std::function<void(const Event&)>;
    using ReplyHandler = std::function<void(const Event&)>;

    // A write that makes no progress for this long (a peer that stops reading) ends the
    // connection rather than blocking the sender.
    static constexpr std::chrono::milliseconds kSendTimeout{10000};
    static constexpr std::chrono::milliseconds kWaitForever{-1};
    // Read in chunks of this size; a frame grows its buffer only as its bytes arrive.
    static constexpr size_t kReadChunkBytes = 64 * 1024;

    // A client connection to the service of that name (see ServiceSocketPath); nothing happens
    // until resume. Throws std::invalid_argument for a name that names no socket.
    static std::shared_ptr<Connection> createMachService(const std::string& serviceName);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Before resume; the handler gets every message that is not a reply, and the errors.
    void setEventHandler(EventHandler handler);
    // Connects (a client) and starts delivering events; later calls do nothing. A client whose
    // service cannot be reached gets "connection invalid".
    void resume();
    // Ends the connection from this side; the handler and every reply still awaited get
    // "connection invalid". Safe from any thread, the connection's own included.
    void cancel();

    // Sends without waiting. A reply made with Dictionary::createReply goes back as the answer
    // to its message. A failed write ends the connection.
    void sendMessage(const Dictionary& message);
    // The reply, or "connection invalid" if none will come, goes to the handler on the
    // connection's thread (at once on the caller's thread when the connection is already gone).
    void sendMessageWithReply(const Dictionary& message, ReplyHandler handler);
    // Waits for the reply; never from the connection's own thread (std::logic_error).
    Event sendMessageWithReplySync(const Dictionary& message,
                                   std::chrono::milliseconds timeout = kWaitForever);

    const std::string& serviceName() const { return _serviceName; }
    // The process at the other end (SO_PEERCRED): for a listener's peer the client, for a
    // client the process that listens. False before the socket is connected.
    bool getPeer(SocketPeer& peer) const;
    bool isValid() const;

  private:
    friend class Listener;
    enum class State { kIdle, kOpen, kInvalid };

    Connection(std::string serviceName, int socket);
    // Listener side: marks the peer for "termination imminent" and wakes its thread.
    void terminate();
    // Waits for the connection's thread (never from that thread).
    void join();
    bool hasFinished() const;

    void run(std::shared_ptr<Connection> self);
    bool readFrames(std::string& buffer);
    void dispatch(Dictionary message);
    void wake();
    bool write(const Dictionary& message);
    // The serial the reply will answer; 0 when the handler already got "connection invalid".
    uint64_t sendWithReply(const Dictionary& message, ReplyHandler handler);
    void invalidate();

    const std::string _serviceName;
    const bool _isClient;
    int _socket;
    int _wakeFd;
    SocketPeer _peer;
    bool _hasPeer = false;

    mutable std::mutex _mutex;  // state, flags, serials, pending replies, handler
    State _state = State::kIdle;
    bool _cancelled = false;
    bool _terminating = false;
    bool _terminationDelivered = false;
    bool _finished = false;
    uint64_t _nextSerial = 1;
    std::map<uint64_t, ReplyHandler> _pendingReplies;
    EventHandler _handler;
    std::thread _thread;

    std::mutex _writeMutex;  // one frame at a time on the socket
};

}  // namespace xpc
}  // namespace ZT
