/*
 * Talks WebSocket to a server on the loopback address. Connecting, the handshake and writes block
 * the caller, while reads and the closing handshake are asynchronous operations on a private
 * io_context, which lets them be bounded in time. No thread runs that context in the background:
 * handlers run inside read() and close(), on the caller's thread. A failed read or write does not
 * change connected(), which follows the handshake and close() alone.
 */
#include "testing/WebSocketTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace ZT {
namespace test {

namespace beast = boost::beast;
using boost::asio::ip::tcp;

struct WebSocketTestClient::Impl {
    boost::asio::io_context io;
    // Built on io, which must therefore be declared first, so that it is also destroyed last.
    beast::websocket::stream<beast::tcp_stream> stream{io};
    bool connected = false;
};

WebSocketTestClient::WebSocketTestClient(uint16_t port, const std::string& host)
    : _impl(std::make_unique<Impl>()) {
    beast::error_code error;
    beast::get_lowest_layer(_impl->stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(_impl->stream)
        .socket()
        .connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), error);
    if (error) {
        return;
    }
    _impl->stream.handshake(host, "/", error);
    if (error) {
        return;
    }
    _impl->connected = true;
}

WebSocketTestClient::~WebSocketTestClient() {
    beast::error_code ignored;
    beast::get_lowest_layer(_impl->stream).socket().close(ignored);
}

bool WebSocketTestClient::connected() const {
    return _impl->connected;
}

bool WebSocketTestClient::sendText(const std::string& text) {
    beast::error_code error;
    _impl->stream.text(true);
    _impl->stream.write(boost::asio::buffer(text), error);
    return !error;
}

bool WebSocketTestClient::read(std::string& frame, bool* binary,
                               std::chrono::milliseconds timeout) {
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code result;
    _impl->stream.async_read(buffer, [&](beast::error_code error, size_t) {
        result = error;
        done = true;
    });
    // A context that has run out of work stays stopped, and run_for would return at once without
    // this.
    _impl->io.restart();
    _impl->io.run_for(timeout);
    if (!done) {
        // The connection is of no further use once a read is abandoned.
        beast::error_code ignored;
        // The pending handler refers to buffer, done and result on this stack frame, so the read
        // is cancelled and run() drains the handler before the function returns.
        beast::get_lowest_layer(_impl->stream).socket().cancel(ignored);
        _impl->io.restart();
        _impl->io.run();
        return false;
    }
    if (result) {
        return false;
    }
    frame = beast::buffers_to_string(buffer.data());
    if (binary != nullptr) {
        *binary = _impl->stream.got_binary();
    }
    return true;
}

void WebSocketTestClient::close() {
    if (_impl->connected) {
        _impl->stream.async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
        _impl->io.restart();
        _impl->io.run_for(std::chrono::seconds(2));
    }
    beast::error_code ignored;
    beast::get_lowest_layer(_impl->stream).socket().close(ignored);
    // Closing the socket aborts what is still pending after the two seconds; poll runs the
    // handlers that are ready without waiting.
    _impl->io.restart();
    _impl->io.poll();
    _impl->connected = false;
}

}  // namespace test
}  // namespace ZT
