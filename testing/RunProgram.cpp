/*
 * Starts a child with fork and execve, collects its output through pipes and turns its end into a
 * ProgramResult. start() sets up the descriptors; waitForOutput() and wait() both drive pump(),
 * which appends what is ready to _result, so text read while waiting for a prompt is still in the
 * final result. A descriptor of -1 is closed or unused, and _reaped records that waitpid has
 * collected the child.
 */
#include "testing/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace ZT {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 4096;
constexpr int kReapPollMilliseconds = 10;

// Whole milliseconds left, rounded down: 0.9 ms gives 0, which the callers take as expired.
// Negative values become 0 because poll() would wait without limit on them.
int remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Lays the changes over this process's environment. Entries split at the first equals sign, so
// "A=b=c" gives A the value "b=c", and "A=" sets an empty value. When two changes name one
// variable, the later wins.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const std::string& change : changes) {
        const size_t equals = change.find('=');
        if (equals == std::string::npos) {
            variables.erase(change);
        } else {
            variables[change.substr(0, equals)] = change.substr(equals + 1);
        }
    }
    std::vector<std::string> out;
    for (const auto& variable : variables) {
        out.push_back(variable.first + "=" + variable.second);
    }
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProgram::ChildProgram(std::vector<std::string> arguments, Options options)
    : _arguments(std::move(arguments)), _options(std::move(options)) {}

ChildProgram::~ChildProgram() {
    if (_pid > 0 && !_reaped) {
        ::kill(_pid, SIGKILL);
        reap(true);
    }
    closeFd(_out);
    closeFd(_err);
    closeFd(_in);
    closeFd(_terminal);
}

bool ChildProgram::start() {
    if (_arguments.empty()) {
        return false;
    }
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return false;
    }
    int replica = -1;
    if (_options.terminal) {
        _terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_terminal < 0 || ::grantpt(_terminal) != 0 || ::unlockpt(_terminal) != 0) {
            return false;
        }
        const char* name = ::ptsname(_terminal);
        // The replica can be opened only after grantpt and unlockpt. O_NOCTTY keeps the test
        // process from taking the terminal as its own.
        replica = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (replica < 0) {
            return false;
        }
    } else if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        return false;
    }

    // Everything the child needs, made before the fork.
    const std::vector<std::string> environment = childEnvironment(_options.environment);
    std::vector<char*> argv, envp;
    for (std::string& argument : _arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    const char* folder =
        _options.workingDirectory.empty() ? nullptr : _options.workingDirectory.c_str();
    const int input = _options.terminal ? replica : inPipe[0];

    _pid = ::fork();
    if (_pid == 0) {
        // Only a session leader can take a controlling terminal, so setsid comes before TIOCSCTTY.
        // The dup2 copies lose the close-on-exec flag and survive the exec, while the originals
        // close by themselves.
        if (_options.terminal) {
            ::setsid();
            ::ioctl(replica, TIOCSCTTY, 0);
        }
        ::dup2(input, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Status 126 means the folder could not be entered, 127 that the exec failed; start()
        // still returns true for both. A relative program path is looked up from the new folder.
        if (folder != nullptr && ::chdir(folder) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (replica >= 0) {
        ::close(replica);
    }
    if (inPipe[0] >= 0) {
        ::close(inPipe[0]);
    }
    // The parent's write ends are closed by now, so reads here reach end of file once the child's
    // side closes. Storing them before the fork check lets the destructor close them after a
    // failed fork.
    _out = outPipe[0];
    _err = errPipe[0];
    _in = inPipe[1];
    if (_pid < 0) {
        return false;
    }
    // Closing the pipe gives the child end of file after the input. With a terminal _in is -1, so
    // Options::input is not sent and the test calls writeInput() itself.
    if (_in >= 0) {
        writeInput(_options.input);
        closeFd(_in);
    }
    return true;
}

bool ChildProgram::writeInput(const std::string& text) {
    const int fd = _terminal >= 0 ? _terminal : _in;
    size_t written = 0;
    while (fd >= 0 && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return fd >= 0;
}

bool ChildProgram::signal(int signalNumber) {
    return _pid > 0 && !_reaped && ::kill(_pid, signalNumber) == 0;
}

bool ChildProgram::pump(int milliseconds) {
    pollfd fds[3];
    int count = 0;
    for (int fd : {_out, _err}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    // The terminal's output (its echo) is read and dropped, so that the child never blocks.
    if (_terminal >= 0) {
        fds[count++] = {_terminal, POLLIN, 0};
    }
    // A timeout or an interrupted poll also counts as still open, so callers must watch their own
    // deadline.
    if (::poll(fds, count, milliseconds) <= 0) {
        return true;
    }
    char buffer[kReadChunk];
    for (int i = 0; i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // One read takes at most 4096 bytes, so longer output needs several calls. A hang-up is
        // read too, since data may still be waiting in the pipe.
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (fds[i].fd == _terminal) {
            continue;
        }
        int& fd = fds[i].fd == _out ? _out : _err;
        std::string& sink = fds[i].fd == _out ? _result.out : _result.err;
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            closeFd(fd);
        }
    }
    return _out >= 0 || _err >= 0;
}

bool ChildProgram::waitForOutput(const std::string& text, int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (_result.out.find(text) == std::string::npos &&
           _result.err.find(text) == std::string::npos) {
        // The pump that returns false may have read the text in that same call, so the output is
        // searched once more.
        if (remaining(deadline) == 0 || !pump(remaining(deadline))) {
            return _result.out.find(text) != std::string::npos ||
                   _result.err.find(text) != std::string::npos;
        }
    }
    return true;
}

void ChildProgram::reap(bool block) {
    if (_pid <= 0 || _reaped) {
        return;
    }
    int status = 0;
    const pid_t done = ::waitpid(_pid, &status, block ? 0 : WNOHANG);
    if (done != _pid) {
        return;
    }
    // Once collected, the pid may go to another process, so signal() and the destructor test this
    // flag first.
    _reaped = true;
    if (WIFEXITED(status)) {
        _result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        _result.signal = WTERMSIG(status);
    }
}

ProgramResult ChildProgram::wait(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (remaining(deadline) > 0 && pump(remaining(deadline))) {
    }
    // Closed pipes do not prove that the child has ended, so its exit is polled for separately.
    // With both closed pump() returns at once, and the sleep sets the pace.
    while (!_reaped && remaining(deadline) > 0) {
        reap(false);
        if (!_reaped) {
            pump(kReapPollMilliseconds);
            if (_out < 0 && _err < 0) {
                ::usleep(kReapPollMilliseconds * 1000);
            }
        }
    }
    // Output read before the kill stays in the result, next to timedOut.
    if (!_reaped) {
        _result.timedOut = true;
        ::kill(_pid, SIGKILL);
        reap(true);
    }
    return _result;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const ChildProgram::Options& options, int timeoutMilliseconds) {
    ChildProgram child(arguments, options);
    if (!child.start()) {
        ProgramResult failed;
        failed.err = "could not start " + (arguments.empty() ? std::string() : arguments[0]);
        return failed;
    }
    return child.wait(timeoutMilliseconds);
}

}  // namespace test
}  // namespace ZT
