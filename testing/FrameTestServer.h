#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/DSHeaderDecoder.h"

namespace ZT {
namespace test {

// A bare frame server for client tests: serves one connection at a time on a socket, reads the
// request frame of each, keeps it, and lets the test answer with whatever bytes it likes (bad
// preambles, error kinds, silence, a closed connection). It also notices when a second client
// connects while a request is still being answered.
class FrameTestServer {
  public:
    struct Request {
        kx_ipc_hdr_s header{};
        std::string body;
    };
    // Writes the answer to the connection `fd`; `index` counts requests from 0.
    using Answer = std::function<void(int fd, size_t index)>;

    static constexpr int kAcceptPollMs = 20;

    // `hold` is how long each request stays open before it is answered, so a client that
    // connects in the meantime is seen.
    FrameTestServer(const std::string& path, Answer answer,
                    std::chrono::milliseconds hold = std::chrono::milliseconds(0))
        : _answer(std::move(answer)), _hold(hold) {
        _listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        _listening = ::bind(_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(_listen, 8) == 0;
        _thread = std::thread([this] { serve(); });
    }
    ~FrameTestServer() {
        _stop = true;
        _thread.join();
        ::close(_listen);
    }
    FrameTestServer(const FrameTestServer&) = delete;
    FrameTestServer& operator=(const FrameTestServer&) = delete;

    bool listening() const { return _listening; }
    // Connections accepted so far, with or without a request.
    size_t connections() const { return _connections; }
    bool sawOverlap() const { return _overlap; }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    static std::string frame(uint32_t magic, uint8_t kind, uint16_t status,
                             const std::string& body) {
        kx_ipc_hdr_s header = MakeIpcHeader(kind, 0, body.size());
        std::memcpy(header.preamble, &magic, sizeof(header.preamble));
        header.status = status;
        return std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + body;
    }

    // Writes `bytes`, `piece` bytes per write (0: one write), pausing between pieces.
    static void write(int fd, const std::string& bytes, size_t piece = 0) {
        const size_t step = piece == 0 ? bytes.size() : piece;
        for (size_t at = 0; at < bytes.size(); at += step) {
            ::send(fd, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL);
            if (piece != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    // Answers nothing and returns once the client has gone.
    static void waitForClose(int fd) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    }

  private:
    void serve() {
        while (!_stop) {
            pollfd descriptor{_listen, POLLIN, 0};
            if (::poll(&descriptor, 1, kAcceptPollMs) <= 0) {
                continue;
            }
            const int fd = ::accept(_listen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            ++_connections;
            Request request;
            if (readAll(fd, reinterpret_cast<char*>(&request.header), sizeof(request.header))) {
                request.body.resize(request.header.bodyLength);
                if (readAll(fd, &request.body[0], request.body.size())) {
                    size_t index = 0;
                    {
                        std::lock_guard<std::mutex> lock(_mutex);
                        index = _requests.size();
                        _requests.push_back(request);
                    }
                    pollfd next{_listen, POLLIN, 0};
                    if (::poll(&next, 1, static_cast<int>(_hold.count())) > 0) {
                        _overlap = true;
                    }
                    _answer(fd, index);
                }
            }
            ::close(fd);
        }
    }

    static bool readAll(int fd, char* out, size_t count) {
        size_t have = 0;
        while (have < count) {
            const ssize_t n = ::recv(fd, out + have, count - have, 0);
            if (n <= 0) {
                return false;
            }
            have += static_cast<size_t>(n);
        }
        return true;
    }

    Answer _answer;
    std::chrono::milliseconds _hold;
    int _listen = -1;
    bool _listening = false;
    std::atomic<bool> _stop{false};
    std::atomic<size_t> _connections{0};
    std::atomic<bool> _overlap{false};
    std::mutex _mutex;
    std::vector<Request> _requests;
    std::thread _thread;
};

}  // namespace test
}  // namespace ZT
