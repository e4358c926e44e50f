/*
 * Exchanges length-prefixed messages with one peer over a Unix stream socket, either connecting by
 * service name or taking a socket that is already connected. resume starts a single thread that
 * polls the socket and an eventfd, decodes frames and calls the event handler or the waiting reply
 * handler, so the event handler has to be set before it. Senders write from their own threads:
 * _mutex guards state and pending replies, _writeMutex keeps frames whole. On a resumed connection
 * cancel and terminate only set a flag and wake the thread, which does the rest and ends in
 * invalidate.
 */
#include "platform/xpc/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <vector>

#include "platform/xpc/ServicePath.h"

namespace ZT {
namespace xpc {

namespace {

// Splits the time because timeval wants whole seconds and the rest in microseconds: 2500 ms would
// become 2 s and 500000 us. A send that waits longer fails, and write then ends the connection.
void setSendTimeout(int socket) {
    const auto ms = Connection::kSendTimeout.count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

int connectTo(const std::string& path) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating zero too, so the path and that byte together must fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    do {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The length is little-endian whatever the machine: 2c 01 followed by zeros is 300. Going through
// uint8_t first keeps a byte of 0x80 or more from being sign-extended into the upper bits.
uint32_t frameLength(const char* bytes) {
    uint32_t length = 0;
    for (size_t i = 0; i < Dictionary::kLengthBytes; ++i) {
        length |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    return length;
}

// Callers hold no lock here, so a handler may itself send, cancel or query the connection without
// deadlock.
void deliver(const Connection::EventHandler& handler, const Event& event) {
    if (!handler) {
        return;
    }
    try {
        handler(event);
    } catch (...) {
        // A handler's failure is its own; the connection's thread goes on.
    }
}

}  // namespace

const char* Event::errorDescription() const {
    switch (_kind) {
        case Kind::kMessage:
            return "";
        case Kind::kConnectionInvalid:
            return "connection invalid";
        case Kind::kTerminationImminent:
            return "termination imminent";
        case Kind::kReplyTimedOut:
            return "reply timed out";
    }
    return "";
}

std::shared_ptr<Connection> Connection::createMachService(const std::string& serviceName) {
    ServiceSocketPath(serviceName);  // refuses a bad name now rather than at resume
    return std::shared_ptr<Connection>(new Connection(serviceName, -1));
}

// A negative socket marks a client, which connects in resume. Any other is taken over and closed
// by the destructor.
Connection::Connection(std::string serviceName, int socket)
    : _serviceName(std::move(serviceName)),
      _isClient(socket < 0),
      _socket(socket),
      _wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (_socket >= 0) {
        setSendTimeout(_socket);
        _hasPeer = ReadSocketPeer(_socket, _peer);
    }
}

Connection::~Connection() {
    // The running thread holds a handle to this object, so the destructor can start only once that
    // handle is gone. If the thread itself dropped the last one, joining would mean waiting for
    // itself.
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id()) {
            // The thread let go of the last handle on its way out.
            _thread.detach();
        } else {
            _thread.join();
        }
    }
    // The socket is closed only here; other methods just shut it down, so its number cannot be
    // reused while another thread may still be sending on it.
    if (_socket >= 0) {
        ::close(_socket);
    }
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
    }
}

// Ignored once resumed, which is why the thread may use _handler without the lock.
void Connection::setEventHandler(EventHandler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_state == State::kIdle) {
        _handler = std::move(handler);
    }
}

void Connection::resume() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_state != State::kIdle || _cancelled) {
            return;
        }
        if (_isClient) {
            std::string path;
            try {
                path = ServiceSocketPath(_serviceName);
            } catch (const std::invalid_argument&) {
            }
            _socket = path.empty() ? -1 : connectTo(path);
            if (_socket >= 0) {
                setSendTimeout(_socket);
                _hasPeer = ReadSocketPeer(_socket, _peer);
            }
        }
        // The thread starts even when connecting failed, so the handler hears of it as an ordinary
        // invalid event and not from within resume.
        _state = _socket >= 0 ? State::kOpen : State::kInvalid;
    }
    _thread = std::thread(&Connection::run, this, shared_from_this());
}

void Connection::cancel() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cancelled = true;
        if (_state == State::kIdle) {
            // Never resumed: nothing to deliver, only the socket to end.
            _state = State::kInvalid;
            // No thread will run to set this, and hasFinished must still become true.
            _finished = true;
            if (_socket >= 0) {
                ::shutdown(_socket, SHUT_RDWR);
            }
            return;
        }
    }
    wake();
}

// Announces, but does not end the connection: it stays open until cancelled or closed by the peer.
// Called before resume, the flag waits for the thread's first pass.
void Connection::terminate() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _terminating = true;
    }
    wake();
}

// Returns at once on the connection's own thread, which cannot wait for itself.
void Connection::join() {
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

bool Connection::hasFinished() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _finished;
}

// False before resume as well as after the end.
bool Connection::isValid() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _state == State::kOpen && !_cancelled;
}

bool Connection::getPeer(SocketPeer& peer) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_hasPeer) {
        return false;
    }
    peer = _peer;
    return true;
}

// The eventfd keeps its count until read, so a wake that comes before the thread reaches poll is
// not lost, and several wakes merge into one.
void Connection::wake() {
    const uint64_t one = 1;
    ssize_t ignored = ::write(_wakeFd, &one, sizeof(one));
    (void)ignored;
}

void Connection::run(std::shared_ptr<Connection> self) {
    std::string buffer;
    for (;;) {
        bool deliverTermination = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // A listener that stops tells its peers before it ends them.
            if (_state == State::kOpen && _terminating && !_terminationDelivered) {
                // Marked before delivery so the event comes once. As this branch is tested first,
                // terminate followed by cancel still delivers the termination before the end.
                _terminationDelivered = true;
                deliverTermination = true;
            } else if (_state != State::kOpen || _cancelled) {
                break;
            }
        }
        if (deliverTermination) {
            deliver(_handler, Event::error(Event::Kind::kTerminationImminent));
            continue;
        }
        pollfd fds[2] = {{_socket, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            ssize_t ignored = ::read(_wakeFd, &count, sizeof(count));
            (void)ignored;
            // Back to the flags before any socket data. Nothing is missed, since poll reports
            // unread data again.
            continue;
        }
        // Any event counts, hang-up and error included: recv then finds out what happened.
        if (fds[0].revents != 0 && !readFrames(buffer)) {
            break;
        }
    }
    // Comes before _finished, so whoever sees hasFinished on a resumed connection knows the last
    // handlers have returned.
    invalidate();
    std::lock_guard<std::mutex> lock(_mutex);
    _finished = true;
    // `self` goes last: the destructor may run here, on this thread.
}

bool Connection::readFrames(std::string& buffer) {
    char chunk[4096];
    const size_t before = buffer.size();
    // Bounds what one pass takes in, so a peer that keeps sending cannot hold the thread away from
    // its flags.
    while (buffer.size() - before < kReadChunkBytes) {
        const ssize_t count = ::recv(_socket, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count > 0) {
            buffer.append(chunk, static_cast<size_t>(count));
            continue;
        }
        if (count == 0) {
            return false;  // the peer closed
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        }
        return false;
    }
    size_t offset = 0;
    while (buffer.size() - offset >= Dictionary::kLengthBytes) {
        const uint32_t length = frameLength(buffer.data() + offset);
        if (length > Dictionary::kMaxMessageBytes) {
            return false;  // refused before the body is read
        }
        // The body is not all here yet: the frame stays in the buffer for a later call. The loop
        // condition keeps this subtraction from going below zero.
        if (buffer.size() - offset - Dictionary::kLengthBytes < length) {
            break;
        }
        Dictionary message;
        const auto result = Dictionary::decode(
            reinterpret_cast<const uint8_t*>(buffer.data()) + offset + Dictionary::kLengthBytes,
            length, message);
        if (result != Dictionary::DecodeResult::kOk) {
            return false;  // a peer that breaks the protocol is not listened to any longer
        }
        offset += Dictionary::kLengthBytes + length;
        {
            // Asked again before each message, so a handler that cancels gets none of the messages
            // already buffered behind it.
            std::lock_guard<std::mutex> lock(_mutex);
            if (_cancelled) {
                return false;
            }
        }
        dispatch(std::move(message));
    }
    buffer.erase(0, offset);
    return true;
}

void Connection::dispatch(Dictionary message) {
    if (!message.isReply()) {
        deliver(_handler, Event::message(std::move(message)));
        return;
    }
    ReplyHandler handler;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _pendingReplies.find(message._replyTo);
        if (it == _pendingReplies.end()) {
            return;  // nobody waits for it (any more)
        }
        // Taken out of the map before it is called, so it runs at most once and may send a new
        // request itself.
        handler = std::move(it->second);
        _pendingReplies.erase(it);
    }
    deliver(handler, Event::message(std::move(message)));
}

void Connection::invalidate() {
    std::map<uint64_t, ReplyHandler> pending;
    EventHandler handler;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set under the same lock as the swap below: a later sendWithReply fails at once and
        // cannot add a handler to a map nobody will empty again.
        _state = State::kInvalid;
        pending.swap(_pendingReplies);
        handler.swap(_handler);  // drops whatever the handler holds, the connection included
        if (_socket >= 0) {
            ::shutdown(_socket, SHUT_RDWR);
        }
    }
    const Event invalid = Event::error(Event::Kind::kConnectionInvalid);
    // Pending replies fail first, and the event handler hears last.
    for (auto& entry : pending) {
        deliver(entry.second, invalid);
    }
    deliver(handler, invalid);
}

bool Connection::write(const Dictionary& message) {
    std::string frame;
    try {
        frame = message.encode();
    } catch (const std::exception&) {
        return false;
    }
    // Held for the whole frame, because send may take only part of it and another thread's bytes
    // must not land in between.
    std::lock_guard<std::mutex> lock(_writeMutex);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t count =
            ::send(_socket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A half-written frame leaves the stream unreadable: end the connection.
            ::shutdown(_socket, SHUT_RDWR);
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    // True means the kernel took every byte, not that the peer has read them.
    return true;
}

void Connection::sendMessage(const Dictionary& message) {
    Dictionary outgoing = message;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_state != State::kOpen || _cancelled) {
            // Dropped silently: without a reply handler there is nobody to tell.
            return;
        }
        // Serials are unique, but the write happens after the lock is released, so two threads may
        // put their frames on the wire in the other order.
        outgoing._serial = _nextSerial++;
        outgoing._expectsReply = false;
    }
    write(outgoing);
}

void Connection::sendMessageWithReply(const Dictionary& message, ReplyHandler handler) {
    sendWithReply(message, std::move(handler));
}

uint64_t Connection::sendWithReply(const Dictionary& message, ReplyHandler handler) {
    Dictionary outgoing = message;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_state != State::kOpen || _cancelled) {
            lock.unlock();
            deliver(handler, Event::error(Event::Kind::kConnectionInvalid));
            return 0;
        }
        outgoing._serial = _nextSerial++;
        outgoing._expectsReply = true;
        outgoing._replyTo = 0;
        // Registered before writing, as the reply may arrive on the connection's thread before
        // write returns.
        _pendingReplies.emplace(outgoing._serial, std::move(handler));
    }
    if (!write(outgoing)) {
        // The reader sees the shut socket and fails every pending reply, this one included.
        wake();
    }
    return outgoing._serial;
}

Event Connection::sendMessageWithReplySync(const Dictionary& message,
                                           std::chrono::milliseconds timeout) {
    // Replies are delivered by that very thread, so waiting on it would never end.
    if (_thread.joinable() && _thread.get_id() == std::this_thread::get_id()) {
        throw std::logic_error("xpc: a synchronous send on the connection's own thread");
    }
    // Shared with the handler, which may still be finishing set_value on the other thread when
    // this call returns.
    auto promise = std::make_shared<std::promise<Event>>();
    std::future<Event> future = promise->get_future();
    const uint64_t serial =
        sendWithReply(message, [promise](const Event& event) { promise->set_value(event); });
    // A negative timeout waits without limit, until a reply or the end of the connection.
    if (timeout.count() < 0 || future.wait_for(timeout) == std::future_status::ready) {
        return future.get();
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Whoever removes the entry decides the race. If it was still there, the handler can no
        // longer run and this is a timeout; if it was gone, the thread has already taken the
        // handler and the wait below is short.
        if (_pendingReplies.erase(serial) != 0) {
            return Event::error(Event::Kind::kReplyTimedOut);
        }
    }
    return future.get();  // the reply came while the time ran out
}

}  // namespace xpc
}  // namespace ZT
