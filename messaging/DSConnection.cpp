#include "messaging/DSConnection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

#include "foundation/Base64.h"
#include "foundation/LocalSocket.h"
#include "messaging/DSServerRequest.h"
#include "messaging/DomainSocketWriter.h"
#include "messaging/ServerBase.h"
#include "messaging/ServerRequestContentEncryption.h"

namespace ZT {

namespace {
constexpr EServerError kBadRequest = 400;
constexpr size_t kInitialBodyReserve = 64 * 1024;
const char kConstructionError[] = "Error constructing server request";
const char kBodyTooLarge[] = "Request body too large";
const char kSessionIdHeader[] = "zt.auth.session_id";
const char kPeerUidHeader[] = "zt.peer.uid";
const char kPeerGidHeader[] = "zt.peer.gid";
const char kPeerPidHeader[] = "zt.peer.pid";
}  // namespace

DSConnection::DSConnection(std::shared_ptr<boost::asio::io_context> keepService,
                           boost::asio::io_context& service, ServerBase* server,
                           size_t maxBodyBytes)
    : _keepService(std::move(keepService)),
      _strand(boost::asio::make_strand(service)),
      _socket(service),
      _server(server),
      _maxBodyBytes(maxBodyBytes) {}

DSConnection::~DSConnection() = default;

void DSConnection::start() {
    SocketPeer credentials;
    if (ReadSocketPeer(_socket.native_handle(), credentials)) {
        _hasPeer = true;
        _peerUid = credentials.uid;
        _peerGid = credentials.gid;
        _peerPid = credentials.pid;
    }
    auto self = shared_from_this();
    boost::asio::post(_strand, [self] { self->queueRead(); });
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
    _bodyReceived = 0;
    _body.clear();
    _body.shrink_to_fit();
    _decoder.reset();
}

void DSConnection::handleRead(const boost::system::error_code& error, size_t count) {
    if (error) {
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
            } else if (static_cast<uint64_t>(declared) > _maxBodyBytes) {
                // Refused before anything is reserved; the rest of the frame is never read.
                writeReply(kBodyTooLarge, kBadRequest, true);
                return;
            } else {
                // Grow with what arrives, so a peer's announcement alone reserves little.
                _body.reserve(std::min<size_t>(static_cast<size_t>(declared), kInitialBodyReserve));
            }
        }
        if (!_requestComplete) {
            const uint64_t wanted = _header.bodyLength - _bodyReceived;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted, count - consumed));
            _body.append(reinterpret_cast<const char*>(_readBuffer) + consumed, take);
            _bodyReceived += take;
            if (_bodyReceived == _header.bodyLength) {
                _requestComplete = true;
            }
        }
    } else if (_decoder.getHeaderVersion() == DSHeaderDecoder::kUnrecognised) {
        resetFrame();
        boost::system::error_code ignored;
        _socket.close(ignored);
        return;
    }
    if (_requestComplete) {
        handleCompleteRequest();
        return;
    }
    queueRead();
}

void DSConnection::handleCompleteRequest() {
    const std::string baseUrl = _server->getServerBaseUrl();
    RefPtr<DSServerRequest> request;
    if (_header.kind == kIpcKindEncrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        if (ServerRequestContentEncryption::getBySessionId(_header.connectionId, cipher) &&
            !cipher.isNull()) {
            const std::string text = _body.substr(0, _body.find('\0'));
            std::string plain;
            if (cipher->decrypt(Base64::decode(text), plain)) {
                request = DSServerRequest::CreateFromMsg(plain, baseUrl);
                if (request) {
                    request->setHeader(kSessionIdHeader, std::to_string(_header.connectionId));
                }
            }
        }
    } else {
        request = DSServerRequest::CreateFromMsg(_body, baseUrl);
    }
    const bool encrypted = requestWasEncrypted();
    resetFrame();

    if (request) {
        if (_hasPeer) {
            request->setHeader(kPeerUidHeader, std::to_string(_peerUid));
            request->setHeader(kPeerGidHeader, std::to_string(_peerGid));
            request->setHeader(kPeerPidHeader, std::to_string(_peerPid));
        }
        RefPtr<MessageWriter> writer(new DomainSocketWriter(shared_from_this(), encrypted));
        request->setMessageWriter(writer);
        writer.reset();
        _server->sendClientRequest(request);
        return;
    }
    // Without the session nothing can be encrypted for it: the reply body is then empty.
    writeReply(kConstructionError, kBadRequest, false);
}

void DSConnection::sendReply(const std::string& text, EServerError status) {
    auto self = shared_from_this();
    boost::asio::post(_strand, [self, text, status] { self->writeReply(text, status, false); });
}

void DSConnection::close() {
    auto self = shared_from_this();
    boost::asio::post(_strand, [self] {
        boost::system::error_code ignored;
        self->_socket.close(ignored);
    });
}

void DSConnection::writeReply(const std::string& text, EServerError status, bool closeAfter) {
    std::string body;
    if (_header.kind == kIpcKindEncrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        std::string encrypted;
        if (ServerRequestContentEncryption::getBySessionId(_header.connectionId, cipher) &&
            !cipher.isNull() && cipher->encrypt(text, encrypted)) {
            body = Base64::encode(encrypted);
        }
    } else {
        body = text;
    }
    kx_ipc_hdr_s header = _header;
    header.status = static_cast<uint16_t>(status);
    header.bodyLength = body.size();
    auto frame = std::make_shared<std::string>(DSHeaderDecoder::CreateReplyBuffer(header));
    frame->append(body);

    auto self = shared_from_this();
    boost::asio::async_write(
        _socket, boost::asio::buffer(*frame),
        boost::asio::bind_executor(
            _strand, [self, frame, closeAfter](const boost::system::error_code&, size_t) {
                if (closeAfter) {
                    boost::system::error_code ignored;
                    self->_socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
                    self->_socket.close(ignored);
                    return;
                }
                self->queueRead();
            }));
}

}  // namespace ZT
