/*
 * Provides path-text helpers and POSIX file operations such as copying, moving, deleting, reading
 * and hashing. Copy prepares the parent folder and hands over to copyTree, which calls itself for
 * folder entries and passes files and links to their own helpers. Move renames where it can and
 * otherwise copies and then deletes. The copy helpers report failure as false and leave the cause
 * in errno, so calls placed between a failure and its report must preserve errno.
 */
#include "model/FileUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <boost/filesystem.hpp>

#include "foundation/Hex.h"
#include "foundation/PlatformLocations.h"
#include "model/UniqueFd.h"
#include "model/Utils.h"

namespace ZTL {

const char* const kPathSeparator = "/";
const char* const kVolumesPrefix = "/Volumes/";

namespace FileUtils {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr size_t kTempNameStemLength = 30;
// mkdtemp needs the template to end in six X characters, which it replaces.
constexpr const char* kTempNameSuffix = "-tmpXXXXXXXXX";
constexpr int kMaxIncrementedCandidates = 131071;
constexpr size_t kHashBlockBytes = 4096;
constexpr size_t kCopyBlockBytes = 64 * 1024;
// Extended attributes larger than this are not carried over by Copy.
constexpr size_t kMaxAttributeBytes = 64 * 1024;

// lstat looks at the link itself, so a link whose target is gone still counts as existing.
bool lexists(const std::string& path, struct stat* st = nullptr) {
    struct stat local;
    return ::lstat(path.c_str(), st ? st : &local) == 0;
}

using Fd = UniqueFd;

void copyAttributes(int from, int to) {
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize <= 0) {
        return;
    }
    std::string names(static_cast<size_t>(listSize), '\0');
    const ssize_t got = ::flistxattr(from, &names[0], names.size());
    if (got <= 0) {
        return;
    }
    names.resize(static_cast<size_t>(got));
    std::string value(kMaxAttributeBytes, '\0');
    // The names lie one after another, each closed by a zero: after "user.a" at 0 the next one
    // starts at 7.
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        const ssize_t size = ::fgetxattr(from, name, &value[0], value.size());
        if (size >= 0) {
            // Attributes the destination's file system or our rights refuse are left behind.
            ::fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0);
        }
    }
}

// Owner, mode and times of the source, as far as our rights allow the owner.
void copyMetadata(int fd, const struct stat& st) {
    // The owner is set before the mode, because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give files away; the copy then belongs to us.
    }
    ::fchmod(fd, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

// Removes whatever is at the destination unless it is a folder, so nothing is written through
// a link or into a file that other links share.
bool clearDestination(const std::string& destination, bool keepFolder) {
    struct stat st;
    if (!lexists(destination, &st)) {
        return true;
    }
    if (keepFolder && S_ISDIR(st.st_mode)) {
        return true;
    }
    // A folder in the way of a file or link is refused with EISDIR rather than removed with its
    // contents.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(destination.c_str()) == 0;
}

bool copyFile(const std::string& source, const std::string& destination, const struct stat& st) {
    Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The source is opened first, so one that cannot be opened does not cost the existing
    // destination.
    if (!in.valid() || !clearDestination(destination, false)) {
        return false;
    }
    // O_EXCL makes the open fail if something has appeared at the path since it was cleared. Mode
    // 0600 keeps the data to the owner until copyMetadata sets the final mode.
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[kCopyBlockBytes]);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.get(), kCopyBlockBytes);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take fewer bytes than asked: after 40000 of 65536 the next round starts at
        // 40000 with 25536 left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out.get(), buffer.get() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
    // Attributes go before the metadata, as a read-only mode could make the system refuse them.
    copyAttributes(in.get(), out.get());
    copyMetadata(out.get(), st);
    // A delayed write error may surface at close, so its result decides whether the copy
    // succeeded.
    return out.close();
}

// Copies the link's text, not what it points to, so a relative target is then resolved from the
// new place.
bool copyLink(const std::string& source, const std::string& destination) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(source.c_str(), &target[0], target.size());
    // readlink cuts a long target without telling, so a result that fills the buffer is treated as
    // failure.
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        return false;
    }
    target.resize(static_cast<size_t>(length));
    return clearDestination(destination, false) &&
           ::symlink(target.c_str(), destination.c_str()) == 0;
}

// lstat keeps links as links, so the walk is not led out of the tree or around a loop by them.
// Entries merge into an existing folder, and the first failure stops the walk, leaving in place
// what was already copied.
bool copyTree(const std::string& source, const std::string& destination) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return copyLink(source, destination);
    }
    if (S_ISREG(st.st_mode)) {
        return copyFile(source, destination, st);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTSUP;  // devices, sockets and pipes are not copied
        return false;
    }
    if (!clearDestination(destination, true)) {
        return false;
    }
    // Mode 0700 lets the entries be written even when the source folder is read-only, such as
    // 0555; the real mode follows at the end.
    if (::mkdir(destination.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    DIR* dir = ::opendir(source.c_str());
    if (!dir) {
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (!copyTree(source + "/" + name, destination + "/" + name)) {
            ok = false;
            break;
        }
    }
    // closedir may change errno, and Copy reports the value left by the failed entry.
    const int savedErrno = errno;
    ::closedir(dir);
    errno = savedErrno;
    if (!ok) {
        return false;
    }
    // Done after the entries, because adding them changes the folder's modification time and a
    // read-only mode could block them. Failure to open the folder here does not fail the copy.
    Fd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) {
        copyMetadata(folder.get(), st);
    }
    return true;
}

}  // namespace

// stat follows links, so a dangling link does not exist here although lexists finds it. The flag
// is written only when the result is true.
bool FileOrDirectoryExists(const std::string& path, bool* isDirectory) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (isDirectory) {
        *isDirectory = S_ISDIR(st.st_mode);
    }
    return true;
}

bool DirectoryExists(const std::string& path) {
    bool isDirectory = false;
    return FileOrDirectoryExists(path, &isDirectory) && isDirectory;
}

bool FileExists(const std::string& path) {
    bool isDirectory = false;
    return FileOrDirectoryExists(path, &isDirectory) && !isDirectory;
}

std::string AppendFilePathComponent(const std::string& base, const std::string& component) {
    if (!base.empty() && base.back() == '/') {
        return base + component;
    }
    return base + kPathSeparator + component;
}

std::string StripTrailingPathSeparator(const std::string& path) {
    if (!path.empty() && path.back() == '/') {
        return path.substr(0, path.size() - 1);
    }
    return path;
}

// A single trailing slash is ignored: "/a/b/" has slashes at 2 and 4 around the result "b". The
// root "/" gives an empty text.
std::string Basename(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    const size_t last = path.rfind('/');
    if (last == std::string::npos) {
        return path;
    }
    if (last != path.size() - 1) {
        return path.substr(last + 1);
    }
    const size_t before = last == 0 ? std::string::npos : path.rfind('/', last - 1);
    if (before == std::string::npos) {
        return path.substr(0, last);
    }
    return path.substr(before + 1, last - before - 1);
}

// "/a/b/" gives "/a" and "a" gives ".". Both "/" and "." give themselves, which is what ends the
// recursion in Makedirs.
std::string Dirname(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    size_t last = path.rfind('/');
    if (last == std::string::npos) {
        return ".";
    }
    if (last == 0) {
        return "/";
    }
    if (last == path.size() - 1) {
        last = path.rfind('/', last - 1);
        if (last == std::string::npos) {
            return ".";
        }
        if (last == 0) {
            return "/";
        }
    }
    return path.substr(0, last);
}

bool FileNameMatch(const std::string& pattern, const std::string& fileName) {
    return ::fnmatch(pattern.c_str(), fileName.c_str(), FNM_CASEFOLD) == 0;
}

// Searches the last component alone, so a dot in a folder name does not count: "a.d/b" gives an
// empty text and "x.tar.gz" gives "gz".
std::string GetSuffix(const std::string& path) {
    const std::string base = Basename(path);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    if (dot == base.size() - 1) {
        return base;
    }
    return base.substr(dot + 1);
}

std::string StripSuffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string GetVolume(const std::string& path, const std::string& volumesPrefix) {
    if (path.empty()) {
        return path;
    }
    // With the prefix "/Volumes/", the path "/Volumes/Disk/a" gives "/Volumes/Disk/". Other
    // absolute paths belong to "/", relative ones to no volume.
    if (!volumesPrefix.empty() && path.compare(0, volumesPrefix.size(), volumesPrefix) == 0) {
        const size_t end = path.find('/', volumesPrefix.size());
        return end == std::string::npos ? path : path.substr(0, end + 1);
    }
    return path[0] == '/' ? kPathSeparator : std::string();
}

// Makes missing parents first: with just "/a" present, "/a/b/c" makes "/a/b" and then itself. The
// first failure is passed up and stops the rest.
int Makedirs(const std::string& path) {
    const std::string parent = Dirname(path);
    if (parent != path && !FileOrDirectoryExists(path)) {
        const int result = Makedirs(parent);
        if (result != 0) {
            return result;
        }
    }
    if (!FileOrDirectoryExists(path)) {
        return ::mkdir(path.c_str(), kFolderMode) == 0 ? 0 : -1;
    }
    return 0;
}

std::string GetUniqueTempPath(const std::string& name, const std::string& directory) {
    std::string path =
        AppendFilePathComponent(directory, name.substr(0, kTempNameStemLength) + kTempNameSuffix);
    // mkdtemp creates the folder and writes the chosen name into the buffer, so the returned path
    // already exists and its removal is up to the caller.
    if (!::mkdtemp(&path[0])) {
        std::cerr << "ERROR: cannot create a temporary folder in " << directory << ": "
                  << std::strerror(errno) << std::endl;
        return std::string();
    }
    return path;
}

int Delete(const std::string& path) {
    // Nothing to delete counts as success. Using lexists lets a dangling link through to be
    // removed.
    if (!lexists(path)) {
        return 0;
    }
    boost::system::error_code error;
    boost::filesystem::remove_all(path, error);
    if (!error) {
        return 0;
    }
    const int savedErrno = errno;
    std::cout << "DEBUG - remove returned " << error.value() << ", errno is " << savedErrno
              << std::endl;
    return error.value();
}

int DeleteFileOrDirectory(const std::string& path, bool /*recursive*/) {
    return Delete(path);
}

int Copy(const std::string& source, const std::string& destination) {
    const std::string parent = Dirname(destination);
    if (!DirectoryExists(parent) && Makedirs(parent) != 0) {
        std::cerr << "ERROR: failed to make parent directory at " << parent << std::endl;
        return -1;
    }
    if (!lexists(source)) {
        std::cerr << "ERROR: source does not exist at " << source << std::endl;
        return -1;
    }
    // Copying a folder into itself would keep meeting its own output. The added slash makes the
    // test respect whole names: "/a" to "/a/b" is refused, "/a" to "/ab" is not.
    if (destination.compare(0, source.size() + 1, source + "/") == 0) {
        std::cerr << "ERROR: cannot copy " << source << " into itself" << std::endl;
        return -1;
    }
    if (!copyTree(source, destination)) {
        const int savedErrno = errno;
        std::cerr << "ERROR: copyfile() returned -1" << std::endl
                  << "errno is " << savedErrno << std::endl;
        return -1;
    }
    return 0;
}

int MakeShortcut(const std::string& target, const std::string& linkPath) {
    if (::symlink(target.c_str(), linkPath.c_str()) == 0) {
        return 0;
    }
    const int error = errno;
    std::cerr << "ERROR at "
              << "MakeShortcut"
              << ":" << 550 << " - errno is " << error << std::endl;
    return error;
}

int ReadTextFile(const std::string& path, std::string& text) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return -1;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return -1;
    }
    // Assigned at the end, so a failed read leaves the caller's text alone.
    text = std::move(content);
    return 0;
}

int ReadTextFileLines(const std::string& path, std::vector<std::string>& lines) {
    lines.clear();
    std::string text;
    const int result = ReadTextFile(path, text);
    if (result != 0) {
        return result;
    }
    lines = Utils::StringSplit(text, '\n');
    // With "\r\n" line ends the "\r" is still there after the split; one is removed from the end
    // of each line.
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    return 0;
}

// For "/d/a.txt" tries "/d/a-1.txt", then "/d/a-2.txt"; without a dot the number goes at the end.
// The name is found free but not reserved, and on giving up path holds the last name tried.
bool GetNewIncrementedPathname(std::string& path) {
    const std::string base = Basename(path);
    const std::string dir = Dirname(path);
    const size_t dot = base.rfind('.');
    std::string candidate = path;
    for (int i = 1; lexists(candidate); ++i) {
        if (i > kMaxIncrementedCandidates) {
            path = candidate;
            return false;
        }
        if (dot == std::string::npos) {
            candidate = path + "-" + std::to_string(i);
        } else {
            candidate = AppendFilePathComponent(dir, base.substr(0, dot)) + "-" +
                        std::to_string(i) + base.substr(dot);
        }
    }
    path = candidate;
    return true;
}

bool Move(const std::string& source, const std::string& destination) {
    // Copied only when both sides are known to be on different file systems; anything else is
    // left to the rename, which fails as it should for a missing source or parent.
    struct stat from;
    struct stat to;
    // The source is examined without following a link, as the link itself is moved; the
    // destination may not exist yet, so its parent stands for it.
    const bool otherFileSystem = ::lstat(source.c_str(), &from) == 0 &&
                                 ::stat(Dirname(destination).c_str(), &to) == 0 &&
                                 from.st_dev != to.st_dev;
    if (!otherFileSystem) {
        boost::system::error_code error;
        boost::filesystem::rename(source, destination, error);
        // One file system may still be mounted twice; then it is copied like any other.
        if (error.value() != EXDEV) {
            return !error;
        }
    }
    if (Copy(source, destination) != 0) {
        return false;
    }
    // The source goes only after Copy has reported success; if removing it fails, the copy and
    // what remains of the source are both left.
    if (DeleteFileOrDirectory(source, true) != 0) {
        std::cerr << "ERROR: moved a copy to " << destination << " but could not remove " << source
                  << std::endl;
        return false;
    }
    return true;
}

std::string MD5Hash(const std::string& path) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    char block[kHashBlockBytes];
    for (;;) {
        const ssize_t n = ::read(in.get(), block, sizeof block);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A digest of part of the file would pass for the digest of another file.
        if (n < 0 || EVP_DigestUpdate(context.get(), block, static_cast<size_t>(n)) != 1) {
            return std::string();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::string();
    }
    return ZT::HexEncode(digest, length);
}

std::string GetTempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR would depend on the working directory, so it is passed over in favour of
    // the platform's path for /tmp.
    if (tmp && tmp[0] == '/') {
        return StripTrailingPathSeparator(tmp);
    }
    return ZT::PlatformLocations::getSystemPath("/tmp");
}

std::string GetUserHomeDirectory() {
    std::string home;
    ZT::PlatformLocations::getUserHomeDir(home);
    return home;
}

}  // namespace FileUtils
}  // namespace ZTL
