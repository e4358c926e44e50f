/*
 * Runs one HTTP exchange over asio: read and parse in a loop under an idle timer, pass the
 * finished request to the server, then write one reply and shut down the socket. Socket and timer
 * handlers go through the strand, while a reply may be handed in from another thread and is posted
 * there. The object must be owned by a shared_ptr before start, since pending handlers keep it
 * alive through shared_from_this.
 */
#include "service/host/HttpConnection.h"

#include <exception>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "service/host/HttpServer.h"
#include "service/host/HttpServerRequest.h"

namespace ZT {

namespace {
constexpr int kBadRequest = 400;
constexpr int kInternalError = 500;
}  // namespace

HttpConnection::HttpConnection(boost::asio::io_context& io,
                               std::shared_ptr<boost::asio::io_context> service,
                               HttpServer* server, std::shared_ptr<ServerState> state)
    : _service(std::move(service)),
      _strand(io),
      _socket(io),
      _idleTimer(io),
      _server(server),
      _state(std::move(state)),
      _parser(server->getMaxRequestBodyBytes()) {}

HttpConnection::~HttpConnection() = default;

void HttpConnection::start() {
    armIdleTimer();
    read();
}

void HttpConnection::close() {
    boost::system::error_code ignored;
    _idleTimer.cancel(ignored);
    _socket.close(ignored);
}

void HttpConnection::armIdleTimer() {
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and does
    // nothing. Each arriving chunk that leaves the request unfinished thus restarts the full idle
    // time.
    _idleTimer.expires_after(_server->getIdleTimeout());
    // Held weakly so that the timer alone does not keep a finished connection alive; the pending
    // read holds the strong reference.
    std::weak_ptr<HttpConnection> weak = shared_from_this();
    _idleTimer.async_wait(boost::asio::bind_executor(
        _strand, [weak](const boost::system::error_code& error) {
            std::shared_ptr<HttpConnection> self = weak.lock();
            // The flag covers an expiry that was already queued when the timer was cancelled: it
            // arrives without an error, and closing then would cut off the reply.
            if (!error && self && !self->_requestComplete) {
                boost::system::error_code ignored;
                self->_socket.close(ignored);
            }
        }));
}

void HttpConnection::read() {
    std::shared_ptr<HttpConnection> self = shared_from_this();
    _socket.async_read_some(
        boost::asio::buffer(_buffer),
        boost::asio::bind_executor(
            _strand, [self](const boost::system::error_code& error, size_t bytes) {
                self->onRead(error, bytes);
            }));
}

void HttpConnection::onRead(const boost::system::error_code& error, size_t bytes) {
    if (error) {
        close();
        return;
    }
    switch (_parser.feed(_buffer.data(), bytes)) {
        case HttpRequestParser::State::kNeedMore:
            armIdleTimer();
            read();
            return;
        case HttpRequestParser::State::kComplete:
            handleCompletedRequest();
            return;
        case HttpRequestParser::State::kTooLarge:
            refuse(kBadRequest);
            return;
        case HttpRequestParser::State::kInvalid:
            // Not HTTP: no reply at all.
            close();
            return;
    }
}

void HttpConnection::refuse(int status) {
    boost::system::error_code ignored;
    _idleTimer.cancel(ignored);
    // Set here as well because an oversized request comes straight from onRead, without passing
    // through handleCompletedRequest.
    _requestComplete = true;
    RefPtr<HttpResponseWriter> writer(new HttpResponseWriter(shared_from_this()));
    writer->setError(status);
    writer->closeMessage();
}

void HttpConnection::handleCompletedRequest() {
    RefPtr<HttpServerRequest> request = _parser.takeRequest();
    if (!request) {
        close();
        return;
    }
    _requestComplete = true;
    boost::system::error_code ignored;
    _idleTimer.cancel(ignored);

    if (_server->isLoopbackOnly()) {
        for (const auto& header : request->getHeaders()) {
            if (LowerAscii(header.first) == "host" && !HttpServer::IsLoopbackHost(header.second)) {
                refuse(kBadRequest);
                return;
            }
        }
    }

    // No read is started after a complete request, so the writer's reference is what carries the
    // connection until the reply is made, even if the handler answers later.
    RefPtr<HttpResponseWriter> writer(new HttpResponseWriter(shared_from_this()));
    // The parser supplies the target from the request, so the server's base address is put in
    // front to form an absolute URL.
    request->setUrl(Url::CreateFromAbsoluteURL(_server->getServerBaseUrl() + _parser.getTarget()));
    request->setMessageWriter(writer);
    try {
        _server->sendClientRequest(request);
    } catch (const std::exception&) {
        // A handler that throws has not answered: the client learns that much.
        writer->setError(kInternalError);
        writer->closeMessage();
    }
}

void HttpConnection::writeReply(HttpResponseWriter::Reply reply) {
    // The status line, the headers and a blank line come before the content. Headers go out as the
    // writer gave them; no length or other header is added here.
    auto bytes = std::make_shared<std::string>(HttpResponseWriter::StatusLine(reply.status));
    *bytes += "\r\n";
    for (const auto& header : reply.headers) {
        *bytes += header.first + ": " + header.second + "\r\n";
    }
    *bytes += "\r\n";
    *bytes += reply.content;

    // Held across both the check and the post, so that a stop recorded under the same mutex cannot
    // fall between them.
    std::lock_guard<std::mutex> lock(_state->mutex);
    if (_state->stopped) {
        return;
    }
    std::shared_ptr<HttpConnection> self = shared_from_this();
    boost::asio::post(_strand, [self, bytes] { self->doWrite(bytes); });
}

void HttpConnection::doWrite(std::shared_ptr<std::string> bytes) {
    std::shared_ptr<HttpConnection> self = shared_from_this();
    // The asio buffer does not own its memory, so the handler captures `bytes` to keep the text
    // alive until the whole write has finished.
    boost::asio::async_write(
        _socket, boost::asio::buffer(*bytes),
        boost::asio::bind_executor(_strand, [self, bytes](const boost::system::error_code& error,
                                                          size_t) {
            if (!error) {
                boost::system::error_code ignored;
                self->_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            }
        }));
}

}  // namespace ZT
