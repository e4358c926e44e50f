/*
 * Checks files and starts programs under another user's identity by forking, changing ids in the
 * child and reporting back through a pipe. CheckPaths and Launch both begin with lookUp, which
 * fills the Identity that become later applies in the child. Buffers, arguments and environment
 * are also prepared before the fork, so the child need not allocate. CheckPaths receives two
 * result bytes per path, while Launch takes silence as success and one byte as failure. When the
 * process already runs as the requested user, CheckPaths works without a fork and Launch keeps the
 * current environment.
 */
#include "service/resources/PeerProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/FdIo.h"

extern char** environ;

namespace ZT {

namespace {

constexpr size_t kUserRecordBufferSize = 16 * 1024;
constexpr int kMaxGroups = 256;
constexpr int kChildFailed = 127;

// Who to become, read before the fork: the child may only make system calls.
struct Identity {
    bool change = false;  // false: this process is the user already
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
};

bool lookUp(uid_t uid, Identity& identity) {
    identity.uid = uid;
    identity.change = uid != ::geteuid();
    // On this route the group, name and home fields stay at their defaults, so code that uses them
    // has to test change first.
    if (!identity.change) {
        return true;
    }
    if (::geteuid() != 0) {
        return false;
    }
    passwd record{};
    passwd* found = nullptr;
    std::vector<char> buffer(kUserRecordBufferSize);
    // An unknown uid can return 0 with found left null, so both are tested. The record's strings
    // point into buffer and are therefore copied into identity before this function returns.
    if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    identity.gid = found->pw_gid;
    identity.name = found->pw_name != nullptr ? found->pw_name : "";
    identity.home = found->pw_dir != nullptr ? found->pw_dir : "/";
    int count = kMaxGroups;
    identity.groups.resize(kMaxGroups);
    // count goes in as the room available and comes back as the number of groups. A user in more
    // than 256 groups makes the call fail, and the lookup with it, instead of going on with part
    // of the list.
    if (::getgrouplist(identity.name.c_str(), identity.gid, identity.groups.data(), &count) < 0) {
        return false;
    }
    identity.groups.resize(static_cast<size_t>(count));
    return true;
}

// In the child: the whole identity or nothing.
bool become(const Identity& identity) {
    if (!identity.change) {
        return true;
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. For root, setuid replaces the real, effective and saved ids together, so the child
    // cannot switch back.
    return ::setgroups(identity.groups.size(), identity.groups.data()) == 0 &&
           ::setgid(identity.gid) == 0 && ::setuid(identity.uid) == 0 && ::getuid() == identity.uid &&
           ::geteuid() == identity.uid;
}

// Returns the child's exit code, or -1 if a signal ended it or the wait failed. An interrupted
// wait is repeated, so the child is still reaped.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void check(const std::vector<const char*>& paths, bool writeAccess, char* results) {
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat info {};
        // Each path owns two neighbouring bytes, existence and then write access: path 1 uses
        // results[2] and results[3]. In the child, access works because become changed the real
        // uid too, which is the one it tests.
        results[2 * i] = ::stat(paths[i], &info) == 0 ? 1 : 0;
        results[2 * i + 1] =
            writeAccess && results[2 * i] != 0 && ::access(paths[i], W_OK) == 0 ? 1 : 0;
    }
}

}  // namespace

bool PeerProcess::CanActAs(uid_t uid) {
    return uid == ::geteuid() || ::geteuid() == 0;
}

bool PeerProcess::CheckPaths(uid_t uid, const std::vector<std::string>& paths, bool writeAccess,
                             std::vector<bool>& exists, std::vector<bool>& writable) {
    Identity identity;
    if (!lookUp(uid, identity)) {
        return false;
    }
    std::vector<const char*> raw;
    for (const std::string& path : paths) {
        raw.push_back(path.c_str());
    }
    // The extra byte keeps the buffer from being empty when there are no paths.
    std::vector<char> results(2 * paths.size() + 1, 0);
    if (!identity.change) {
        check(raw, writeAccess, results.data());
    } else {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return false;
        }
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (!become(identity)) {
                ::_exit(kChildFailed);
            }
            check(raw, writeAccess, results.data());
            ::_exit(WriteFully(pipeFds[1], results.data(), 2 * raw.size()) ? 0 : kChildFailed);
        }
        ::close(pipeFds[1]);
        // Read before waiting: a long list could fill the pipe, and a child blocked on writing
        // would never exit. The parent's write end is closed first, so a child that dies early
        // ends the read instead of hanging it.
        const bool read = ReadFully(pipeFds[0], results.data(), 2 * raw.size());
        ::close(pipeFds[0]);
        // waitFor stands first so that the child is reaped even when the read failed.
        if (waitFor(pid) != 0 || !read) {
            return false;
        }
    }
    // The caller's vectors are touched only from here on, after success is certain.
    exists.clear();
    writable.clear();
    for (size_t i = 0; i < paths.size(); ++i) {
        exists.push_back(results[2 * i] != 0);
        writable.push_back(results[2 * i + 1] != 0);
    }
    return true;
}

bool PeerProcess::Launch(uid_t uid, const std::string& program,
                         const std::vector<std::string>& arguments) {
    Identity identity;
    if (!lookUp(uid, identity)) {
        return false;
    }
    std::vector<std::string> argumentText;
    argumentText.push_back(program);
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside argumentText, so it must be complete before this
    // loop; a later insertion could move them.
    for (std::string& text : argumentText) {
        argv.push_back(&text[0]);
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentText;
    std::vector<char*> envp;
    char** environment = environ;
    if (identity.change) {
        // For uid 1000 this is /run/user/1000, and the bus address below becomes
        // unix:path=/run/user/1000/bus.
        const std::string runtime = "/run/user/" + std::to_string(identity.uid);
        environmentText = {"HOME=" + identity.home,
                           "USER=" + identity.name,
                           "LOGNAME=" + identity.name,
                           "PATH=/usr/local/bin:/usr/bin:/bin",
                           "XDG_RUNTIME_DIR=" + runtime,
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"};
        for (const char* passed : {"DISPLAY", "WAYLAND_DISPLAY", "LANG"}) {
            if (const char* value = std::getenv(passed)) {
                environmentText.push_back(std::string(passed) + "=" + value);
            }
        }
        for (std::string& text : environmentText) {
            envp.push_back(&text[0]);
        }
        envp.push_back(nullptr);
        environment = envp.data();
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    // Two forks: the program is nobody's child here and is reaped by the system when it ends.
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        // Covers the middle process and a failed second fork alike: -1 exits with kChildFailed,
        // which the parent sees as forked being false.
        if (grandchild != 0) {
            ::_exit(grandchild > 0 ? 0 : kChildFailed);
        }
        if (!become(identity)) {
            const char failed = 1;
            WriteFully(pipeFds[1], &failed, 1);
            ::_exit(kChildFailed);
        }
        // Nothing the service holds reaches the program, its output and log files least of
        // all: its standard streams are /dev/null, and every other descriptor (the error pipe
        // too) closes on exec.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The descriptor itself closes on exec, but the copies that dup2 makes do not inherit that
        // flag, so the three standard streams stay open in the program.
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(devNull, STDOUT_FILENO) < 0 ||
            ::dup2(devNull, STDERR_FILENO) < 0) {
            const char failed = 1;
            WriteFully(pipeFds[1], &failed, 1);
            ::_exit(kChildFailed);
        }
        ::execve(program.c_str(), argv.data(), environment);
        // A successful execve does not return, so reaching this line means that the program did
        // not start.
        const char failed = 1;
        WriteFully(pipeFds[1], &failed, 1);
        ::_exit(kChildFailed);
    }
    ::close(pipeFds[1]);
    // The middle process exits right after its fork, so this wait is short and does not last for
    // the program's run.
    const bool forked = waitFor(pid) == 0;
    // The pipe closes on exec (nothing read) or carries one byte when the start failed.
    char failed = 0;
    // Blocks until a byte arrives or the last write end closes, which is why the parent had to
    // close its own copy first.
    const bool startFailed = ReadFully(pipeFds[0], &failed, 1);
    ::close(pipeFds[0]);
    return forked && !startFailed;
}

}  // namespace ZT
