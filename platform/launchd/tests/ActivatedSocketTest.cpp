/*
 * Checks which inherited descriptors TakeActivatedSocket accepts when the environment announces
 * them through LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES. The test walks a table of cases; for
 * each, a forked child arranges descriptor 3 and the variables, makes the call and reports its
 * finding as an exit code, 0 meaning as expected.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/launchd/ActivatedSocket.h"

using ZT::TakeActivatedSocket;

namespace {

enum class Fd3 { kListening, kConnectedOnly, kPipe };

// The count is text so that a malformed one such as "1x" can be passed; null names leave
// LISTEN_FDNAMES untouched.
struct Case {
    const char* what;
    Fd3 fd3;
    bool ourPid;
    const char* count;
    const char* names;
    bool taken;
};

// The environment is read once per process, so each case runs in a child of its own.
int runCase(const Case& c) {
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // 100 marks a child that did not exit by itself, for instance one killed by a signal; 90
        // to 94 are the child's own codes and tell which step failed.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
    int fds[2];
    switch (c.fd3) {
        case Fd3::kListening: {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // A bare family autobinds an abstract address of its own.
            ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t));
            ::listen(s, 1);
            ::dup2(s, 3);
            break;
        }
        // A connected socket that never listened: it must be refused although it is a stream
        // socket.
        case Fd3::kConnectedOnly:
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
            ::dup2(fds[0], 3);
            break;
        case Fd3::kPipe:
            if (::pipe(fds) != 0) {
                ::_exit(90);
            }
            ::dup2(fds[0], 3);
            break;
    }
    ::setenv("LISTEN_PID", std::to_string(c.ourPid ? ::getpid() : ::getpid() + 1).c_str(), 1);
    ::setenv("LISTEN_FDS", c.count, 1);
    if (c.names != nullptr) {
        ::setenv("LISTEN_FDNAMES", c.names, 1);
    }
    const int fd = TakeActivatedSocket("com.tarnby.job");
    if (std::getenv("LISTEN_PID") != nullptr || std::getenv("LISTEN_FDS") != nullptr) {
        ::_exit(91);  // a child of the job must not inherit them
    }
    if (!c.taken) {
        ::_exit(fd == -1 ? 0 : 92);
    }
    // Neither the socket calls above nor dup2 set close-on-exec, so the flag can only come from
    // the call under test.
    if (fd != 3 || (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
        ::_exit(93);
    }
    ::_exit(TakeActivatedSocket("com.tarnby.job") == -1 ? 0 : 94);  // handed out once
}

}  // namespace

TEST(ActivatedSocket, OnlyASocketHandedToThisProcessUnderItsNameIsTaken) {
    // Names go with descriptors by position: in "other:com.tarnby.job" the first name belongs to
    // descriptor 3, and with a count of 1 the second has no descriptor, so nothing is taken.
    const Case cases[] = {
        {"handed over", Fd3::kListening, true, "1", "com.tarnby.job", true},
        {"second of two names", Fd3::kListening, true, "1", "other:com.tarnby.job", false},
        {"for another process", Fd3::kListening, false, "1", "com.tarnby.job", false},
        {"another name", Fd3::kListening, true, "1", "com.tarnby.other", false},
        {"no names", Fd3::kListening, true, "1", nullptr, false},
        {"no count", Fd3::kListening, true, "0", "com.tarnby.job", false},
        {"count not a number", Fd3::kListening, true, "1x", "com.tarnby.job", false},
        {"not listening", Fd3::kConnectedOnly, true, "1", "com.tarnby.job", false},
        {"not a socket", Fd3::kPipe, true, "1", "com.tarnby.job", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runCase(c), 0) << c.what;
    }
}
