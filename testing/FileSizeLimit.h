#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>

namespace ZT {
namespace test {

// A full disk that a test can make: the files the process writes stop growing at `bytes` (the
// file size limit), and a write past it fails with EFBIG where SIGXFSZ is ignored (otherwise the
// signal ends the process). Set for this object's life; the limit and the signal's handling are
// put back as they were. The limit holds for every thread of the process and is inherited by
// the processes it starts meanwhile.
class FileSizeLimit {
  public:
    enum class Signal {
        kIgnored,  // a write past the limit fails
        kAsItIs,   // for a process started meanwhile that must handle SIGXFSZ itself
    };

    explicit FileSizeLimit(uint64_t bytes, Signal signal = Signal::kIgnored);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set (and nothing was changed).
    bool isSet() const { return _set; }

  private:
    bool _set = false;
    bool _signalChanged = false;
    struct rlimit _savedLimit {};
    struct sigaction _savedSignal {};
};

// Long enough for a sanitizer build on a busy machine; a passing test never waits this long.
constexpr int kLimitedChildTimeoutMilliseconds = 60000;

// Runs `body` in a child process forked for it, under a FileSizeLimit of `bytes` with SIGXFSZ
// ignored, and waits for it: the body's result (not negative), or -1 with a test failure that
// says why when the limit could not be set, the child died without a result or ran past the
// time (it is then killed). `setUp` runs in the child before the limit (the files it opens or
// writes are not held to it). Only the result comes back: what the child's assertions say does
// not fail the test. A plain forked child: see ExecedChild.h for what a process with threads may
// do in one.
int64_t RunUnderFileSizeLimit(uint64_t bytes, const std::function<int64_t()>& body,
                              const std::function<void()>& setUp = {},
                              int timeoutMilliseconds = kLimitedChildTimeoutMilliseconds);

}  // namespace test
}  // namespace ZT
