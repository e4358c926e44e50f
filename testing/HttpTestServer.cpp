/*
 * Runs a scripted HTTP or HTTPS server with blocking calls: one thread accepts, and one thread per
 * connection reads requests and answers them in turn. For each request the connection's thread
 * records it, looks up the handler for its path, lets the observer hear the chosen answer and then
 * sends it with the delays, pieces or stall it asks for. Scripts, records and the stop flag are
 * shared under one mutex. Stopping sets the flag, wakes the sleeping answers and shuts the sockets
 * down, so that each blocked thread returns and can be joined.
 */
#include "testing/HttpTestServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace ZT {
namespace test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request with a longer body fails to parse: its connection is closed without an answer, and the
// request is neither recorded nor observed.
constexpr size_t kMaxRequestBodyBytes = 64 * 1024 * 1024;
constexpr size_t kBodyPieceBytes = 256 * 1024;

// Header names compare without regard to case, so they are stored and looked up in lower case. The
// lambda takes unsigned char because tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// An absent header and one with an empty value look the same here; hasHeader tells them apart.
std::string HttpTestRequest::header(const std::string& name) const {
    auto found = headers.find(lower(name));
    return found == headers.end() ? std::string() : found->second;
}

bool HttpTestRequest::hasHeader(const std::string& name) const {
    return headers.count(lower(name)) != 0;
}

void HttpTestServer::FillPattern(uint64_t offset, char* data, size_t size) {
    // Changes with every byte and with every 64 KiB block, so that a piece written at the wrong
    // offset shows.
    for (size_t i = 0; i < size; ++i) {
        const uint64_t at = offset + i;
        // Byte 0 gives 0, byte 1 gives 131 and byte 256 gives 0 again. Byte 65536 gives 7, because
        // the second term grows by 7 with each block.
        data[i] = static_cast<char>((at * 131 + (at >> 16) * 7) & 0xff);
    }
}

std::string HttpTestServer::Pattern(uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    FillPattern(offset, &bytes[0], size);
    return bytes;
}

// One accepted connection: its socket's descriptor is shut down by stop() to end blocking calls.
struct Connection {
    // Guards fd and closed. Once the socket is closed the system may give its number to another
    // descriptor, so shutdown() must not touch fd after closed is set.
    std::mutex mutex;
    int fd = -1;
    bool closed = false;
    std::thread thread;
    // Set as the last step of the connection's thread, so joining a finished one hardly waits.
    std::atomic<bool> finished{false};

    void shutdown() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed && fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
};

// Holds the state shared by the owner's thread, the accept thread and the connection threads. The
// connection threads use this object through a plain pointer, so stop() has to join them before it
// is destroyed.
class HttpTestServer::Impl {
  public:
    // A null tls means plain HTTP. The certificate and key are loaded here, and a file that cannot
    // be loaded throws from the constructor, before any socket exists.
    explicit Impl(const TlsFiles* tls) {
        if (tls != nullptr) {
            _tls = true;
            _sslContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            _sslContext->use_certificate_chain_file(tls->certificateChainFile);
            _sslContext->use_private_key_file(tls->privateKeyFile, asio::ssl::context::pem);
        }
    }

    ~Impl() { stop(); }

    // Does nothing while the server runs. After stop() it can be called again: scripts and
    // recorded requests are kept, but the port is newly chosen, so URLs built earlier no longer
    // hold.
    void start() {
        if (_acceptor) {
            return;
        }
        _stopping = false;
        _acceptor = std::make_unique<tcp::acceptor>(_io);
        // Port 0 lets the system pick a free port; the real number is read back once the socket is
        // bound.
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        _acceptor->open(endpoint.protocol());
        _acceptor->set_option(asio::socket_base::reuse_address(true));
        // An answer is written as its head and then its body: held back by Nagle's rule, the
        // body would wait for the client's delayed acknowledgement. Accepted sockets inherit it.
        _acceptor->set_option(tcp::no_delay(true));
        _acceptor->bind(endpoint);
        _acceptor->listen();
        _port = _acceptor->local_endpoint().port();
        _acceptThread = std::thread([this] { acceptLoop(); });
    }

    // Must not be called from a handler or an observer: they run on a connection's thread, which
    // this method joins. A second call finds no acceptor and returns.
    void stop() {
        if (!_acceptor) {
            return;
        }
        {
            // The flag changes under the mutex so that pause() cannot test it, miss the
            // notification and then sleep on.
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        // A listening socket that is shut down wakes the blocked accept.
        ::shutdown(_acceptor->native_handle(), SHUT_RDWR);
        // With the accept thread gone, no connection can be added after the list is taken below.
        _acceptThread.join();
        std::list<std::shared_ptr<Connection>> connections;
        {
            // The list is moved out so that the joins run without _mutex, which the connection
            // threads still need in order to finish.
            std::lock_guard<std::mutex> lock(_mutex);
            connections.swap(_connections);
        }
        // All sockets are shut down before the first join, so the threads end side by side rather
        // than one after another.
        for (auto& connection : connections) {
            connection->shutdown();
        }
        for (auto& connection : connections) {
            connection->thread.join();
        }
        boost::system::error_code ignored;
        _acceptor->close(ignored);
        _acceptor.reset();
    }

    std::string baseUrl() const {
        return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port);
    }

    // Replaces an earlier script for the path. A request already being answered keeps the handler
    // it copied.
    void on(const std::string& path, HttpTestHandler handler) {
        std::lock_guard<std::mutex> lock(_mutex);
        _handlers[path] = std::move(handler);
    }

    void observe(HttpTestObserver observer) {
        std::lock_guard<std::mutex> lock(_mutex);
        _observer = std::move(observer);
    }

    void keepRequests(bool keep) {
        std::lock_guard<std::mutex> lock(_mutex);
        _keepRequests = keep;
    }

    std::vector<HttpTestRequest> requests() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    size_t hits(const std::string& path) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return hitsLocked(path);
    }

    // Wakes on each arrival and counts again. The result is false when the count is still too low
    // at the timeout.
    bool waitForHits(const std::string& path, size_t count,
                     std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(_mutex);
        return _arrived.wait_for(lock, timeout, [&] { return hitsLocked(path) >= count; });
    }

    uint16_t port() const { return _port; }

  private:
    // Counts the recorded requests, so after keepRequests(false) the number no longer rises and
    // waitForHits can only succeed on what was recorded before.
    size_t hitsLocked(const std::string& path) const {
        return static_cast<size_t>(
            std::count_if(_requests.begin(), _requests.end(),
                          [&](const HttpTestRequest& r) { return r.path == path; }));
    }

    void acceptLoop() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket(_io);
            _acceptor->accept(socket, error);
            // Held from the stop check until the connection is listed with its thread. A socket
            // accepted during stop() is thus dropped here, and one accepted earlier is in the list
            // that stop() takes.
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopping) {
                return;
            }
            if (error) {
                continue;
            }
            reapFinishedLocked();
            auto connection = std::make_shared<Connection>();
            // The socket moves into the thread, but its descriptor number stays the same, so
            // stop() can reach it through this copy.
            connection->fd = socket.native_handle();
            _connections.push_back(connection);
            connection->thread = std::thread([this, connection, s = std::move(socket)]() mutable {
                serve(*connection, std::move(s));
            });
        }
    }

    // Runs at each accepted connection, so that a long-running server does not collect ended
    // threads. The caller holds _mutex.
    void reapFinishedLocked() {
        for (auto it = _connections.begin(); it != _connections.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = _connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A failed TLS handshake skips the requests, yet still closes the socket and marks the
    // connection finished, so it can be reaped.
    void serve(Connection& connection, tcp::socket socket) {
        if (_tls) {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *_sslContext);
            boost::system::error_code error;
            stream.handshake(asio::ssl::stream_base::server, error);
            if (!error) {
                serveStream(stream);
            }
            close(connection, stream.next_layer());
        } else {
            serveStream(socket);
            close(connection, socket);
        }
        connection.finished = true;
    }

    static void close(Connection& connection, tcp::socket& socket) {
        std::lock_guard<std::mutex> lock(connection.mutex);
        connection.closed = true;
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    // Sleeps for the delay unless the server stops first; false when it stops.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock<std::mutex> lock(_mutex);
        // A negative delay waits for stop() alone. A delay of zero returns at once but still
        // reports a stop, so even answers without delays check for it.
        if (delay.count() < 0) {
            _wake.wait(lock, [this] { return _stopping; });
        } else {
            _wake.wait_for(lock, delay, [this] { return _stopping; });
        }
        return !_stopping;
    }

    template <class Stream>
    void serveStream(Stream& stream) {
        // Lives as long as the connection: a read may take in the start of the next request, and
        // those bytes must be there for the next round.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kMaxRequestBodyBytes);
            boost::system::error_code error;
            // Fails as well when the client closes the connection or stop() shuts the socket down,
            // which is how an idle connection ends.
            http::read(stream, buffer, parser, error);
            if (error) {
                return;
            }
            const auto& message = parser.get();
            HttpTestRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            // "/a?x=1" gives "/a". Without a query, find returns npos and substr takes the whole
            // target.
            request.path = request.target.substr(0, request.target.find('?'));
            for (const auto& field : message) {
                std::string name = lower(std::string(field.name_string()));
                std::string value(field.value());
                auto inserted = request.headers.emplace(name, value);
                if (!inserted.second) {
                    inserted.first->second += "," + value;
                }
            }
            request.body = message.body();

            // Both are copied under the lock and called without it, so they may call on() or
            // requests() themselves, and a slow handler does not hold up other connections.
            HttpTestHandler handler;
            HttpTestObserver observer;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_keepRequests) {
                    _requests.push_back(request);
                }
                auto found = _handlers.find(request.path);
                if (found != _handlers.end()) {
                    handler = found->second;
                }
                observer = _observer;
            }
            // Signalled before the handler runs, so waitForHits can return while the answer is
            // still unsent.
            _arrived.notify_all();

            HttpTestResponse response;
            if (handler) {
                response = handler(request);
            } else {
                response.status = 404;
                response.body = "no script for " + request.path;
            }
            if (observer) {
                observer(request, response);
            }
            // False ends the loop, and serve() then closes the connection.
            if (!answer(stream, request, message.keep_alive(), response)) {
                return;
            }
        }
    }

    template <class Stream>
    bool answer(Stream& stream, const HttpTestRequest& request, bool keepAlive,
                const HttpTestResponse& response) {
        // The drop is tested first, so a dropped connection does not wait for delayBeforeHeaders.
        if (response.dropConnection || !pause(response.delayBeforeHeaders)) {
            return false;
        }
        const bool generated = response.generatedSize != 0;
        const uint64_t size = generated ? response.generatedSize : response.body.size();
        // HTTP allows no body in these answers. The server then adds no Content-Length of its own
        // either, and body delays and stalls do not apply.
        const bool sendsBody = request.method != "HEAD" && response.status != 204 &&
                               response.status != 304 && response.status >= 200;

        http::response<http::empty_body> head;
        head.version(11);
        head.result(static_cast<unsigned>(response.status));
        for (const auto& field : response.headers) {
            // insert() keeps fields of the same name side by side, so a script can send one header
            // several times.
            head.insert(field.first, field.second);
        }
        if (response.omitContentLength) {
            keepAlive = false;
        } else if (sendsBody) {
            // Replaces a length given by the script. It is the full size even when the answer
            // stalls: with 1000 bytes and a stall after 300, the client is promised 1000 and waits
            // for the other 700.
            head.set(http::field::content_length, std::to_string(size));
        }
        head.keep_alive(keepAlive);
        boost::system::error_code error;
        // Only the head goes through the serializer; the body is written directly below, which
        // allows pieces, pauses and stalls.
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(stream, serializer, error);
        if (error) {
            return false;
        }
        if (sendsBody) {
            if (!pause(response.delayBeforeBody)) {
                return false;
            }
            // A stall point beyond the end is cut to the size: for 100 bytes and a stall after
            // 300, all 100 are sent and the connection is then held open.
            const uint64_t limit =
                response.stallAfterBytes >= 0
                    ? std::min<uint64_t>(size, static_cast<uint64_t>(response.stallAfterBytes))
                    : size;
            std::string piece;
            const uint64_t pieceBytes =
                response.pieceBytes > 0 ? response.pieceBytes : kBodyPieceBytes;
            for (uint64_t offset = 0; offset < limit;) {
                // Checks for a stop between pieces even when the pause is zero, so a large body
                // does not delay stop() to its end.
                if (offset > 0 && !pause(response.pauseBetweenPieces)) {
                    return false;
                }
                // With the default piece size, a body of 600 KiB goes out as 256, 256 and 88 KiB.
                const size_t length =
                    static_cast<size_t>(std::min<uint64_t>(pieceBytes, limit - offset));
                if (generated) {
                    piece.resize(length);
                    if (response.generator) {
                        response.generator(offset, &piece[0], length);
                    } else {
                        FillPattern(offset, &piece[0], length);
                    }
                } else {
                    piece.assign(response.body, static_cast<size_t>(offset), length);
                }
                // Blocks while the client does not read; the shutdown in stop() makes it fail and
                // return.
                asio::write(stream, asio::buffer(piece), error);
                if (error) {
                    return false;
                }
                offset += length;
            }
            if (response.stallAfterBytes >= 0) {
                pause(std::chrono::milliseconds(-1));  // until stop
                return false;
            }
        }
        return keepAlive;
    }

    bool _tls = false;
    std::unique_ptr<asio::ssl::context> _sslContext;
    // Only the context that the sockets require: run() is never called, as all operations are
    // blocking.
    asio::io_context _io;
    // Set exactly while the server is started; start() and stop() use it as their test.
    std::unique_ptr<tcp::acceptor> _acceptor;
    std::thread _acceptThread;
    uint16_t _port = 0;

    // Guards the members below it. Code holding it must not join a connection's thread that is
    // still serving.
    mutable std::mutex _mutex;
    mutable std::condition_variable _arrived;
    // Ends the sleeps in pause() on a stop, while _arrived tells waitForHits about new requests.
    std::condition_variable _wake;
    bool _stopping = false;
    std::map<std::string, HttpTestHandler> _handlers;
    HttpTestObserver _observer;
    bool _keepRequests = true;
    // Kept across stop() and start(), so hits add up over restarts.
    std::vector<HttpTestRequest> _requests;
    std::list<std::shared_ptr<Connection>> _connections;
};

HttpTestServer::HttpTestServer() : _impl(new Impl(nullptr)) {}
HttpTestServer::HttpTestServer(const TlsFiles& tls) : _impl(new Impl(&tls)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it. Impl's destructor
// then stops the server.
HttpTestServer::~HttpTestServer() = default;

void HttpTestServer::start() {
    _impl->start();
}
void HttpTestServer::stop() {
    _impl->stop();
}
uint16_t HttpTestServer::port() const {
    return _impl->port();
}
std::string HttpTestServer::baseUrl() const {
    return _impl->baseUrl();
}
// The path is appended as it is, so it has to begin with a slash.
std::string HttpTestServer::url(const std::string& path) const {
    return baseUrl() + path;
}

void HttpTestServer::on(const std::string& path, HttpTestResponse response) {
    // The stored answer is copied for each request, so the same script serves any number of them.
    _impl->on(path, [response](const HttpTestRequest&) { return response; });
}

void HttpTestServer::on(const std::string& path, HttpTestHandler handler) {
    _impl->on(path, std::move(handler));
}

void HttpTestServer::observe(HttpTestObserver observer) {
    _impl->observe(std::move(observer));
}
void HttpTestServer::keepRequests(bool keep) {
    _impl->keepRequests(keep);
}
std::vector<HttpTestRequest> HttpTestServer::requests() const {
    return _impl->requests();
}
size_t HttpTestServer::hits(const std::string& path) const {
    return _impl->hits(path);
}
bool HttpTestServer::waitForHits(const std::string& path, size_t count,
                                 std::chrono::milliseconds timeout) const {
    return _impl->waitForHits(path, count, timeout);
}

}  // namespace test
}  // namespace ZT
