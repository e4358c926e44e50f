/*
 * Claims listening sockets that the process inherited, looked up by name. The first call turns the
 * LISTEN_ variables into a list of name and descriptor pairs kept for the life of the process, and
 * later calls only search that list. A match leaves the list before its descriptor is tested, and
 * a mutex guards both steps.
 */
#include "platform/launchd/ActivatedSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/StringUtils.h"

namespace ZT {

namespace {

// More than any job is handed; a larger count is not believed.
constexpr long kMaxActivatedFds = 64;

struct Handed {
    std::string name;
    int fd;
};

bool parseCount(const char* text, long& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *end == '\0';
}

std::vector<Handed> readEnvironment() {
    std::vector<Handed> handed;
    long pid = 0, count = 0;
    // The count is looked at only when LISTEN_PID is this process, so variables meant for another
    // process hand over nothing.
    const bool forUs = parseCount(std::getenv("LISTEN_PID"), pid) && pid == ::getpid() &&
                       parseCount(std::getenv("LISTEN_FDS"), count) && count > 0 &&
                       count <= kMaxActivatedFds;
    const char* names = std::getenv("LISTEN_FDNAMES");
    if (forUs && names != nullptr) {
        const std::vector<std::string> parts = StringSplit(names, ":");
        // Names pair with descriptors by position, the first with 3; a count of 3 with two names
        // yields descriptors 3 and 4 only.
        for (long i = 0; i < count && i < static_cast<long>(parts.size()); ++i) {
            handed.push_back({parts[static_cast<size_t>(i)], kFirstActivatedDescriptor + static_cast<int>(i)});
        }
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return handed;
}

bool isListeningUnixStream(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    int value = 0;
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
        return false;
    }
    // getsockopt overwrites length with the size it stored, so it is set again before the next
    // call.
    length = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
        return false;
    }
    length = sizeof(value);
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
}

}  // namespace

int TakeActivatedSocket(const std::string& name) {
    static std::mutex mutex;
    static bool read = false;
    static std::vector<Handed> handed;
    std::lock_guard<std::mutex> lock(mutex);
    if (!read) {
        handed = readEnvironment();
        read = true;
    }
    for (auto it = handed.begin(); it != handed.end(); ++it) {
        if (it->name != name) {
            continue;
        }
        const int fd = it->fd;
        // Erasing invalidates the iterator, hence the copy of fd above; a descriptor that fails
        // the test is not offered again.
        handed.erase(it);
        if (!isListeningUnixStream(fd)) {
            return -1;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    return -1;
}

}  // namespace ZT
