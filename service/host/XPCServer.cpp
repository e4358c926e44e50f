/*
 * Turns XPC messages into server requests and sends their replies. The listener passes each peer
 * to onPeer, whose event handler wraps every message in a shared XPCConnection. There
 * handleMessage decodes the payload, decrypting it if needed, attaches an XPCWriter and hands the
 * request to sendClientRequest. The writer collects the answer, and its first close calls
 * sendReply. Ownership runs from request to writer to XPCConnection to peer, so an answer can come
 * long after the event handler has returned.
 */
#include "service/host/XPCServer.h"

#include <stdexcept>

#include "foundation/Base64.h"
#include "foundation/LocalSocket.h"
#include "messaging/ServerRequestContentEncryption.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"
#include "service/host/RequestPeer.h"
#include "service/host/XPCServerRequest.h"

namespace ZT {

namespace {
const char kSessionIdHeader[] = "zt.auth.session_id";
const char kFailed[] = "failed";
}  // namespace

XPCServer::XPCServer(const std::string& serviceName) : _serviceName(serviceName) {}

XPCServer::~XPCServer() {
    // In a destructor the virtual call resolves to this class's own stop, which does nothing if
    // the listener is already gone.
    stop();
}

bool XPCServer::getServerHostInfo(ServerHostInfo& info) {
    info.host = "localhost";
    info.scheme = "xpc";
    info.port = 0;
    return true;
}

void XPCServer::start() {
    if (_listener) {
        return;
    }
    // Kept local until resume succeeds: after a failure _listener is still null, so start can be
    // called again.
    auto listener = std::make_unique<xpc::Listener>(_serviceName);
    listener->setPeerHandler([this](const std::shared_ptr<xpc::Connection>& peer) { onPeer(peer); });
    try {
        listener->resume();
    } catch (const std::exception&) {
        throw std::runtime_error("xpc: error creating mach service listener for service named: '" +
                                 _serviceName + "'");
    }
    _listener = std::move(listener);
}

void XPCServer::stop() {
    if (_listener) {
        _listener->cancel();
        _listener.reset();
    }
}

void XPCServer::onPeer(const std::shared_ptr<xpc::Connection>& peer) {
    // The connection holds its handler, so a strong capture would be a cycle that keeps both
    // alive.
    std::weak_ptr<xpc::Connection> weak = peer;
    peer->setEventHandler([this, weak](const xpc::Event& event) {
        std::shared_ptr<xpc::Connection> connection = weak.lock();
        if (!connection) {
            return;
        }
        switch (event.kind()) {
            case xpc::Event::Kind::kMessage: {
                // The handle here goes when handleMessage returns; the writer keeps the
                // connection until the reply is out.
                auto message = std::make_shared<XPCConnection>(this, event.message(), connection);
                // handleMessage calls shared_from_this, which throws unless a shared_ptr owns the
                // object.
                message->handleMessage();
                break;
            }
            case xpc::Event::Kind::kTerminationImminent:
                connection->cancel();
                break;
            default:
                break;  // the peer has gone
        }
    });
    // An XPC connection delivers nothing until resumed, so the handler must be in place first.
    peer->resume();
}

XPCConnection::XPCConnection(XPCServer* server, xpc::Dictionary message,
                             std::shared_ptr<xpc::Connection> peer)
    : _server(server), _peer(std::move(peer)), _message(std::move(message)) {}

// Covers an exit before any writer was attached, such as an exception in handleMessage.
XPCConnection::~XPCConnection() {
    if (!_replied) {
        sendReply(kFailed, kBadRequest);
    }
}

void XPCConnection::handleMessage() {
    // Both values are stored because sendReply echoes them, even in an error reply.
    _sessionId = _message.getUInt64("sid");
    _contentType = _message.getInt64("ctype");
    const int64_t length = _message.getInt64("len");
    const std::string* data = _message.getData("data");

    RefPtr<XPCServerRequest> request;
    const std::string baseUrl = _server->getServerBaseUrl();
    // "len" only has to be positive; the bytes used are those of "data" itself.
    if (length > 0 && data != nullptr) {
        if (_contentType == kEncryptedContent) {
            _encrypted = true;
            RefPtr<ServerRequestContentEncryption> cipher;
            std::string plain;
            // The payload is Base64 text around the ciphertext. An unknown session or a failed
            // decryption leaves request null and ends in the construction error below.
            if (ServerRequestContentEncryption::getBySessionId(_sessionId, cipher) &&
                !cipher.isNull() && cipher->decrypt(Base64::decode(*data), plain)) {
                request = XPCServerRequest::CreateFromMsg(plain, baseUrl);
                if (request) {
                    request->setHeader(kSessionIdHeader, std::to_string(_sessionId));
                }
            }
        } else {
            _encrypted = false;
            request = XPCServerRequest::CreateFromMsg(*data, baseUrl);
        }
    }
    if (!request) {
        sendReply(kConstructionError, kBadRequest);
        return;
    }
    SocketPeer peer;
    if (_peer->getPeer(peer)) {
        request->setHeader(RequestPeer::kUidHeader, std::to_string(peer.uid));
        request->setHeader(RequestPeer::kGidHeader, std::to_string(peer.gid));
        request->setHeader(RequestPeer::kPidHeader, std::to_string(peer.pid));
    }
    request->setMessageWriter(RefPtr<MessageWriter>(new XPCWriter(shared_from_this())));
    _server->sendClientRequest(request);
}

void XPCConnection::sendReply(const std::string& body, EServerError status) {
    if (_replied) {
        return;
    }
    // Set before the expectsReply test, so that a one-way message counts as answered and the
    // destructor does not try again.
    _replied = true;
    if (!_message.expectsReply()) {
        return;  // sent without a reply handler: nobody to answer
    }
    xpc::Dictionary reply = _message.createReply();
    reply.setUInt64("sid", _sessionId);
    reply.setInt64("ctype", _contentType);
    // Only the low 16 bits go out, as a non-negative number: 400 stays 400, while -1 would become
    // 65535.
    reply.setInt64("rc", static_cast<int64_t>(static_cast<uint16_t>(status)));
    reply.setString("ver", kVersion);
    std::string sent = body;
    if (_encrypted) {
        RefPtr<ServerRequestContentEncryption> cipher;
        std::string encrypted;
        if (ServerRequestContentEncryption::getBySessionId(_sessionId, cipher) &&
            !cipher.isNull() && cipher->encrypt(body, encrypted)) {
            sent = Base64::encode(encrypted);
        }
    }
    // "len" counts the bytes as sent, so 16 bytes of ciphertext give 24 Base64 characters and a
    // "len" of 24. An empty payload omits both keys.
    if (!sent.empty()) {
        reply.setInt64("len", static_cast<int64_t>(sent.size()));
        reply.setData("data", sent);
    }
    _peer->sendMessage(reply);
}

XPCWriter::XPCWriter(std::shared_ptr<XPCConnection> connection)
    : _connection(std::move(connection)) {}

XPCWriter::~XPCWriter() {
    closeMessage();
}

// The last status set before the close wins; a later one is stored but never sent.
void XPCWriter::setError(EServerError status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
}

void XPCWriter::addToMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_closed) {
        _body += text;
    }
}

void XPCWriter::closeMessage() {
    // Held across sendReply, which has no lock of its own and never calls back into the writer.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closed) {
        return;
    }
    _closed = true;
    _connection->sendReply(_body, _status);
}

void XPCWriter::getChannelAttributes(ResponderChannelAttribs& attributes) {
    attributes.encrypted = _connection->isEncrypted();
    attributes.channelKind = "unix.domain";
}

}  // namespace ZT
