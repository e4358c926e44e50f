#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ZT {
namespace test {

// A WebSocket client for tests of the service's WebSocket server (Boost.Beast underneath):
// connects to the loopback port, sends text frames and reads frames one at a time, each read
// bounded by a time-out so that a silent server cannot hang a test.
class WebSocketTestClient {
  public:
    // `host` is what the handshake's Host header says.
    explicit WebSocketTestClient(uint16_t port, const std::string& host = "localhost");
    ~WebSocketTestClient();
    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    // True once the WebSocket handshake succeeded.
    bool connected() const;

    bool sendText(const std::string& text);
    // The next frame; false when none came within the time-out or the connection ended.
    bool read(std::string& frame, bool* binary = nullptr,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the connection the way a page does (close frame, then the socket).
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace test
}  // namespace ZT
