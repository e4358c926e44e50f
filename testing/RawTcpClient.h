#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ZT {
namespace test {

// A bare TCP client for tests of the loopback servers: it writes bytes as given and reads
// whatever comes back until the server closes, so tests see the exact bytes on the wire and
// can send what no browser would.
class RawTcpClient {
  public:
    // "127.0.0.1" or "::1".
    RawTcpClient(const std::string& address, uint16_t port, int timeoutSeconds = 10) {
        const bool v6 = address.find(':') != std::string::npos;
        _fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A silent server must not hang a test.
        timeval timeout{timeoutSeconds, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        if (v6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
            _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
            _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        }
    }
    ~RawTcpClient() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    bool connected() const { return _connected; }

    bool write(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return true;
    }

    // Everything until the server closes (or the time-out); `closed` tells which.
    std::string readAll(bool* closed = nullptr) {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (closed != nullptr) {
                *closed = n == 0;
            }
            return out;
        }
    }

    // Sends the request and returns the whole reply.
    std::string exchange(const std::string& request) {
        write(request);
        return readAll();
    }

  private:
    int _fd = -1;
    bool _connected = false;
};

}  // namespace test
}  // namespace ZT
