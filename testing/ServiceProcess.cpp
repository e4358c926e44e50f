/*
 * Runs a service program as a separate process and lets a test wait for its exit, its socket or a
 * text in its log. start() sends both output streams to a file under the test root, so the child
 * cannot stall on a full pipe and output() can be read while it runs. _status stays -1 until
 * isRunning() has collected the ended child, and the waits poll through waitUntil().
 */
#include "testing/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/TestRoot.h"

namespace ZT {
namespace test {

namespace {

constexpr int kPollMilliseconds = 20;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool canConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

template <typename Condition>
bool waitUntil(int milliseconds, Condition condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the clock, so it runs at least once even with a time of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
    return true;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& program,
                               const std::vector<std::string>& arguments)
    : _program(program), _arguments(arguments) {}

ServiceProcess::~ServiceProcess() {
    if (_pid > 0 && _status < 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
}

bool ServiceProcess::start() {
    static int counter = 0;
    // The counter gives each start in this test process its own file, so a second service does not
    // overwrite the first one's output.
    _outputPath = TestRoot::path() + "/service-output-" + std::to_string(++counter) + ".txt";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(_program.c_str()));
    for (std::string& argument : _arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int out = ::open(_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        return false;
    }
    _pid = ::fork();
    if (_pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // The child starts with no signal blocked, as a launcher would start it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    _status = -1;
    // True only means that the fork worked: a program that cannot be executed shows up later as
    // exit status 127.
    return _pid > 0;
}

bool ServiceProcess::signal(int signalNumber) {
    return _pid > 0 && _status < 0 && ::kill(_pid, signalNumber) == 0;
}

bool ServiceProcess::isRunning() {
    if (_pid <= 0 || _status >= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137, while exit(3)
        // gives 3. Once this is set, signal() no longer uses the pid, which may belong to another
        // process by then.
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int ServiceProcess::waitForExit(int milliseconds) {
    // When the time runs out the child is left running and the result is -1.
    waitUntil(milliseconds, [this] { return !isRunning(); });
    return _status;
}

bool ServiceProcess::waitForSocket(const std::string& socketPath, int milliseconds) {
    bool connected = false;
    waitUntil(milliseconds, [&] {
        connected = canConnect(socketPath);
        // An ended child stops the wait early, as it can no longer open the socket.
        return connected || !isRunning();
    });
    return connected;
}

bool ServiceProcess::waitForLogLine(const std::string& text, int milliseconds) {
    // The whole log is read anew each time, so text written before the call also counts.
    return waitUntil(milliseconds, [&] { return serviceLog().find(text) != std::string::npos; });
}

std::string ServiceProcess::output() const {
    return readFile(_outputPath);
}

std::string ServiceProcess::serviceLogPath() {
    return TestRoot::path() + "/var/log/Veltro/veltro-service.log";
}

std::string ServiceProcess::serviceLog() {
    return readFile(serviceLogPath());
}

std::vector<std::string> ServiceProcess::linesContaining(const std::string& text,
                                                         const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace test
}  // namespace ZT
