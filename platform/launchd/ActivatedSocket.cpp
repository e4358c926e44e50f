#include "platform/launchd/ActivatedSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ZT {

namespace {

constexpr int kMaxActivatedDescriptors = 64;

bool readNumber(const char* text, long& out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && out >= 0;
}

}  // namespace

int TakeActivatedSocket(const std::string& name) {
    long pid = 0;
    long count = 0;
    if (!readNumber(::getenv("LISTEN_PID"), pid) || pid != ::getpid() ||
        !readNumber(::getenv("LISTEN_FDS"), count) || count < 1 ||
        count > kMaxActivatedDescriptors) {
        return -1;
    }
    const char* names = ::getenv("LISTEN_FDNAMES");
    const std::string list = names != nullptr ? names : "";
    int fd = -1;
    size_t start = 0;
    for (long index = 0; index < count && start <= list.size(); ++index) {
        const size_t end = list.find(':', start);
        const std::string entry =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry == name) {
            fd = kFirstActivatedDescriptor + static_cast<int>(index);
            break;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return fd;
}

}  // namespace ZT
