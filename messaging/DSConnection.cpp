#include "messaging/DSConnection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/Base64.h"
#include "foundation/HoldPoint.h"
#include "messaging/DSPeerLedger.h"
#include "messaging/DSServerRequest.h"
#include "messaging/DomainSocketWriter.h"
#include "messaging/ServerBase.h"
#include "messaging/ServerRequestContentEncryption.h"

namespace ZT {

namespace {
constexpr EServerError kBadRequest = 400;
constexpr EServerError kUnavailable = 503;
// The first reservation for a body; it then doubles as bytes arrive, up to the announced length,
// so an announcement alone reserves little.
constexpr size_t kInitialBodyReserve = 64 * 1024;
const char kConstructionError[] = "Error constructing server request";
const char kBodyTooLarge[] = "Request body too large";
const char kServerBusy[] = "Server busy: too much request data buffered";
const char kSessionIdHeader[] = "zt.auth.session_id";
const char kPeerUidHeader[] = "zt.peer.uid";
const char kPeerGidHeader[] = "zt.peer.gid";
const char kPeerPidHeader[] = "zt.peer.pid";
constexpr auto kNever = DSRequestRunner::Clock::time_point::max();

// What one read takes in. Its bytes are copied out before the next read, so the thread reading
// shares it among the connections it serves, and a connection costs no buffer of its own.
uint8_t* threadReadBuffer() {
    thread_local uint8_t buffer[DSConnection::kReadBufferSize];
    return buffer;
}
}  // namespace

DSConnection::DSConnection(int socket, ServerBase* server, std::shared_ptr<DSPeerLedger> ledger,
                           std::shared_ptr<DSRequestRunner> runner)
    : _socket(socket), _server(server), _ledger(std::move(ledger)), _runner(std::move(runner)) {}

DSConnection::~DSConnection() {
    if (_scheduled != kNever) {
        _runner->cancel(_scheduled, this);
    }
    if (_admitted) {
        releaseCharge();
        _ledger->closeConnection(_peer.uid);
        _ledger->untrack(this);
    }
    // Closing drops the descriptor from the runner's set as well.
    ::close(_socket);
}

void DSConnection::start(const DomainSocketServer::PeerCredentials& peer, bool privileged) {
    _peer = peer;
    _privileged = privileged;
    _admitted = true;
    _ledger->track(shared_from_this());
    {
        std::lock_guard<std::mutex> lock(_mutex);
        armIdleTimerLocked();
    }
    // The peer has usually written its frame by the time it is accepted.
    readFrames();
}

void DSConnection::onReady(uint32_t) {
    std::shared_ptr<DSConnection> self;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        self = std::move(_armed);
        if (_pending) {
            writePending();
            return;
        }
    }
    readFrames();
}

void DSConnection::readFrames() {
    uint8_t* const buffer = threadReadBuffer();
    for (;;) {
        const ssize_t n = ::recv(_socket, buffer, kReadBufferSize, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm(EPOLLIN);
            return;
        }
        if (n <= 0) {
            // End of stream, a failed read or a close: the connection is over.
            disarmTimer();
            return;
        }
        if (!takeBytes(buffer, static_cast<size_t>(n))) {
            return;
        }
        if (static_cast<size_t>(n) < kReadBufferSize) {
            // The socket most likely holds no more: wait for the rest rather than ask.
            arm(EPOLLIN);
            return;
        }
    }
}

void DSConnection::resetFrame() {
    _requestComplete = false;
    _frameStarted = false;
    _bodyReceived = 0;
    _body.clear();
    _body.shrink_to_fit();
    _decoder.reset();
}

bool DSConnection::reserveBody(size_t count) {
    const size_t needed = _body.size() + count;
    if (needed <= _body.capacity()) {
        return true;
    }
    const size_t target = static_cast<size_t>(std::min<uint64_t>(
        _header.bodyLength, std::max({needed, 2 * _body.capacity(), kInitialBodyReserve})));
    if (target > _charged) {
        if (_ledger->chargeBytes(_peer.uid, _privileged, target - _charged) !=
            DSPeerLedger::kAdmitted) {
            return false;
        }
        _charged = target;
    }
    _body.reserve(target);
    return true;
}

void DSConnection::releaseCharge() {
    if (_charged > 0) {
        _ledger->releaseBytes(_peer.uid, _charged);
        _charged = 0;
    }
}

void DSConnection::armTimerLocked(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        _deadline = kNever;
        return;
    }
    _deadline = DSRequestRunner::Clock::now() + timeout;
    // Moving a deadline later costs nothing: the runner tells the connection at the one it has,
    // and the connection then asks again for the later one.
    if (_deadline < _scheduled) {
        if (_scheduled != kNever) {
            _runner->cancel(_scheduled, this);
        }
        _scheduled = _deadline;
        _runner->schedule(_deadline, this, weak_from_this());
    }
}

void DSConnection::armTimer(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(_mutex);
    armTimerLocked(timeout);
}

void DSConnection::armIdleTimerLocked() {
    armTimerLocked(_privileged ? std::chrono::milliseconds(0) : _ledger->limits().idleTimeout);
}

void DSConnection::disarmTimer() {
    std::lock_guard<std::mutex> lock(_mutex);
    _deadline = kNever;
}

void DSConnection::onDeadline(DSRequestRunner::Clock::time_point when) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (when != _scheduled) {
        return;  // one given up for an earlier time just as it came
    }
    _scheduled = kNever;
    if (_deadline == kNever) {
        return;
    }
    if (_deadline <= DSRequestRunner::Clock::now()) {
        _deadline = kNever;
        // The thread that takes the socket's next event finds it over.
        shutdownLocked();
        return;
    }
    _scheduled = _deadline;
    _runner->schedule(_deadline, this, weak_from_this());
}

void DSConnection::shutdownLocked() {
    if (!_shutDown) {
        _shutDown = true;
        ::shutdown(_socket, SHUT_RDWR);
    }
}

void DSConnection::close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _deadline = kNever;
    shutdownLocked();
}

void DSConnection::release() {
    std::shared_ptr<DSConnection> armed;
    std::lock_guard<std::mutex> lock(_mutex);
    armed.swap(_armed);
}

void DSConnection::armLocked(uint32_t events) {
    if (_closed) {
        return;
    }
    _armed = shared_from_this();
    if (!_runner->watch(_socket, this, events, _inSet)) {
        _armed.reset();
        return;
    }
    _inSet = true;
}

void DSConnection::arm(uint32_t events) {
    std::lock_guard<std::mutex> lock(_mutex);
    armLocked(events);
}

bool DSConnection::takeBytes(const uint8_t* bytes, size_t count) {
    size_t consumed = 0;
    const bool wasReady = _decoder.ready();
    _decoder.accept(bytes, count, consumed);
    if (_decoder.ready()) {
        if (!wasReady) {
            _decoder.getHeader(_header);
            const int64_t declared = static_cast<int64_t>(_header.bodyLength);
            if (declared <= 0) {
                _requestComplete = true;
            } else if (static_cast<uint64_t>(declared) > _ledger->limits().maxRequestBodyBytes) {
                // Refused before anything is reserved; the rest of the frame is never read.
                disarmTimer();
                refuse(kBodyTooLarge, kBadRequest);
                return false;
            }
        }
        if (!_requestComplete) {
            const uint64_t wanted = _header.bodyLength - _bodyReceived;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted, count - consumed));
            if (!reserveBody(take)) {
                // The peer's user, or all peers together, buffer as much as the server allows.
                resetFrame();
                disarmTimer();
                refuse(kServerBusy, kUnavailable);
                return false;
            }
            _body.append(reinterpret_cast<const char*>(bytes) + consumed, take);
            _bodyReceived += take;
            if (_bodyReceived == _header.bodyLength) {
                _requestComplete = true;
            }
        }
    } else if (_decoder.getHeaderVersion() == DSHeaderDecoder::kUnrecognised) {
        resetFrame();
        std::lock_guard<std::mutex> lock(_mutex);
        _deadline = kNever;
        shutdownLocked();
        return false;
    }
    if (_requestComplete) {
        // Waiting for its reply is not idling: no time limit until the reply is out.
        disarmTimer();
        handleCompleteRequest();
        return false;
    }
    if (!_frameStarted && count > 0) {
        // Armed only for a frame that did not come whole in its first read (most do).
        _frameStarted = true;
        armTimer(_ledger->limits().partialFrameTimeout);
    }
    return true;
}

void DSConnection::handleCompleteRequest() {
    // The body's bytes stay charged to the peer until the reply; the header stays for it.
    const kx_ipc_hdr_s header = _header;
    std::string body = std::move(_body);
    resetFrame();
    auto self = shared_from_this();
    // Usually run here and now; the connection is not touched after, as the reply may already
    // have armed it for another thread.
    if (!_runner->submit(_peer.uid, _privileged, [self, header, body = std::move(body)] {
            self->dispatchRequest(header, body);
        })) {
        std::lock_guard<std::mutex> lock(_mutex);
        shutdownLocked();  // the server is stopping
    }
}

void DSConnection::dispatchRequest(const kx_ipc_hdr_s& header, const std::string& body) {
    // A test holds one user's request here, on the thread about to parse its body, to show that
    // other users' requests are served meanwhile.
    if (HoldPoint::armed()) {
        HoldPoint::pass(
            (std::string(DomainSocketServer::kParseHoldPointPrefix) + std::to_string(_peer.uid))
                .c_str());
    }
    const std::string baseUrl = _server->getServerBaseUrl();
    RefPtr<DSServerRequest> request;
    const bool encrypted = header.kind == kIpcKindEncrypted;
    if (encrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        if (ServerRequestContentEncryption::getBySessionId(header.connectionId, cipher) &&
            !cipher.isNull()) {
            // The text ends at the first NUL byte, if any: decoded in place, without a copy.
            const size_t end = std::min(body.find('\0'), body.size());
            std::string plain;
            if (cipher->decrypt(Base64::decode(body.data(), end), plain)) {
                request = DSServerRequest::CreateFromMsg(plain, baseUrl);
                if (request) {
                    request->setHeader(kSessionIdHeader, std::to_string(header.connectionId));
                }
            }
        }
    } else {
        request = DSServerRequest::CreateFromMsg(body, baseUrl);
    }

    if (request) {
        request->setHeader(kPeerUidHeader, std::to_string(_peer.uid));
        request->setHeader(kPeerGidHeader, std::to_string(_peer.gid));
        request->setHeader(kPeerPidHeader, std::to_string(_peer.pid));
        RefPtr<MessageWriter> writer(new DomainSocketWriter(shared_from_this(), encrypted));
        request->setMessageWriter(writer);
        writer.reset();
        _server->sendClientRequest(request);
        return;
    }
    // Without the session nothing can be encrypted for it: the reply body is then empty.
    sendReply(kConstructionError, kBadRequest);
}

void DSConnection::sendReply(std::string text, EServerError status) {
    // Written on the answering thread as far as the socket takes it: only the rest waits for the
    // socket to drain, on whichever thread its event wakes. Nothing else uses the socket
    // meanwhile: it is not read until the reply is out.
    releaseCharge();
    std::unique_ptr<ReplyFrame> frame = replyFrame(std::move(text), status);
    std::lock_guard<std::mutex> lock(_mutex);
    _pending = std::move(frame);
    _pendingSent = 0;
    _closeAfterPending = false;
    writePending();
}

void DSConnection::refuse(const std::string& text, EServerError status) {
    // The request is answered: its bytes no longer count against its peer.
    releaseCharge();
    std::unique_ptr<ReplyFrame> frame = replyFrame(text, status);
    std::lock_guard<std::mutex> lock(_mutex);
    _pending = std::move(frame);
    _pendingSent = 0;
    _closeAfterPending = true;
    writePending();
}

std::unique_ptr<DSConnection::ReplyFrame> DSConnection::replyFrame(std::string text,
                                                                   EServerError status) const {
    auto frame = std::make_unique<ReplyFrame>();
    if (_header.kind == kIpcKindEncrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        std::string encrypted;
        if (ServerRequestContentEncryption::getBySessionId(_header.connectionId, cipher) &&
            !cipher.isNull() && cipher->encrypt(text, encrypted)) {
            frame->body = Base64::encode(encrypted);
        }
    } else {
        frame->body = std::move(text);
    }
    kx_ipc_hdr_s header = _header;
    header.status = static_cast<uint16_t>(status);
    header.bodyLength = frame->body.size();
    frame->header = DSHeaderDecoder::CreateReplyBuffer(header);
    return frame;
}

void DSConnection::writePending() {
    const ReplyFrame& frame = *_pending;
    while (!_shutDown && _pendingSent < frame.size()) {
        iovec vectors[2];
        int count = 0;
        if (_pendingSent < frame.header.size()) {
            vectors[count].iov_base = const_cast<char*>(frame.header.data()) + _pendingSent;
            vectors[count].iov_len = frame.header.size() - _pendingSent;
            ++count;
        }
        const size_t intoBody =
            _pendingSent > frame.header.size() ? _pendingSent - frame.header.size() : 0;
        if (intoBody < frame.body.size()) {
            vectors[count].iov_base = const_cast<char*>(frame.body.data()) + intoBody;
            vectors[count].iov_len = frame.body.size() - intoBody;
            ++count;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(_socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                armLocked(EPOLLOUT);
                return;
            }
            break;  // failed: the next read meets the error
        }
        _pendingSent += static_cast<size_t>(n);
    }
    _pending.reset();
    _pendingSent = 0;
    if (_closeAfterPending) {
        _closeAfterPending = false;
        shutdownLocked();
        return;
    }
    armIdleTimerLocked();
    armLocked(EPOLLIN);
}

}  // namespace ZT
