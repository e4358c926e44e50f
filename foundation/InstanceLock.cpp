/*
 * Keeps a root to one running process through an flock on a file, and lets another process find
 * out who holds it. take locks the file and then records the pid and start time; holder trusts
 * that record only while the file is locked and /proc confirms it. The start time is needed
 * because the kernel reuses pids.
 */
#include "foundation/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ZT {

namespace {

// Clock ticks after boot at which the process started; 0 for a process that is gone.
unsigned long long startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold anything: fields are counted from its closing parenthesis.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) {
        return 0;
    }
    // Skips the parenthesis and the space to reach field 3, the state. The loop consumes fields 3
    // to 21, which leaves field 22, the start time, next.
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    for (int index = 3; index < 22 && fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X")) {
            return 0;
        }
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

}  // namespace

int InstanceLock::take(const std::string& path, std::string& error, bool& heldElsewhere) {
    heldElsewhere = false;
    // Opened without O_TRUNC, so an attempt that fails to get the lock leaves the holder's record
    // intact.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere = errno == EWOULDBLOCK;
        error = "another Tarnby Service is running on this root (" + path + " is locked)";
        ::close(fd);
        return -1;
    }
    const pid_t pid = ::getpid();
    const std::string record = std::to_string(pid) + " " + std::to_string(startTimeOf(pid)) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        // The lock holds without its record; only a stop by pid cannot find this instance.
        error = "cannot record the holder in " + path + ": " + std::strerror(errno);
    }
    // The descriptor, not an empty `error`, tells success.
    return fd;
}

pid_t InstanceLock::holder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    // A shared lock is granted only when nobody holds the exclusive one, so success means there is
    // no holder.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        return 0;
    }
    char buffer[64] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    ::close(fd);
    long long pid = 0;
    unsigned long long start = 0;
    std::istringstream in(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
    if (!(in >> pid >> start) || pid <= 0 || start == 0 ||
        startTimeOf(static_cast<pid_t>(pid)) != start) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace ZT
