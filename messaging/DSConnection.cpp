#include "messaging/DSConnection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "foundation/Base64.h"
#include "messaging/DSPeerLedger.h"
#include "messaging/DSRequestRunner.h"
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
}  // namespace

DSConnection::DSConnection(std::shared_ptr<boost::asio::io_context> keepService,
                           boost::asio::io_context& service, ServerBase* server,
                           std::shared_ptr<DSPeerLedger> ledger,
                           std::shared_ptr<DSRequestRunner> runner)
    : _keepService(std::move(keepService)),
      _strand(boost::asio::make_strand(service)),
      _socket(service),
      _timer(service),
      _server(server),
      _ledger(std::move(ledger)),
      _runner(std::move(runner)) {}

DSConnection::~DSConnection() {
    if (_admitted) {
        releaseCharge();
        _ledger->closeConnection(_peer.uid);
        _ledger->untrack(this);
    }
}

void DSConnection::start(const DomainSocketServer::PeerCredentials& peer, bool privileged) {
    _peer = peer;
    _privileged = privileged;
    _admitted = true;
    auto self = shared_from_this();
    _ledger->track(self);
    boost::asio::post(_strand, [self] {
        self->armIdleTimer();
        self->queueRead();
    });
}

void DSConnection::queueRead() {
    auto self = shared_from_this();
    _socket.async_read_some(boost::asio::buffer(_readBuffer, kReadBufferSize),
                            boost::asio::bind_executor(
                                _strand, [self](const boost::system::error_code& error,
                                                size_t count) { self->handleRead(error, count); }));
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

void DSConnection::armTimer(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        disarmTimer();
        return;
    }
    const uint64_t generation = ++_timerGeneration;
    _timer.expires_after(timeout);
    // The timer does not keep the connection: a connection nobody else holds is already over.
    std::weak_ptr<DSConnection> weak = shared_from_this();
    _timer.async_wait(boost::asio::bind_executor(
        _strand, [weak, generation](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (!error && self && self->_timerGeneration == generation) {
                self->closeSocket();
            }
        }));
}

void DSConnection::armIdleTimer() {
    if (_privileged) {
        disarmTimer();
    } else {
        armTimer(_ledger->limits().idleTimeout);
    }
}

void DSConnection::disarmTimer() {
    ++_timerGeneration;
    _timer.cancel();
}

void DSConnection::closeSocket() {
    std::lock_guard<std::mutex> lock(_socketMutex);
    boost::system::error_code ignored;
    _socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    _socket.close(ignored);
}

void DSConnection::handleRead(const boost::system::error_code& error, size_t count) {
    if (error) {
        // End of stream, a failed read or a close: the connection is over.
        disarmTimer();
        return;
    }
    size_t consumed = 0;
    const bool wasReady = _decoder.ready();
    _decoder.accept(_readBuffer, count, consumed);
    if (_decoder.ready()) {
        if (!wasReady) {
            _decoder.getHeader(_header);
            const int64_t declared = static_cast<int64_t>(_header.bodyLength);
            if (declared <= 0) {
                _requestComplete = true;
            } else if (static_cast<uint64_t>(declared) > _ledger->limits().maxRequestBodyBytes) {
                // Refused before anything is reserved; the rest of the frame is never read.
                disarmTimer();
                writeReply(kBodyTooLarge, kBadRequest, true);
                return;
            }
        }
        if (!_requestComplete) {
            const uint64_t wanted = _header.bodyLength - _bodyReceived;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted, count - consumed));
            if (!reserveBody(take)) {
                // The peer's user, or all peers together, buffer as much as the server allows.
                resetFrame();
                disarmTimer();
                writeReply(kServerBusy, kUnavailable, true);
                return;
            }
            _body.append(reinterpret_cast<const char*>(_readBuffer) + consumed, take);
            _bodyReceived += take;
            if (_bodyReceived == _header.bodyLength) {
                _requestComplete = true;
            }
        }
    } else if (_decoder.getHeaderVersion() == DSHeaderDecoder::kUnrecognised) {
        resetFrame();
        disarmTimer();
        closeSocket();
        return;
    }
    if (_requestComplete) {
        // Waiting for its reply is not idling: no time limit until the reply is out.
        disarmTimer();
        handleCompleteRequest();
        return;
    }
    if (!_frameStarted && count > 0) {
        // Armed only for a frame that did not come whole in its first read (most do).
        _frameStarted = true;
        armTimer(_ledger->limits().partialFrameTimeout);
    }
    queueRead();
}

void DSConnection::handleCompleteRequest() {
    // The body's bytes stay charged to the peer until the reply; the header stays for it.
    const kx_ipc_hdr_s header = _header;
    auto body = std::make_shared<std::string>(std::move(_body));
    resetFrame();
    auto self = shared_from_this();
    if (!_runner->submit(_peer.uid, _privileged,
                         [self, header, body] { self->dispatchRequest(header, *body); })) {
        closeSocket();  // the server is stopping
    }
}

void DSConnection::dispatchRequest(const kx_ipc_hdr_s& header, const std::string& body) {
    const std::string baseUrl = _server->getServerBaseUrl();
    RefPtr<DSServerRequest> request;
    const bool encrypted = header.kind == kIpcKindEncrypted;
    if (encrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        if (ServerRequestContentEncryption::getBySessionId(header.connectionId, cipher) &&
            !cipher.isNull()) {
            const std::string text = body.substr(0, body.find('\0'));
            std::string plain;
            if (cipher->decrypt(Base64::decode(text), plain)) {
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
    // The frame is made and, as far as the socket takes it at once, written on the answering
    // thread: handing every reply back to the I/O thread cost a thread wake-up in each request's
    // round trip. Only what the socket does not take at once, and the next read, go through
    // the strand. Nothing else uses the socket meanwhile: it is not read until the reply is out.
    releaseCharge();
    std::shared_ptr<ReplyFrame> frame = replyFrame(std::move(text), status);
    const size_t sent = writeNow(*frame);
    auto self = shared_from_this();
    boost::asio::post(_strand, [self, frame, sent] { self->finishReply(frame, sent, false); });
}

void DSConnection::close() {
    auto self = shared_from_this();
    boost::asio::post(_strand, [self] {
        self->disarmTimer();
        std::lock_guard<std::mutex> lock(self->_socketMutex);
        boost::system::error_code ignored;
        self->_socket.close(ignored);
    });
}

std::shared_ptr<DSConnection::ReplyFrame> DSConnection::replyFrame(std::string text,
                                                                   EServerError status) const {
    auto frame = std::make_shared<ReplyFrame>();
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

namespace {

// The part of the frame's two pieces from byte `sent` on.
std::array<boost::asio::const_buffer, 2> unsentPieces(const std::string& header,
                                                      const std::string& body, size_t sent) {
    if (sent < header.size()) {
        return {boost::asio::buffer(header.data() + sent, header.size() - sent),
                boost::asio::buffer(body)};
    }
    const size_t intoBody = std::min(sent - header.size(), body.size());
    return {boost::asio::const_buffer(),
            boost::asio::buffer(body.data() + intoBody, body.size() - intoBody)};
}

}  // namespace

size_t DSConnection::writeNow(const ReplyFrame& frame) {
    std::lock_guard<std::mutex> lock(_socketMutex);
    if (!_socket.is_open()) {
        return 0;
    }
    const int socket = _socket.native_handle();
    size_t sent = 0;
    while (sent < frame.size()) {
        const auto pieces = unsentPieces(frame.header, frame.body, sent);
        iovec vectors[2];
        for (size_t i = 0; i < pieces.size(); ++i) {
            vectors[i].iov_base = const_cast<void*>(pieces[i].data());
            vectors[i].iov_len = pieces[i].size();
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // full, or failed: the strand's write finishes or meets the error
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

void DSConnection::writeReply(const std::string& text, EServerError status, bool closeAfter) {
    // The request is answered: its bytes no longer count against its peer.
    releaseCharge();
    finishReply(replyFrame(text, status), 0, closeAfter);
}

void DSConnection::finishReply(const std::shared_ptr<ReplyFrame>& frame, size_t sent,
                               bool closeAfter) {
    auto self = shared_from_this();
    auto done = [self, closeAfter] {
        if (closeAfter) {
            self->closeSocket();
            return;
        }
        self->armIdleTimer();
        self->queueRead();
    };
    if (sent >= frame->size()) {
        done();
        return;
    }
    boost::asio::async_write(
        _socket, unsentPieces(frame->header, frame->body, sent),
        boost::asio::bind_executor(
            _strand, [frame, done](const boost::system::error_code&, size_t) { done(); }));
}

}  // namespace ZT
