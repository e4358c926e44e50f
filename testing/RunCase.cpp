// tarnby_run_case <executable> <case>: ctest's command for one test case. Runs the case in a
// process forked by the executable's case server (testing/CaseServer.h), starting the server when
// none serves this executable yet, and ends as the case's process ended. Where no server can
// serve, it runs the executable for the case itself.

#include <signal.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/CaseServer.h"

extern char** environ;

namespace {

using ZT::test::CaseServer::kMaxCaseName;
using ZT::test::CaseServer::kStarted;

// Everything a forked case inherits from its server, which the server took from the client that
// started it: a client that differs in any of it needs a server of its own.
std::string serverName(const char* executable) {
    struct stat info {};
    if (::stat(executable, &info) != 0) {
        return "";
    }
    char folder[4096];
    std::string identity = executable;
    identity += '\n' + std::to_string(info.st_mtim.tv_sec) + '.' +
                std::to_string(info.st_mtim.tv_nsec) + '\n' +
                std::to_string(::personality(0xffffffff)) + '\n' +
                (::getcwd(folder, sizeof folder) ? folder : "") + '\n';
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    std::sort(variables.begin(), variables.end());
    for (const std::string& variable : variables) {
        identity += variable + '\0';
    }
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : identity) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "tarnby-test-cases-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

int connectTo(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

pid_t startServer(const char* executable, const std::string& name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string flag = "--tarnby_serve_cases=" + name;
        ::execl(executable, executable, flag.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool sendRequest(int server, const std::string& caseName) {
    iovec io{const_cast<char*>(caseName.data()), caseName.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {STDOUT_FILENO, STDERR_FILENO};
    std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
    return ::sendmsg(server, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(caseName.size());
}

bool receiveInt(int server, int& value) {
    return ::recv(server, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value);
}

// Ends this process as the case's process ended.
[[noreturn]] void endAs(int status, const std::string& caseName) {
    if (WIFEXITED(status)) {
        std::exit(WEXITSTATUS(status));
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
    std::fprintf(stderr, "%s ended by signal %d (%s)\n", caseName.c_str(), signal,
                 ::strsignal(signal));
    std::fflush(stderr);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    std::exit(128 + signal);
}

[[noreturn]] void runDirectly(const char* executable, const std::string& caseName) {
    const std::string filter = "--gtest_filter=" + caseName;
    ::execl(executable, executable, filter.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot run %s: %s\n", executable, std::strerror(errno));
    std::exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[2]) > kMaxCaseName || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: tarnby_run_case <test executable> <case>\n");
        return 2;
    }
    const char* executable = argv[1];
    const std::string caseName = argv[2];
    const char* wanted = ::getenv("TARNBY_CASE_SERVER");
    const std::string name = serverName(executable);
    if ((wanted != nullptr && std::strcmp(wanted, "0") == 0) || name.empty()) {
        runDirectly(executable, caseName);
    }

    // Connect, starting a server when there is none; a server that ends without taking the
    // case (another took its name first, or it cannot fork safely) leaves it to the next try.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t started = 0;
    int refused = 0;
    for (int attempt = 0;; ++attempt) {
        const int server = connectTo(name);
        if (server >= 0) {
            int reply = 0;
            if (sendRequest(server, caseName) && receiveInt(server, reply) && reply == kStarted) {
                int status = 0;
                if (!receiveInt(server, status)) {
                    std::fprintf(stderr, "the case server of %s ended while %s ran\n",
                                 executable, caseName.c_str());
                    return 1;
                }
                endAs(status, caseName);
            }
            // Not started: a server that was ending, or one that cannot start cases.
            ::close(server);
            if (++refused >= 3) {
                runDirectly(executable, caseName);
            }
        }
        if (started > 0 && ::waitpid(started, nullptr, WNOHANG) == started) {
            started = -1;  // ended: serving elsewhere, or not at all
        }
        if (started == 0) {
            started = startServer(executable, name);
        } else if (started < 0 && attempt > 3) {
            runDirectly(executable, caseName);
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            runDirectly(executable, caseName);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 20 ? 2 : 20));
    }
}
