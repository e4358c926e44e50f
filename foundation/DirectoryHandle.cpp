/*
 * Holds one folder descriptor and runs file operations relative to it. open gets the descriptor
 * from openat2 or, where that is unavailable, from openByComponents; openFolder derives a further
 * handle from one already held. Operations that take a name pass it through refuseName first, so a
 * bad name fails with EINVAL before any system call. The descriptor belongs to exactly one handle
 * and moves with it. An empty handle holds -1, which is not AT_FDCWD, so its calls fail with EBADF
 * instead of working in the current directory.
 */
#include "foundation/DirectoryHandle.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace ZT {

namespace {

// O_DIRECTORY refuses anything but a folder, O_NOFOLLOW refuses a link as the last component, and
// O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Tries of a fresh name before createUniqueFile gives up.
constexpr int kUniqueNameTries = 64;
constexpr int kUniqueSuffixLength = 6;

int openat2NoLinks(const std::string& path) {
#ifdef SYS_openat2
    // The braces also zero the mode, which the kernel requires to be 0 when no file is created.
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how)));
#else
    (void)path;
    // Makes open fall back to openByComponents when the build has no such call number.
    errno = ENOSYS;
    return -1;
#endif
}

// The older kernels' way: from "/" down, one component at a time, none of them a link.
int openByComponents(const std::string& path) {
    int current = ::open("/", kFolderFlags);
    size_t start = 1;
    // For "/a//b/" the components are "a", "" and "b", so current goes from "/" to "/a" to "/a/b".
    // The path "/" alone never enters the loop.
    while (current >= 0 && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        // Going up would leave the chain of folders opened so far, so ".." is refused rather than
        // resolved.
        if (component == "..") {
            ::close(current);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(current, component.c_str(), kFolderFlags);
        // close may overwrite errno, and the caller needs the value that openat left.
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    return current;
}

// True means refused, with errno already set, so a caller can return its failure value at once.
bool refuseName(const std::string& name) {
    if (DirectoryHandle::isPlainName(name)) {
        return false;
    }
    errno = EINVAL;
    return true;
}

}  // namespace

DirectoryHandle::~DirectoryHandle() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

// Leaves -1 in the source, so that only one of the two handles closes the descriptor.
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : _fd(std::exchange(other._fd, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

DirectoryHandle DirectoryHandle::open(const std::string& path) {
    // A relative path would depend on the current directory, and openByComponents takes the first
    // character to be the "/".
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return DirectoryHandle();
    }
    int fd = openat2NoLinks(path);
    // ENOSYS: no openat2; E2BIG/EINVAL: a kernel that knows it but not these resolve flags.
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG || errno == EINVAL)) {
        fd = openByComponents(path);
    }
    return DirectoryHandle(fd);
}

DirectoryHandle DirectoryHandle::openFolder(const std::string& name) const {
    if (refuseName(name)) {
        return DirectoryHandle();
    }
    return DirectoryHandle(::openat(_fd, name.c_str(), kFolderFlags));
}

bool DirectoryHandle::status(struct stat& info) const {
    return ::fstat(_fd, &info) == 0;
}

bool DirectoryHandle::entryStatus(const std::string& name, struct stat& info) const {
    return !refuseName(name) && ::fstatat(_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int DirectoryHandle::openFile(const std::string& name, int flags) const {
    if (refuseName(name)) {
        return -1;
    }
    return ::openat(_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

int DirectoryHandle::createFile(const std::string& name, mode_t mode) const {
    if (refuseName(name)) {
        return -1;
    }
    return ::openat(_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
}

int DirectoryHandle::createUniqueFile(const std::string& prefix, mode_t mode,
                                      std::string& name) const {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name already taken leads to another try with a new suffix; any other error ends the
    // loop, with errno from createFile.
    for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
        unsigned char random[kUniqueSuffixLength];
        if (RAND_bytes(random, sizeof(random)) != 1) {
            errno = EIO;
            return -1;
        }
        std::string candidate = prefix;
        for (unsigned char byte : random) {
            // The size less one leaves out the terminating NUL, giving 62 letters: byte 63 maps to
            // index 1, "b".
            candidate.push_back(kLetters[byte % (sizeof(kLetters) - 1)]);
        }
        const int fd = createFile(candidate, mode);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool DirectoryHandle::makeFolder(const std::string& name, mode_t mode) const {
    return !refuseName(name) && ::mkdirat(_fd, name.c_str(), mode) == 0;
}

bool DirectoryHandle::rename(const std::string& from, const std::string& to, bool replace) const {
    return moveTo(from, *this, to, replace);
}

bool DirectoryHandle::moveTo(const std::string& from, const DirectoryHandle& target,
                             const std::string& to, bool replace) const {
    if (refuseName(from) || refuseName(to)) {
        return false;
    }
    // With RENAME_NOREPLACE the kernel checks and renames in one step, so nothing can appear at
    // `to` in between.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    return ::renameat2(_fd, from.c_str(), target._fd, to.c_str(), flags) == 0;
}

bool DirectoryHandle::changeOwner(const std::string& name, uid_t owner, gid_t group) const {
    return !refuseName(name) &&
           ::fchownat(_fd, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DirectoryHandle::changeMode(const std::string& name, mode_t mode) const {
    if (refuseName(name)) {
        return false;
    }
    // Through a descriptor of the entry itself: a link's mode cannot be set, so a link fails.
    const int fd = ::openat(_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool changed = false;
    // A failed fstat leaves `changed` false and its errno in place for the return below.
    if (::fstat(fd, &info) != 0) {
    } else if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
    } else {
        // fchmod refuses an O_PATH descriptor; its /proc name reaches the same inode.
        char procPath[64];
        // Descriptor 7 gives "/proc/self/fd/7". chmod follows that to the inode already held, so
        // renaming the entry meanwhile does not redirect the change.
        std::snprintf(procPath, sizeof(procPath), "/proc/self/fd/%d", fd);
        changed = ::chmod(procPath, mode) == 0;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return changed;
}

bool DirectoryHandle::remove(const std::string& name) const {
    return !refuseName(name) && ::unlinkat(_fd, name.c_str(), 0) == 0;
}

bool DirectoryHandle::removeFolder(const std::string& name) const {
    return !refuseName(name) && ::unlinkat(_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// The NUL test matters because c_str() ends there: "a\0b" would otherwise reach the kernel as "a".
bool DirectoryHandle::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace ZT
