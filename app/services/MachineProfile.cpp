/*
 * Writes an XML description of the machine into a file, taken from an external profiler or,
 * failing that, put together here. write() opens the file once and lends the descriptor to
 * runInto(), whose child process writes to it directly. If no program is found or the run fails,
 * the same descriptor is emptied and receives fallbackReport(), which gathers its values through
 * the small file readers above it. Nothing is kept between calls.
 */
#include "app/services/MachineProfile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/OSUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"

// POSIX leaves this declaration to the program. It is passed on so that the profiler inherits this
// process's environment.
extern char** environ;

namespace ZT {

namespace {

// The end of a run, or of its time limit, may be noticed late by about this much.
constexpr std::chrono::milliseconds kWaitPoll{20};
constexpr const char* kOsRelease = "/etc/os-release";

// An empty result means not found. A name with a slash is checked as it stands, while "lshw" is
// tried as /usr/bin/lshw, then /usr/sbin/lshw and so on. PATH is not consulted.
std::string findProfiler(const std::string& profiler) {
    if (profiler.find('/') != std::string::npos) {
        return ::access(profiler.c_str(), X_OK) == 0 ? profiler : std::string();
    }
    for (const char* folder : MachineProfile::kProfilerFolders) {
        const std::string candidate = std::string(folder) + "/" + profiler;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// Runs the program with its standard output on `fd`; true when it exited with status 0 in time.
bool runInto(const std::string& program, int fd, std::chrono::milliseconds timeLimit) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so the child keeps the file as its standard
    // output even though `fd` itself closes on exec.
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // `argv` points into these strings, so they must stay alive and unchanged until the spawn has
    // returned.
    std::vector<std::string> args = {program, "-xml", "-sanitize"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child is still running, which leaves the loop free to watch
        // the deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        // Tested after the wait, so a child that has already finished is judged by its status even
        // when the limit has passed.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, so no zombie remains, and it makes sure
            // the child has stopped writing before the caller truncates the file.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
}

// The value after the first separator of the first line that starts with the key.
std::string valueOf(const std::string& file, const std::string& key, char separator) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        const size_t at = line.find(separator);
        if (at == std::string::npos) {
            continue;
        }
        std::string value = line.substr(at + 1);
        // For the key "model name" and ':' a line "model name : Foo 2" leaves " Foo 2", which is
        // trimmed to "Foo 2". A value of only blanks or quotes becomes empty.
        const size_t first = value.find_first_not_of(" \t\"");
        const size_t last = value.find_last_not_of(" \t\"");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return std::string();
}

// A file that cannot be opened gives 0. Lines "processor : 0" and "processor : 1" give 2.
int countLines(const std::string& file, const std::string& prefix) {
    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::string MachineProfile::fallbackReport() {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<machine>\n";
    struct utsname names {};
    // If uname fails the element is left out, and the rest of the report is still made.
    if (::uname(&names) == 0) {
        xml << "  <kernel sysname=\"" << EscapeXml(names.sysname) << "\" release=\""
            << EscapeXml(names.release) << "\" version=\"" << EscapeXml(names.version)
            << "\" machine=\"" << EscapeXml(names.machine) << "\"/>\n";
    }
    xml << "  <os name=\"" << EscapeXml(OSUtils::ReadOsReleaseValue(kOsRelease, "PRETTY_NAME"))
        << "\" id=\"" << EscapeXml(OSUtils::ReadOsReleaseValue(kOsRelease, "ID")) << "\" version=\""
        << EscapeXml(OSUtils::ReadOsReleaseValue(kOsRelease, "VERSION_ID")) << "\"/>\n";
    xml << "  <cpu model=\"" << EscapeXml(valueOf("/proc/cpuinfo", "model name", ':'))
        << "\" count=\"" << countLines("/proc/cpuinfo", "processor") << "\"/>\n";
    const uint64_t memory = SystemInfo::PhysicalMemoryBytes();
    // The count is in bytes, so 8589934592 is written as "8388608 kB". An unknown size, 0, becomes
    // an empty attribute.
    xml << "  <memory total=\"" << (memory > 0 ? std::to_string(memory / 1024) + " kB" : "")
        << "\"/>\n";
    xml << "</machine>\n";
    return xml.str();
}

bool MachineProfile::write(const std::string& path, const std::string& profiler,
                           std::chrono::milliseconds timeLimit) {
    // Opened before the profiler is looked for, so a path that cannot be opened fails without
    // running anything.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::string program = findProfiler(profiler);
    bool written = !program.empty() && runInto(program, fd, timeLimit);
    if (!written) {
        // Whatever a failed run left is dropped for our own report.
        const std::string report = fallbackReport();
        // The child shared this descriptor's file offset, so both steps are needed. After 500
        // bytes of failed output, truncating alone would leave the report starting at offset 500
        // behind a gap of zero bytes.
        written = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        size_t done = 0;
        while (written && done < report.size()) {
            const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A write may take only part of the data: if 512 of 700 bytes go out, the next round
            // writes the other 188. An error or a count of 0 ends the loop as a failure.
            written = n > 0;
            done += written ? static_cast<size_t>(n) : 0;
        }
    }
    // close() stands first so that it runs after a failed write too. Its own error counts, since a
    // delayed write error can surface there.
    return ::close(fd) == 0 && written;
}

}  // namespace ZT
