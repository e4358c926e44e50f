#include "foundation/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/locale/encoding_utf.hpp>

extern char** environ;

namespace ZT {
namespace {

// How often a running child is checked for its end while its pipes stay quiet.
constexpr int kPollIntervalMs = 10;
// How long a child told to stop may take before it is killed.
constexpr int kTerminateGraceMs = 2000;
constexpr size_t kReadChunkBytes = 16 * 1024;
// What is read after the child's end at most: what the child left in the pipe fits, while a
// descendant that keeps writing cannot hold us up.
constexpr size_t kDrainLimitBytes = 4 * 1024 * 1024;

// Launch failures go to the standard error stream, the platform log of a process here.
void logLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool executableExists(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        logLine("LaunchProcess: no such executable: " + path);
        return false;
    }
    return true;
}

class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&_actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&_actions); }
    posix_spawn_file_actions_t* get() { return &_actions; }

  private:
    posix_spawn_file_actions_t _actions;
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&_attributes);
        // The child starts with default signal handling and nothing blocked, whatever the caller
        // ignores or blocks (a server typically ignores SIGPIPE).
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&_attributes, &all);
        ::posix_spawnattr_setsigmask(&_attributes, &none);
        ::posix_spawnattr_setflags(&_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&_attributes); }
    posix_spawnattr_t* get() { return &_attributes; }

  private:
    posix_spawnattr_t _attributes;
};

// Starts the program; the standard output and error go to the given descriptors, or stay the
// caller's for -1. 0 with the pid, or the error number.
int spawn(const std::string& path, const std::vector<std::string>& arguments, int stdoutFd,
          int stderrFd, bool silenceOutput, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    FileActions actions;
    if (silenceOutput) {
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (stdoutFd >= 0) {
        ::posix_spawn_file_actions_adddup2(actions.get(), stdoutFd, STDOUT_FILENO);
    }
    if (stderrFd >= 0) {
        ::posix_spawn_file_actions_adddup2(actions.get(), stderrFd, STDERR_FILENO);
    }
    SpawnAttributes attributes;
    return ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
}

// Waits for the child without blocking; true once it has been reaped (or cannot be, because
// somebody else reaped it).
bool reapIfEnded(pid_t pid, int& status, bool& statusKnown) {
    for (;;) {
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            statusKnown = true;
            return true;
        }
        if (result == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        statusKnown = false;
        return true;
    }
}

void reapBlocking(pid_t pid, int& status, bool& statusKnown) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            statusKnown = true;
            return;
        }
        if (errno != EINTR) {
            statusKnown = false;
            return;
        }
    }
}

// Asks the child to stop, kills it when it does not within the grace time, and reaps it.
void terminateAndReap(pid_t pid, int& status, bool& statusKnown) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < kTerminateGraceMs; waited += kPollIntervalMs) {
        if (reapIfEnded(pid, status, statusKnown)) {
            return;
        }
        ::usleep(kPollIntervalMs * 1000);
    }
    ::kill(pid, SIGKILL);
    reapBlocking(pid, status, statusKnown);
}

// A child that nobody waits for is reaped when it ends, so that it leaves no zombie behind.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        bool known = false;
        reapBlocking(pid, status, known);
    }).detach();
}

// Reads what is there; false once the pipe has reached its end or failed.
bool readAvailable(int fd, std::string& into) {
    char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        return false;
    }
}

// Reads whatever the pipe still holds without waiting for writers that outlive the child.
void drainWithoutWaiting(int fd, std::string& into) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const size_t start = into.size();
    for (;;) {
        const size_t before = into.size();
        if (!readAvailable(fd, into) || into.size() == before ||
            into.size() - start >= kDrainLimitBytes) {
            return;
        }
    }
}

class Pipe {
  public:
    Pipe() {
        if (::pipe2(_fds, O_CLOEXEC) != 0) {
            _fds[0] = _fds[1] = -1;
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    bool valid() const { return _fds[0] >= 0; }
    int readEnd() const { return _fds[0]; }
    int writeEnd() const { return _fds[1]; }
    void closeRead() { closeFd(_fds[0]); }
    void closeWrite() { closeFd(_fds[1]); }

  private:
    static void closeFd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int _fds[2];
};

bool isUtf8(const std::string& text) {
    try {
        boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::stop);
        return true;
    } catch (const boost::locale::conv::conversion_error&) {
        return false;
    }
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        return "task ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "task exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int LaunchProcess(const std::string& executablePath, const std::vector<std::string>& arguments,
                  std::string& output, bool) {
    if (!executableExists(executablePath)) {
        return -1;
    }
    Pipe out;
    Pipe err;
    if (!out.valid() || !err.valid()) {
        logLine(std::string("caught: cannot make pipes: ") + std::strerror(errno));
        return -1;
    }
    pid_t pid = 0;
    const int spawnError =
        spawn(executablePath, arguments, out.writeEnd(), err.writeEnd(), false, pid);
    out.closeWrite();
    err.closeWrite();
    if (spawnError != 0) {
        logLine("task was not launched... (" + std::string(std::strerror(spawnError)) + ")");
        return -1;
    }

    // Both pipes are read as data arrives, so a child never stalls on a full pipe; the child's end
    // is checked between reads, so descendants that keep a pipe open do not hold us up.
    std::string stdoutData;
    std::string stderrData;
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    bool statusKnown = false;
    bool reaped = false;
    while ((outOpen || errOpen) && stderrData.empty()) {
        pollfd fds[2] = {{out.readEnd(), POLLIN, 0}, {err.readEnd(), POLLIN, 0}};
        if (!outOpen) {
            fds[0].fd = -1;
        }
        if (!errOpen) {
            fds[1].fd = -1;
        }
        const int ready = ::poll(fds, 2, kPollIntervalMs);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            if (fds[0].revents) {
                outOpen = readAvailable(out.readEnd(), stdoutData);
            }
            if (fds[1].revents) {
                errOpen = readAvailable(err.readEnd(), stderrData);
            }
        }
        if (stderrData.empty() && reapIfEnded(pid, status, statusKnown)) {
            reaped = true;
            drainWithoutWaiting(out.readEnd(), stdoutData);
            drainWithoutWaiting(err.readEnd(), stderrData);
            break;
        }
    }

    if (!stderrData.empty()) {
        logLine("task error: " + stderrData);
        if (!reaped) {
            terminateAndReap(pid, status, statusKnown);
        }
        return -1;
    }
    if (!reaped) {
        reapBlocking(pid, status, statusKnown);
    }
    if (statusKnown && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        logLine("LaunchProcess: " + executablePath + ": " + describeStatus(status));
        return -1;
    }
    if (stdoutData.empty()) {
        return -1;
    }
    if (!isUtf8(stdoutData)) {
        logLine("LaunchProcess: " + executablePath + ": output is not UTF-8");
        output.clear();
        return -1;
    }
    output = std::move(stdoutData);
    return 0;
}

namespace {

// The routine shared by the asynchronous launch and ChildProcess: 0 with the pid, or -1.
int launchDetached(const std::string& executablePath, const std::vector<std::string>& arguments,
                   bool silenceOutput, pid_t& pid) {
    if (!executableExists(executablePath)) {
        return -1;
    }
    const int spawnError = spawn(executablePath, arguments, -1, -1, silenceOutput, pid);
    if (spawnError != 0) {
        logLine("task was not launched... (" + std::string(std::strerror(spawnError)) + ")");
        return -1;
    }
    return 0;
}

}  // namespace

int LaunchProcessAsync(const std::string& executablePath, const std::vector<std::string>& arguments,
                       bool silenceOutput, bool) {
    pid_t pid = 0;
    if (launchDetached(executablePath, arguments, silenceOutput, pid) != 0) {
        return -1;
    }
    reapInBackground(pid);
    return 0;
}

class ChildProcessImpl {
  public:
    explicit ChildProcessImpl(const std::string& path) : executablePath(path) {}

    std::string executablePath;
    pid_t processId = 0;
    bool reaped = false;
};

ChildProcess::ChildProcess(const std::string& executablePath)
    : _impl(new ChildProcessImpl(executablePath)) {}

ChildProcess::~ChildProcess() {
    if (_impl->processId != 0 && !_impl->reaped) {
        reapInBackground(_impl->processId);
    }
}

int ChildProcess::launch(const std::vector<std::string>& arguments) {
    if (_impl->processId != 0) {
        return -1;
    }
    pid_t pid = 0;
    if (launchDetached(_impl->executablePath, arguments, false, pid) != 0) {
        return -1;
    }
    _impl->processId = pid;
    return 0;
}

bool ChildProcess::getIsRunning() {
    if (_impl->processId == 0 || _impl->reaped) {
        return false;
    }
    int status = 0;
    bool known = false;
    _impl->reaped = reapIfEnded(_impl->processId, status, known);
    return !_impl->reaped;
}

pid_t ChildProcess::getProcessId() const {
    return _impl->processId;
}

}  // namespace ZT
