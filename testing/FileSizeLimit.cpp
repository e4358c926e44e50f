/*
 * Lowers the process's file size limit for a scope, and runs a body under such a limit in a forked
 * child so that the test process keeps its own. The child sends one fixed-size report through a
 * pipe; the parent reads until end of file or the deadline, reaps the child, and only then judges
 * the report. Every failure on the way is recorded as a test failure and returned as -1.
 */
#include "testing/FileSizeLimit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace ZT {
namespace test {
namespace {

// What the child tells the test through a pipe: its exit status alone cannot hold a count, nor
// tell a result from a child that failed otherwise.
struct ChildReport {
    enum Kind : int32_t { kResult = 1, kLimitNotSet = 2 };
    int32_t kind = 0;
    int64_t value = 0;  // the body's result, or the errno of setting the limit
};

// setUp runs before the limit is in place, so it may write files larger than `bytes`. _exit skips
// the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void runChild(int report, uint64_t bytes, const std::function<int64_t()>& body,
                           const std::function<void()>& setUp) {
    if (setUp) {
        setUp();
    }
    ChildReport answer;
    const FileSizeLimit limit(bytes);
    if (limit.isSet()) {
        answer.kind = ChildReport::kResult;
        answer.value = body();
    } else {
        answer.kind = ChildReport::kLimitNotSet;
        // Relies on the FileSizeLimit constructor leaving the errno of the failed call in place.
        answer.value = errno;
    }
    const bool told = ::write(report, &answer, sizeof answer) == sizeof answer;
    ::_exit(told ? 0 : 1);
}

// Reads what the child reports until it closes its end; false when the time ran out first.
bool readReport(int fd, std::string& report, int timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    // One fixed deadline covers all rounds: with 1000 ms allowed and 300 ms gone, the next poll
    // waits at most about 700 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd ready = {fd, POLLIN, 0};
        const int n = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file means every write end is closed; a read error also ends the report here, and
        // the caller then judges it by its size.
        if (got <= 0) {
            return true;
        }
        report.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

// By default SIGXFSZ kills a process that writes past the limit; with the signal ignored, the
// write fails with EFBIG instead. The signal is changed first, so the limit never applies without
// it.
FileSizeLimit::FileSizeLimit(uint64_t bytes, Signal signal) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return;
    }
    _savedLimit = limit;
    if (signal == Signal::kIgnored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (::sigaction(SIGXFSZ, &ignore, &_savedSignal) != 0) {
            return;
        }
        _signalChanged = true;
    }
    // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        // Restoring the signal may overwrite errno, which the caller needs to learn why setrlimit
        // failed.
        const int error = errno;
        if (_signalChanged) {
            ::sigaction(SIGXFSZ, &_savedSignal, nullptr);
            _signalChanged = false;
        }
        errno = error;
        return;
    }
    _set = true;
}

// Undoes the steps in reverse, each only if it took effect.
FileSizeLimit::~FileSizeLimit() {
    if (_set) {
        ::setrlimit(RLIMIT_FSIZE, &_savedLimit);
    }
    if (_signalChanged) {
        ::sigaction(SIGXFSZ, &_savedSignal, nullptr);
    }
}

int64_t RunUnderFileSizeLimit(uint64_t bytes, const std::function<int64_t()>& body,
                              const std::function<void()>& setUp, int timeoutMilliseconds) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the child under the file size limit: "
                      << std::strerror(errno);
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        runChild(report[1], bytes, body, setUp);
    }
    ::close(report[1]);
    if (child < 0) {
        ADD_FAILURE() << "cannot fork the child under the file size limit: "
                      << std::strerror(errno);
        ::close(report[0]);
        return -1;
    }
    std::string told;
    // The parent has closed its own write end by now; otherwise end of file would never come.
    const bool ended = readReport(report[0], told, timeoutMilliseconds);
    ::close(report[0]);
    // Without the kill, the waitpid below could block for as long as the body runs.
    if (!ended) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        ADD_FAILURE() << "the child under the file size limit was still running after "
                      << timeoutMilliseconds << " ms and was killed";
        return -1;
    }
    ChildReport answer;
    // A child that died early leaves fewer bytes, so kind stays 0 and the exit status is reported
    // below.
    if (told.size() == sizeof answer) {
        std::memcpy(&answer, told.data(), sizeof answer);
    }
    if (answer.kind == ChildReport::kLimitNotSet) {
        ADD_FAILURE() << "the child could not set a file size limit of " << bytes
                      << " bytes: " << std::strerror(static_cast<int>(answer.value));
        return -1;
    }
    if (answer.kind != ChildReport::kResult) {
        std::string how = WIFSIGNALED(status)
                              ? std::string("died of signal ") + ::strsignal(WTERMSIG(status))
                              : "exited with status " + std::to_string(WEXITSTATUS(status));
        ADD_FAILURE() << "the child under the file size limit " << how << " before its result";
        return -1;
    }
    return answer.value;
}

}  // namespace test
}  // namespace ZT
