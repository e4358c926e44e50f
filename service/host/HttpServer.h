#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/AsioServerBase.h"

namespace ZT {

// The loopback HTTP server of the web application server: one request per TCP connection,
// parsed as it arrives and handed to the listener as an HttpServerRequest, answered once through
// an HttpResponseWriter. Without the all-interfaces flag it listens on "::1", else on
// "127.0.0.1"; then it answers only requests whose Host names the loopback (a page of another
// site that resolves its own name to 127.0.0.1 gets 400), so a browser cannot be turned
// against it.
class HttpServer : public AsioServerBase {
  public:
    static constexpr int kListenBacklog = 128;
    // The same limit as the service socket: a longer body is refused before it is read.
    static constexpr size_t kMaxRequestBodyBytes = 32u * 1024u * 1024u;
    // A connection whose request has not arrived whole this long after its last bytes is closed.
    static constexpr std::chrono::milliseconds kIdleTimeout{30000};

    explicit HttpServer(bool allInterfaces);
    ~HttpServer() override;

    bool getServerHostInfo(ServerHostInfo& info) override;
    // Kept for the owner; the server itself serves no files.
    virtual void setDocumentRoot(const std::string& path) { _documentRoot = path; }
    const std::string& getDocumentRoot() const { return _documentRoot; }
    // Listens (IPv6 first, then IPv4) and accepts; afterwards getPort is the port bound (a port
    // of 0 lets the system choose). False when neither address could be bound.
    virtual bool start();
    // Closes the listeners and every open connection, then stops the I/O service. A reply
    // finished afterwards is dropped.
    virtual void stop();

    bool isLoopbackOnly() const { return !_allInterfaces; }
    void setIdleTimeout(std::chrono::milliseconds timeout) { _idleTimeout = timeout; }
    std::chrono::milliseconds getIdleTimeout() const { return _idleTimeout; }
    size_t getMaxRequestBodyBytes() const { return kMaxRequestBodyBytes; }

    // Whether a Host header value ("localhost:5099", "[::1]", "127.0.0.1") names this machine's
    // loopback.
    static bool IsLoopbackHost(const std::string& hostHeader);

  private:
    struct Listening;

    std::string _documentRoot;
    const bool _allInterfaces;
    std::chrono::milliseconds _idleTimeout = kIdleTimeout;
    std::unique_ptr<Listening> _listening;
};

}  // namespace ZT
