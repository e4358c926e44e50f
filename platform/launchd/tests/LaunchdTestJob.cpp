// The job that the launch layer's tests load.
//   sleep              runs until a signal ends it
//   exit <status>      exits at once with the status
//   activated <name>   takes its handed-over socket, answers each client "pid=<pid>\n"
//   held <name> <fifo> starts, then waits until the test has opened and closed the fifo before it
//                      takes its socket; answers each client "pid=<pid> <the client's line>\n"
//   stamp <file>       appends the monotonic clock in milliseconds to the file, exits with 1
//   flood <lines>      writes that many numbered 100-byte lines to standard output and error,
//                      then "end" to each, and runs until a signal ends it
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/launchd/ActivatedSocket.h"

namespace {
constexpr size_t kMaxHeldLineBytes = 256;
}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "sleep";
    if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    }
    if (mode == "stamp" && argc > 2) {
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string line =
            std::to_string(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) +
            "\n";
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ::write(fd, line.data(), line.size());
        ::close(fd);
        return 1;
    }
    if (mode == "flood" && argc > 2) {
        const int lines = std::atoi(argv[2]);
        for (int i = 0; i < lines; ++i) {
            std::string line = std::to_string(i);
            line.resize(99, '.');
            line += "\n";
            ::write(STDOUT_FILENO, line.data(), line.size());
            ::write(STDERR_FILENO, line.data(), line.size());
        }
        ::write(STDOUT_FILENO, "end\n", 4);
        ::write(STDERR_FILENO, "end\n", 4);
        for (;;) {
            ::pause();
        }
    }
    if (mode == "activated" && argc > 2) {
        const int listener = ZT::TakeActivatedSocket(argv[2]);
        if (listener < 0 || std::getenv("LISTEN_PID") != nullptr) {
            return 3;
        }
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                return 4;
            }
            const std::string reply = "pid=" + std::to_string(::getpid()) + "\n";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    if (mode == "held" && argc > 3) {
        // The hold point: opening a fifo for reading blocks until the test opens it for writing.
        const int hold = ::open(argv[3], O_RDONLY | O_CLOEXEC);
        char byte;
        while (hold >= 0 && ::read(hold, &byte, 1) > 0) {
        }
        const int listener = ZT::TakeActivatedSocket(argv[2]);
        if (hold < 0 || listener < 0) {
            return 3;
        }
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) {
                return 4;
            }
            std::string line;
            char c;
            while (line.size() < kMaxHeldLineBytes && ::recv(client, &c, 1, 0) == 1 && c != '\n') {
                line += c;
            }
            const std::string reply = "pid=" + std::to_string(::getpid()) + " " + line + "\n";
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    for (;;) {
        ::pause();
    }
}
