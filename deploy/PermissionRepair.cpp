/*
 * Resets the owner and mode of a folder, or of what lies below it, working on open descriptors
 * rather than on paths. RepairBelow opens the top folder and hands it to walk, which opens files
 * and subfolders relative to their parent, passes them to repair and recurses with the same
 * descriptor. RepairFolder sends a single folder through the same repair. One Outcome is passed by
 * reference through the recursion, so a failure is counted and the walk goes on.
 */
#include "deploy/PermissionRepair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log4cpp/Category.hh>

#include "foundation/Log4Cpp.h"

namespace ZT {

namespace {

log4cpp::Category& repairLog() {
    return log4cpp::Category::getInstance(ZTL::kLogCategory_ztdeploy_detail);
}

// Works from the mode found on the entry: 0600 has no group or other bits, so closed is 077 and
// 0644 & ~077 gives 0600, while 0640 becomes 0644. Setuid, setgid and sticky bits are in none of
// the constants, so they drop out.
unsigned wantedMode(const struct stat& status) {
    // An entry its owner keeps from everyone else (the service's database and keys) stays so.
    const unsigned closed = (status.st_mode & 077) == 0 ? 077 : 0;
    if (S_ISDIR(status.st_mode)) {
        return PermissionRepair::kFolderMode & ~closed;
    }
    return ((status.st_mode & S_IXUSR) != 0 ? PermissionRepair::kExecutableMode
                                            : PermissionRepair::kFileMode) &
           ~closed;
}

// Owner and mode of one opened entry; true when something changed.
bool repair(int fd, const struct stat& status, const std::string& path,
            PermissionRepair::Outcome& outcome) {
    bool changed = false;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (status.st_uid != uid || status.st_gid != gid) {
        if (::fchown(fd, uid, gid) != 0) {
            repairLog().error("Error setting owner on: '" + path + "'");
            ++outcome.failed;
            return false;
        }
        changed = true;
    }
    const unsigned mode = wantedMode(status);
    // The mask 07777 brings the setuid, setgid and sticky bits into the comparison, so an entry
    // that differs only in those is still reset.
    if ((status.st_mode & 07777) != mode) {
        if (::fchmod(fd, mode) != 0) {
            repairLog().error("Error setting permissions on: '" + path + "'");
            ++outcome.failed;
            return changed;
        }
        changed = true;
    }
    return changed;
}

void walk(int folder, const std::string& path, int depth, PermissionRepair::Outcome& outcome) {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and folder
    // stays open for fstatat and openat; the caller closes folder itself.
    const int listFd = ::dup(folder);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        ++outcome.failed;
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = path + "/" + name;
        struct stat status;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++outcome.failed;
            continue;
        }
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
            continue;  // links, sockets, pipes and devices stay as they are
        }
        // O_NONBLOCK keeps the open from hanging if a pipe has taken the name since fstatat; the
        // inode and device comparison below catches an entry that differs from the one examined.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                          (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
        const int fd = ::openat(folder, name.c_str(), flags);
        struct stat opened;
        if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != status.st_ino ||
            opened.st_dev != status.st_dev) {
            if (fd >= 0) {
                ::close(fd);
            }
            ++outcome.failed;
            continue;
        }
        // A file with a second name may be someone else's file linked in here, and another
        // user's entry is theirs: the repair would act on what it never meant to.
        if ((S_ISREG(opened.st_mode) && opened.st_nlink > 1) ||
            (opened.st_uid != 0 && opened.st_uid != ::geteuid())) {
            repairLog().warn("Left alone (another user's, or linked elsewhere): '" + child + "'");
            ::close(fd);
            continue;
        }
        if (repair(fd, opened, child, outcome)) {
            ++outcome.changed;
        }
        // Entries directly below the top folder are met at depth 1, so those at level 64 are still
        // repaired, but folders there are not entered.
        if (S_ISDIR(opened.st_mode) && depth < PermissionRepair::kMaxDepth) {
            walk(fd, child, depth + 1, outcome);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

int openFolder(const std::string& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

PermissionRepair::Outcome PermissionRepair::RepairBelow(const std::string& folder) {
    Outcome outcome;
    const int fd = openFolder(folder);
    if (fd < 0) {
        return outcome;
    }
    outcome.walked = true;
    walk(fd, folder, 1, outcome);
    ::close(fd);
    return outcome;
}

bool PermissionRepair::RepairFolder(const std::string& folder) {
    const int fd = openFolder(folder);
    if (fd < 0) {
        return false;
    }
    Outcome outcome;
    struct stat status;
    // repair answers whether something changed, which is no measure of success, so the comma drops
    // its answer and outcome.failed decides; a folder already in order gives true.
    const bool ok = ::fstat(fd, &status) == 0 && (repair(fd, status, folder, outcome), true) &&
                    outcome.failed == 0;
    ::close(fd);
    return ok;
}

}  // namespace ZT
