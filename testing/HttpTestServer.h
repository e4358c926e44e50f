#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ZT {
namespace test {

// One request as the server received it.
struct HttpTestRequest {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // path and query as sent
    std::string path;    // target without the query
    std::map<std::string, std::string>
        headers;  // names in lower case; repeated names joined by ","
    std::string body;

    // The header's value, or empty.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// What the server answers on one path.
struct HttpTestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // When non-zero, the body is this many bytes made by `generator` (the fixed pattern of
    // FillPattern when empty) and streamed in pieces, never held whole; `body` is ignored.
    uint64_t generatedSize = 0;
    std::function<void(uint64_t offset, char* data, size_t size)> generator;

    // Without a Content-Length the body ends when the server closes the connection.
    bool omitContentLength = false;

    std::chrono::milliseconds delayBeforeHeaders{0};
    std::chrono::milliseconds delayBeforeBody{0};
    // Sends only this many bytes of the body, then holds the connection open without sending
    // more until the client goes away or the server stops: a stalled transfer. -1: no stall.
    int64_t stallAfterBytes = -1;
    // A slow transfer: the body goes in pieces of this many bytes (0: the server's own size)
    // with the pause before each piece after the first.
    size_t pieceBytes = 0;
    std::chrono::milliseconds pauseBetweenPieces{0};
    // Closes the connection without any answer.
    bool dropConnection = false;

    static HttpTestResponse Text(int status, const std::string& body) {
        HttpTestResponse response;
        response.status = status;
        response.body = body;
        return response;
    }
};

using HttpTestHandler = std::function<HttpTestResponse(const HttpTestRequest&)>;
// Hears each request with the answer chosen for it, before the answer is sent.
using HttpTestObserver = std::function<void(const HttpTestRequest&, const HttpTestResponse&)>;

// A scripted HTTP(S) server on 127.0.0.1 with an ephemeral port, one thread per connection, for
// tests and benchmarks. Paths without a script answer 404. Started and stopped by its owner; the
// destructor stops it.
class HttpTestServer {
  public:
    struct TlsFiles {
        std::string certificateChainFile;
        std::string privateKeyFile;
    };

    HttpTestServer();
    explicit HttpTestServer(const TlsFiles& tls);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Binds and starts accepting; throws when the port cannot be bound.
    void start();
    // Closes the listener and every connection, wakes stalled answers and joins every thread.
    void stop();

    uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://...".
    std::string baseUrl() const;
    std::string url(const std::string& path) const;

    void on(const std::string& path, HttpTestResponse response);
    void on(const std::string& path, HttpTestHandler handler);

    // Called on the connection's thread for every request, scripted or not (404).
    void observe(HttpTestObserver observer);
    // A long-running server (the web-services stand-in) keeps no record of requests.
    void keepRequests(bool keep);

    // Every request received so far, in arrival order.
    std::vector<HttpTestRequest> requests() const;
    size_t hits(const std::string& path) const;
    // Waits until `count` requests for the path have arrived, or the time has passed.
    bool waitForHits(const std::string& path, size_t count,
                     std::chrono::milliseconds timeout) const;

    // The bytes of the default body generator at an offset.
    static void FillPattern(uint64_t offset, char* data, size_t size);
    static std::string Pattern(uint64_t offset, size_t size);

    class Impl;

  private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace test
}  // namespace ZT
