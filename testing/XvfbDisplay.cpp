#include "testing/XvfbDisplay.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// The desktop toolkit keeps per-process caches (types, fonts, theme, the display connection) for
// the life of the process; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3\n"
           "leak:libgdk-3\n"
           "leak:libglib-2.0\n"
           "leak:libgobject-2.0\n"
           "leak:libgio-2.0\n"
           "leak:libfontconfig\n"
           "leak:libpango\n"
           "leak:libcairo\n"
           "leak:libX11\n"
           "leak:libxkbcommon\n"
           "leak:libatk\n"
           "leak:libatk-bridge\n"
           "leak:libdbus\n"
           "leak:libepoxy\n"
           "leak:libwebkit2gtk-4.1\n"
           "leak:libjavascriptcoregtk-4.1\n"
           "leak:libsoup-3.0\n";
}

namespace ZT {
namespace test {

namespace {

bool findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

XvfbDisplay::~XvfbDisplay() {
    stop();
}

std::string XvfbDisplay::start(int width, int height) {
    if (_pid > 0) {
        return std::string();
    }
    if (!findInPath("Xvfb")) {
        return "Xvfb is not installed: the desktop tests need it (scripts/setup-deps.sh installs "
               "the xvfb package)";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return "no pipe for Xvfb's display number";
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    // The server ends with the test process (with the thread that starts it, strictly), even one
    // that crashes or is killed: a server left behind would keep the test's output pipe open and
    // hold its memory. It gets no output
    // descriptor of the test for the same reason; only the write end of the pipe goes to it, as
    // the descriptor -displayfd names. Between fork and exec only async-signal-safe calls.
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent || devNull == -1 || dup2(devNull, 0) == -1 ||
            dup2(devNull, 1) == -1 || dup2(devNull, 2) == -1 ||
            (fds[1] == 3 ? fcntl(3, F_SETFD, 0) : dup2(fds[1], 3)) == -1) {
            _exit(127);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    if (devNull != -1) {
        close(devNull);
    }
    close(fds[1]);
    if (pid == -1) {
        close(fds[0]);
        return "Xvfb could not be started";
    }
    _pid = pid;

    std::string number;
    bool ended = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMilliseconds);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting = {fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char c;
        if (read(fds[0], &c, 1) != 1) {
            ended = true;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        stop();
        if (ended) {
            return "Xvfb ended without reporting a display";
        }
        return "Xvfb did not report a display within " + std::to_string(kStartTimeoutMilliseconds) +
               " ms";
    }
    number.pop_back();
    _name = ":" + number;
    setenv("DISPLAY", _name.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // No session bus here: keep the toolkit's settings in memory and leave the accessibility bus
    // alone, instead of spawning helpers from a threaded test process on every dialog.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return std::string();
}

void XvfbDisplay::stop() {
    if (_pid <= 0) {
        return;
    }
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
}

bool XvfbDisplay::pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    return true;
}

void XvfbDisplay::pumpPending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void WriteLeakSuppressions(const std::string& path) {
    const std::string temporary = path + "." + std::to_string(::getpid());
    std::ofstream(temporary) << __lsan_default_suppressions();
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace test
}  // namespace ZT
