#pragma once

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "messaging/DSHeaderDecoder.h"

namespace ZT {
namespace test {

// A bare client of a domain-socket server for tests: writes bytes as given (in pieces when
// asked) and reads back frames, so tests can send what no well-behaved client would.
class RawFrameClient {
  public:
    explicit RawFrameClient(const std::string& path) {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Neither a full listen queue nor a silent server may hang a test.
        timeval timeout{30, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawFrameClient() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    RawFrameClient(const RawFrameClient&) = delete;
    RawFrameClient& operator=(const RawFrameClient&) = delete;

    bool connected() const { return _connected; }
    int fd() const { return _fd; }

    static std::string frame(uint8_t kind, uint64_t connectionId, const std::string& body) {
        const kx_ipc_hdr_s header = MakeIpcHeader(kind, connectionId, body.size());
        return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
    }

    // Writes everything, `piece` bytes per write (0: one write); false when the peer is gone.
    bool write(const std::string& bytes, size_t piece = 0) {
        const size_t step = piece == 0 ? bytes.size() : piece;
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n =
                ::send(_fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<size_t>(n);
        }
        return true;
    }

    void finishWriting() { ::shutdown(_fd, SHUT_WR); }

    // Waits until the server has read every byte written so far; false after `milliseconds`.
    bool drained(int milliseconds = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int unread = 0;
        while (::ioctl(_fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return unread == 0;
    }

    // Reads exactly `count` bytes; false on end of stream, error or time-out.
    bool readExactly(std::string& out, size_t count) {
        out.clear();
        char buffer[4096];
        while (out.size() < count) {
            const ssize_t n = ::recv(_fd, buffer, std::min(sizeof(buffer), count - out.size()), 0);
            if (n <= 0) {
                return false;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Reads one reply of the current form; false when none came.
    bool readReply(kx_ipc_hdr_s& header, std::string& body) {
        std::string raw;
        if (!readExactly(raw, sizeof(header))) {
            return false;
        }
        std::memcpy(&header, raw.data(), sizeof(header));
        return readExactly(body, header.bodyLength);
    }

    // True when the server has closed the connection: the end of the stream, or a reset when
    // it closed with bytes of ours still unread.
    bool closedByPeer() {
        char byte;
        const ssize_t n = ::recv(_fd, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    int _fd = -1;
    bool _connected = false;
};

}  // namespace test
}  // namespace ZT
