// The file actions that root takes on paths it was told about: every folder below the root folder
// is entered without following a link, so a link planted in a path cannot turn a delete or a write
// towards another place.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/FdIo.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "model/UniqueFd.h"

namespace ZTL {
namespace FileUtils {
namespace {

// Each folder level of a tree being deleted holds one descriptor open.
constexpr int kMaxDeleteDepth = 256;
constexpr int kTempNameAttempts = 64;

enum class Kind { unknown, folder, other };

// The folder the walk starts from: the root folder when the path lies below it (links above it
// are the machine's own), else "/". `consumed` is the number of path components it stands for.
UniqueFd openStart(const std::vector<std::string>& parts, size_t& consumed) {
    consumed = 0;
    const std::string root = ZT::PlatformLocations::getRootPrefix();
    std::vector<std::string> rootParts;
    if (!root.empty() && SplitAbsolutePath(root, rootParts)) {
        const size_t common = std::min(rootParts.size(), parts.size());
        if (std::equal(parts.begin(), parts.begin() + common, rootParts.begin())) {
            if (parts.size() <= rootParts.size()) {
                // The root folder or a folder above it: consumed == parts.size() refuses it.
                consumed = parts.size();
                return UniqueFd();
            }
            consumed = rootParts.size();
            return UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
    }
    return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Says ELOOP for a component that is a link; open reports those as ENOTDIR.
void explainNotDirectory(int folder, const std::string& name) {
    struct stat st;
    if (errno == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        errno = ELOOP;
    }
}

UniqueFd openBeneath(int start, const std::string& relative) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, start, relative.c_str(), &how, sizeof how)));
}

// Opens the folders parts[from, to) one by one below `start`, making missing ones when asked.
UniqueFd walkFolders(int start, const std::vector<std::string>& parts, size_t from, size_t to,
                     bool create, mode_t mode) {
    UniqueFd folder(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    for (size_t i = from; i < to && folder.valid(); ++i) {
        const char* name = parts[i].c_str();
        int next = ::openat(folder.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(folder.get(), name, mode) != 0 && errno != EEXIST) {
                return UniqueFd();
            }
            next = ::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The creation mask must not narrow what the caller asked for.
            if (next >= 0) {
                ::fchmod(next, mode);
            }
        }
        if (next < 0) {
            explainNotDirectory(folder.get(), parts[i]);
            return UniqueFd();
        }
        folder.reset(next);
    }
    return folder;
}

// The folder that holds the last component of an absolute path, entered without links.
UniqueFd openParent(const std::string& path, std::string& name, bool create = false,
                    mode_t mode = 0755) {
    std::vector<std::string> parts;
    if (!SplitAbsolutePath(path, parts)) {
        errno = EINVAL;
        return UniqueFd();
    }
    size_t consumed = 0;
    UniqueFd start = openStart(parts, consumed);
    if (consumed >= parts.size()) {
        errno = EINVAL;  // never the root folder itself
        return UniqueFd();
    }
    if (!start.valid()) {
        return start;
    }
    name = parts.back();
    const size_t to = parts.size() - 1;
    if (consumed == to) {
        return start;
    }
    if (!create) {
        std::string relative;
        for (size_t i = consumed; i < to; ++i) {
            relative += (relative.empty() ? "" : "/") + parts[i];
        }
        UniqueFd folder = openBeneath(start.get(), relative);
        // Kernels before 5.6, and sandboxes that filter the call, walk by hand.
        if (folder.valid() ||
            (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)) {
            return folder;
        }
    }
    return walkFolders(start.get(), parts, consumed, to, create, mode);
}

int removeEntry(int folder, const char* name, Kind kind, int depth) {
    if (kind == Kind::unknown) {
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        kind = S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
    }
    if (kind == Kind::other) {
        if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) {
            return 0;
        }
        if (errno != EISDIR) {
            return errno;
        }
        // Turned into a folder since it was listed.
    }
    if (depth >= kMaxDeleteDepth) {
        return ELOOP;
    }
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return 0;
        }
        // Replaced by a link or a file since it was listed: that goes, not what it points to.
        if (errno == ENOTDIR || errno == ELOOP) {
            return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
        }
        return errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int first = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) {
            continue;
        }
        const Kind childKind = entry->d_type == DT_DIR       ? Kind::folder
                               : entry->d_type == DT_UNKNOWN ? Kind::unknown
                                                             : Kind::other;
        const int result = removeEntry(fd, child, childKind, depth + 1);
        if (result != 0 && first == 0) {
            first = result;
        }
    }
    ::closedir(dir);
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) {
        first = errno;
    }
    return first;
}

std::string tempName(const std::string& name) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix(8, 'x');
    for (char& c : suffix) {
        c = kLetters[random() % (sizeof kLetters - 1)];
    }
    return "." + name.substr(0, 64) + ".tmp" + suffix;
}

}  // namespace

bool SplitAbsolutePath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part == "." || part == "..") {
            return false;
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return true;
}

int DeleteNoFollow(const std::string& path) {
    std::string name;
    UniqueFd parent = openParent(path, name);
    if (!parent.valid()) {
        // Nothing can be at a path whose folders are missing.
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    }
    return removeEntry(parent.get(), name.c_str(), Kind::unknown, 0);
}

int MakedirsNoFollow(const std::string& path, unsigned mode) {
    std::string name;
    UniqueFd parent = openParent(path, name, true, mode);
    if (!parent.valid()) {
        return errno;
    }
    std::vector<std::string> last{name};
    return walkFolders(parent.get(), last, 0, 1, true, mode).valid() ? 0 : errno;
}

int OpenNoFollow(const std::string& path, int flags, unsigned mode) {
    std::string name;
    UniqueFd parent = openParent(path, name);
    if (!parent.valid()) {
        return -1;
    }
    return ::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int ReplaceFileNoFollow(const std::string& path, const std::string& content, unsigned mode) {
    std::string name;
    UniqueFd parent = openParent(path, name);
    if (!parent.valid()) {
        return errno;
    }
    std::string temp;
    UniqueFd out;
    for (int attempt = 0; attempt < kTempNameAttempts && !out.valid(); ++attempt) {
        temp = tempName(name);
        out.reset(::openat(parent.get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid() && errno != EEXIST) {
            return errno;
        }
    }
    if (!out.valid()) {
        return EEXIST;
    }
    int error = 0;
    if (!ZT::WriteFully(out.get(), content) || ::fchmod(out.get(), mode) != 0 ||
        ::fsync(out.get()) != 0 || !out.close() ||
        ::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0) {
        error = errno != 0 ? errno : EIO;
        ::unlinkat(parent.get(), temp.c_str(), 0);
        return error;
    }
    // The rename itself reaches the disk with the folder.
    UniqueFd folder(::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
    return 0;
}

}  // namespace FileUtils
}  // namespace ZTL
