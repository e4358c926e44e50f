#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/host/HttpRequestParser.h"
#include "service/host/HttpResponseWriter.h"

namespace ZT {

class HttpServer;

// One accepted TCP connection of the HTTP server: it reads and parses one request, hands it to
// the server's listener and writes the single reply that the request's writer gives it, then
// shuts the socket down. There is no keep-alive.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
  public:
    static constexpr size_t kReadBufferBytes = 8192;

    // What the connection shares with its server: whether the server has stopped, so that a
    // reply finished afterwards is dropped instead of queued on a service that no longer runs.
    struct ServerState {
        std::mutex mutex;
        bool stopped = false;
    };

    // `service` is the server's own service when it owns one (the connection keeps it alive
    // for as long as a pending reply keeps the connection), else null.
    HttpConnection(boost::asio::io_context& io, std::shared_ptr<boost::asio::io_context> service,
                   HttpServer* server, std::shared_ptr<ServerState> state);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    boost::asio::ip::tcp::socket& socket() { return _socket; }
    // On the service's thread, after the accept.
    void start();
    // From any thread; the reply is written on the connection's strand.
    void writeReply(HttpResponseWriter::Reply reply);
    // On the service's thread: ends whatever the connection is waiting for.
    void close();

  private:
    void read();
    void onRead(const boost::system::error_code& error, size_t bytes);
    void armIdleTimer();
    void handleCompletedRequest();
    void refuse(int status);
    void doWrite(std::shared_ptr<std::string> bytes);

    // Declared first, so that the service outlives the socket, timer and strand below.
    std::shared_ptr<boost::asio::io_context> _service;
    boost::asio::io_context::strand _strand;
    boost::asio::ip::tcp::socket _socket;
    boost::asio::steady_timer _idleTimer;
    std::array<char, kReadBufferBytes> _buffer{};
    HttpServer* _server;
    std::shared_ptr<ServerState> _state;
    HttpRequestParser _parser;
    bool _requestComplete = false;
};

}  // namespace ZT
