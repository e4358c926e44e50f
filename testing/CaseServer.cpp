#include "testing/CaseServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ZT {
namespace test {
namespace CaseServer {
namespace {

constexpr auto kIdle = std::chrono::seconds(5);

struct Running {
    int client;
    pid_t pid;
    int pidfd;
    bool abandoned;
};

int threadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(tasks);
    }
    return count;
}

// One request: the case's name and the client's standard output and error.
bool receive(int client, std::string& caseName, int& out, int& err) {
    char name[kMaxCaseName];
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    iovec io{name, sizeof name};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(client, &message, MSG_CMSG_CLOEXEC);
    out = err = -1;
    for (cmsghdr* c = length > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(2 * sizeof(int))) {
            int fds[2];
            std::memcpy(fds, CMSG_DATA(c), sizeof fds);
            out = fds[0];
            err = fds[1];
        }
    }
    if (length <= 0 || out < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (out >= 0) {
            ::close(out);
            ::close(err);
        }
        return false;
    }
    caseName.assign(name, static_cast<size_t>(length));
    return true;
}

void answer(int client, int value) {
    ::send(client, &value, sizeof value, MSG_NOSIGNAL);
}

}  // namespace

int serve(const std::string& name, int (*runCase)(const std::string& caseName)) {
    // A process forked from a threaded one keeps only the forking thread; and each case is
    // watched through a process descriptor.
    const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (self < 0 || threadCount() != 1) {
        return 1;
    }
    ::close(self);
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || name.size() + 1 > sizeof address.sun_path) {
        return 1;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 128) != 0) {
        ::close(listener);
        return 0;  // another server has the name
    }
    // The client that started us has its output read to the end by ctest: let go of it.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
        ::dup2(null, fd);
    }
    if (null > 2) {
        ::close(null);
    }

    std::vector<Running> running;
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        int timeout = -1;
        if (running.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                idleSince + kIdle - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            timeout = static_cast<int>(left.count());
        }
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Running& r : running) {
            fds.push_back({r.pidfd, POLLIN, 0});
            fds.push_back({r.client, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), timeout) <= 0) {
            continue;
        }

        for (size_t i = 0, at = 1; i < running.size(); at += 2) {
            Running& r = running[i];
            if (fds[at + 1].revents != 0 && !r.abandoned) {
                // The client sends nothing more: it went away, as ctest stops a case whose time
                // ran out. Stop the case and what it started.
                ::kill(-r.pid, SIGKILL);
                ::kill(r.pid, SIGKILL);
                r.abandoned = true;
            }
            if (fds[at].revents == 0) {
                ++i;
                continue;
            }
            int status = 0;
            while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!r.abandoned) {
                answer(r.client, status);
            }
            ::close(r.client);
            ::close(r.pidfd);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            if (running.empty()) {
                idleSince = std::chrono::steady_clock::now();
            }
        }

        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string caseName;
        int out = -1;
        int err = -1;
        if (client < 0) {
            continue;
        }
        // Only processes of our own user may have cases run (with their output).
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
            peer.uid != ::geteuid() || !receive(client, caseName, out, err)) {
            ::close(client);
            continue;
        }
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(listener);
            for (const Running& r : running) {
                ::close(r.client);
                ::close(r.pidfd);
            }
            ::close(client);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::close(out);
            ::close(err);
            // Its own group, so that a case stopped early is stopped with what it started.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::exit(runCase(caseName));
        }
        ::close(out);
        ::close(err);
        const int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (pidfd < 0) {
            // Not started, or cannot be watched beside the others: the client starts the
            // case itself.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            ::close(client);
            continue;
        }
        answer(client, kStarted);
        running.push_back({client, pid, pidfd, false});
    }
    ::close(listener);
    return 0;
}

}  // namespace CaseServer
}  // namespace test
}  // namespace ZT
