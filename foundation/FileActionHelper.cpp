/*
 * Works on paths as text, queries the file system, and creates, copies, moves, replaces and names
 * files. The name and extension helpers rest on lastComponentStart and extensionDot, so they agree
 * on where each begins. Copying and moving both go through prepareFilePlacement and renameOnto; a
 * copy is first written to a temporary file beside its destination and then renamed into place.
 * safeReplace builds on the move and keeps a backup until the move has succeeded. Most failures
 * come back as false, but GetFileSize, DeleteDirectory and the regex search let exceptions out.
 */
#include "foundation/FileActionHelper.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "foundation/FdIo.h"
#include "foundation/StringUtils.h"

namespace bfs = boost::filesystem;

namespace ZT {

namespace {

constexpr char kDivider = '/';
// Largest count tried by PickUniqueName before it gives up.
constexpr int kMaxPickedNameCounter = 998;
// Attempts at a free backup name within one second before safeReplace gives up.
constexpr int kMaxBackupNameAttempts = 1000;
// Copy buffer of CopyFileToPath.
constexpr size_t kCopyBufferSize = 64 * 1024;
// Buffer of the path form of GetReadableFileSize.
constexpr size_t kReadableSizeBuffer = 99;

// Position where the last component starts.
size_t lastComponentStart(const std::string& path) {
    const size_t slash = path.rfind(kDivider);
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the "." that starts the extension of the last component, or npos.
size_t extensionDot(const std::string& path) {
    // The dot must lie after the last divider, so "/a.b/c" has no extension. A leading dot counts
    // too: for ".profile" the extension is "profile" and the name without it is empty.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < lastComponentStart(path)) {
        return std::string::npos;
    }
    return dot;
}

// lstat makes a link whose target is gone still count as something standing there.
bool existsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFileFollowingLinks(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// rename(2) that refuses to replace an existing destination.
int renameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

// Copies the regular file into a new temporary file in the folder; returns its path, or empty.
std::string copyToTemporarySibling(const std::string& source, const std::string& folder) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return std::string();
    }
    struct stat st;
    // Checked on the open descriptor, so the test and the copy concern the same file even if the
    // path changes meanwhile. The mode read here is applied after copying: a source of 04755 gives
    // a copy of 0755.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return std::string();
    }
    // mkostemp replaces the X characters in place and creates the file with mode 0600, so the
    // contents stay private until fchmod runs. The file must lie in the destination's folder,
    // because rename works only within one file system.
    std::string tmpl = folder + "/." + FileActionHelper::kTemporaryNamePrefix + "XXXXXX";
    const int out = ::mkostemp(&tmpl[0], O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return std::string();
    }
    bool ok = true;
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!WriteFully(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The copy keeps the source's permission bits, less anything beyond the owner's control.
    ok = ok && ::fchmod(out, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0;
    // The data is flushed before the caller renames the file into place, so that a crash does not
    // leave the final name on unwritten contents.
    ok = ok && ::fsync(out) == 0;
    // close stands first so that it runs even after an earlier failure; the other order would leak
    // the descriptor.
    ok = (::close(out) == 0) && ok;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return std::string();
    }
    return tmpl;
}

// Deletes an empty folder standing where a file is to go; false when something else stays there.
bool clearFolderAt(const std::string& path) {
    struct stat st;
    // rename(2) refuses to put a file over a folder, so the folder has to go first. rmdir fails on
    // one with contents, which protects them. A link to a folder is not a folder to lstat and is
    // left for rename to replace.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return ::rmdir(path.c_str()) == 0;
    }
    return true;
}

std::string parentOrDot(const std::string& path) {
    std::string parent;
    if (!FileActionHelper::GetParentFolderPath(path, parent)) {
        parent = ".";
    }
    return parent;
}

// What copying and moving a file both need: a regular source, a destination that is free or may
// be replaced, and the destination's folder, which is created and handed back.
bool prepareFilePlacement(const std::string& source, const std::string& destination, bool overwrite,
                          std::string& folder) {
    // The refusals come before the folder is created, so a rejected call leaves no new folder
    // behind.
    if (existsNoFollow(destination) && !overwrite) {
        return false;
    }
    if (!isRegularFileFollowingLinks(source)) {
        return false;
    }
    folder = parentOrDot(destination);
    return FileActionHelper::CreateFolderIfNotExists(folder, true);
}

// Renames onto the destination: with overwrite, replacing a file or an empty folder there;
// without, only onto a free name. rename(2)'s result, errno set on failure.
int renameOnto(const std::string& from, const std::string& to, bool overwrite) {
    // The kernel repeats the check of prepareFilePlacement at the moment of the rename, which
    // catches a file that appeared since.
    if (!overwrite) {
        return renameNoReplace(from, to);
    }
    // When clearing fails, errno is that of rmdir, such as ENOTEMPTY, so MoveFileToPath does not
    // mistake it for EXDEV and start a copy.
    return clearFolderAt(to) ? ::rename(from.c_str(), to.c_str()) : -1;
}

// The whole decimal number that a text holds, or -1.
long long parseWholeNumber(const std::string& text) {
    // Eighteen digits always fit a long long, so neither the sum below nor adding one to the
    // result can overflow.
    if (text.empty() || text.size() > 18) {
        return -1;
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

eFileActionError interpretSysErrorCode(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
            return kFileActionPermissionDenied;
        case ENAMETOOLONG:
            return kFileActionNameTooLong;
        default:
            return kFileActionOtherError;
    }
}

// ---- Path strings ----

bool FileActionHelper::GetFileNameFromPath(const std::string& path, std::string& fileName,
                                           bool stripExtension) {
    // "/a/clip.tar.gz" gives "clip.tar.gz", or "clip.tar" when stripped, since only the last
    // extension goes. "/a/" gives an empty name, and the result is still true.
    const size_t start = lastComponentStart(path);
    size_t end = path.size();
    if (stripExtension) {
        const size_t dot = extensionDot(path);
        if (dot != std::string::npos) {
            end = dot;
        }
    }
    fileName = path.substr(start, end - start);
    return true;
}

// A missing extension and a trailing dot both give an empty string; code that must tell "a" from
// "a." asks extensionDot.
bool FileActionHelper::GetFileExtension(const std::string& path, std::string& extension) {
    const size_t dot = extensionDot(path);
    extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    return true;
}

bool FileActionHelper::GetParentFolderPath(const std::string& path, std::string& parent) {
    // Trailing dividers do not count as a component. For "/a//b/" the end moves back to just after
    // "b", the divider before "b" is found, and the doubled one is dropped, leaving "/a". "/a"
    // gives "/", while "a" has no parent and leaves the output untouched.
    size_t end = path.size();
    while (end > 0 && path[end - 1] == kDivider) {
        --end;
    }
    if (end == 0) {
        return false;  // empty, "/" or "//"
    }
    const size_t slash = path.rfind(kDivider, end - 1);
    if (slash == std::string::npos) {
        return false;
    }
    size_t parentEnd = slash;
    while (parentEnd > 0 && path[parentEnd - 1] == kDivider) {
        --parentEnd;
    }
    parent = parentEnd == 0 ? std::string(1, kDivider) : path.substr(0, parentEnd);
    return true;
}

bool FileActionHelper::GetParentFolderName(const std::string& path, std::string& name) {
    std::string parent;
    if (!GetParentFolderPath(path, parent)) {
        return false;
    }
    // Looks for a divider in the parent, not in the path: "/a/b/c" has the parent "/a/b" and gives
    // "b". The parent of "a/b" is "a", which has no divider, so that fails.
    const size_t divider = parent.find_last_of("/\\");
    if (divider == std::string::npos) {
        return false;
    }
    name = parent.substr(divider + 1);
    return true;
}

std::string& FileActionHelper::AppendPathComponent(std::string& path,
                                                   const std::string& component) {
    if (component.empty()) {
        return path;
    }
    // Exactly one divider ends up at the joint when each side has at most one: "/a/" and "/b" give
    // "/a/b", as do "/a" and "b". An empty path gets no divider, so a relative component stays
    // relative.
    if (component[0] == kDivider) {
        if (!path.empty() && path.back() == kDivider) {
            path.pop_back();
        }
    } else if (!path.empty() && path.back() != kDivider) {
        path.push_back(kDivider);
    }
    path += component;
    return path;
}

void FileActionHelper::RemoveTrailingSlash(std::string& path) {
    // Removes one divider only, and turns "/" into an empty path.
    if (!path.empty() && path.back() == kDivider) {
        path.pop_back();
    }
}

void FileActionHelper::AddTrailingSlashIfMissing(std::string& path) {
    // An empty path stays empty, since adding a divider would make it name the root.
    if (!path.empty() && path.back() != kDivider) {
        path.push_back(kDivider);
    }
}

namespace {
bool suffixedFileName(const std::string& path, const char* suffix, std::string& out) {
    if (path.empty()) {
        return false;
    }
    std::string name;
    std::string extension;
    FileActionHelper::GetFileNameFromPath(path, name, true);
    FileActionHelper::GetFileExtension(path, extension);
    out = name + suffix + (extensionDot(path) == std::string::npos ? "" : "." + extension);
    return true;
}
}  // namespace

bool FileActionHelper::GetRetinafiedFileName(const std::string& path, std::string& out) {
    return suffixedFileName(path, "@2x", out);
}

bool FileActionHelper::GetWindowsifiedFileName(const std::string& path, std::string& out) {
    return suffixedFileName(path, "@win", out);
}

void FileActionHelper::AppendSpannedClipSuffix(std::string& path, int number) {
    const size_t dot = extensionDot(path);
    // A path without an extension stays unchanged. "/d/clip.mov" with number 2 becomes
    // "/d/clip_2.mov".
    if (dot == std::string::npos) {
        return;
    }
    path = path.substr(0, dot) + "_" + std::to_string(number) + path.substr(dot);
}

bool FileActionHelper::GetPathByStrippingRoot(const std::string& path, const std::string& root,
                                              std::string& out, bool ignoreCase) {
    // This ends the whole process, so callers must leave ignoreCase false.
    if (ignoreCase) {
        std::fputs("GetPathByStrippingRoot: case-insensitive matching is not supported\n", stderr);
        std::abort();
    }
    // The unchanged path is the answer whenever the root does not apply. From "/a/b" the root "/a"
    // leaves "/b", while "/a/" leaves "b".
    out = path;
    if (root.empty() || path.compare(0, root.size(), root) != 0) {
        return true;
    }
    // A root ends at a component boundary: /a is not the root of /ab.
    if (path.size() == root.size() || root.back() == kDivider || path[root.size()] == kDivider) {
        out = path.substr(root.size());
    }
    return true;
}

bool FileActionHelper::FindSubpathMatchingRegex(const std::string& path, const std::string& pattern,
                                                size_t& offset, bool stopAtFirst) {
    // An invalid pattern throws here, and nothing in this method catches it.
    const boost::regex expression(pattern);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find(kDivider, start);
        // For the last part slash is npos, and the large count makes substr take the rest of the
        // path.
        const std::string part = path.substr(start, slash - start);
        // Adjacent dividers merge; a leading one gives an empty first part.
        if (!part.empty() || parts.empty()) {
            parts.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    bool found = false;
    size_t foundIndex = 0;
    std::string suffix;
    // Tries ever longer tails, from the last part to the whole path. "/a/b/c" has the parts "",
    // "a", "b" and "c", so the tails are "c", "b/c", "a/b/c" and "/a/b/c". The whole tail has to
    // match the pattern.
    for (size_t i = parts.size(); i-- > 0;) {
        suffix = suffix.empty() && i + 1 == parts.size() ? parts[i] : parts[i] + "/" + suffix;
        if (boost::regex_match(suffix, expression)) {
            found = true;
            foundIndex = i;
            // Stopping at once gives the shortest matching tail; going on lets later hits
            // overwrite foundIndex, so the longest one wins.
            if (stopAtFirst) {
                break;
            }
        }
    }
    if (!found) {
        return false;
    }
    // Each part before the match counts its length plus one divider. For "b/c" in "/a/b/c" that is
    // 0+1 for the empty part and 1+1 for "a", so the offset is 3, where "b" stands.
    size_t sum = 0;
    for (size_t i = 0; i < foundIndex; ++i) {
        sum += parts[i].size() + 1;
    }
    offset = sum;
    return true;
}

bool FileActionHelper::GetParentPathOfSubpathMatchingRegex(const std::string& path,
                                                           const std::string& pattern,
                                                           std::string& out) {
    size_t offset = 0;
    if (!FindSubpathMatchingRegex(path, pattern, offset, true)) {
        return false;
    }
    // With an offset of 3 in "/a/b/c" this takes "/a/", and the next call trims it to "/a". min
    // keeps the offset within the path.
    out = path.substr(0, std::min(offset, path.size()));
    RemoveTrailingSlash(out);
    return true;
}

bool FileActionHelper::IsValidFilename(const std::string& name) {
    if (name.empty() || name[0] == '.') {
        return false;
    }
    // The explicit length 3 is needed to include the NUL; without it the set would end after the
    // colon.
    return name.find_first_of(std::string("/:\0", 3)) == std::string::npos;
}

std::string FileActionHelper::MakeSourceHashString(const std::string& path, uint64_t* size,
                                                   time_t* modTime) {
    if (path.empty()) {
        return std::string();
    }
    struct stat st;
    // The current time and size 0 stand in when the path cannot be read, so the string for a
    // missing file changes from second to second. A file "a.mov" of 2048 bytes modified at 100
    // gives "100:##:a.mov:##:2048". Anything but a regular file counts as 0 bytes.
    time_t when = ::time(nullptr);
    uint64_t bytes = 0;
    if (::stat(path.c_str(), &st) == 0) {
        when = st.st_mtime;
        bytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    if (size != nullptr) {
        *size = bytes;
    }
    if (modTime != nullptr) {
        *modTime = when;
    }
    std::string name;
    GetFileNameFromPath(path, name, false);
    return std::to_string(static_cast<long long>(when)) + ":##:" + name +
           ":##:" + std::to_string(bytes);
}

// ---- Queries ----

bool FileActionHelper::DoesPathExist(const std::string& path) {
    boost::system::error_code ec;
    // Links are followed, so one whose target is gone does not exist here, unlike in
    // existsNoFollow. A status that cannot be read also counts as absent.
    return bfs::exists(bfs::status(path, ec));
}

bool FileActionHelper::IsDirectory(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_directory(bfs::status(path, ec));
}

bool FileActionHelper::isHidden(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Dot names are the only hidden files here; there is no separate hidden flag.
    return path[0] == '.' || path.compare(lastComponentStart(path), 1, ".") == 0;
}

bool FileActionHelper::isDocumentBundle(const std::string& path) {
    // Folders presented as one document do not exist on this platform.
    return false;
}

bool FileActionHelper::IsDirectoryEmpty(const std::string& path) {
    boost::system::error_code ec;
    // Tested first because is_empty also accepts a regular file, and would call one of 0 bytes
    // empty.
    if (!bfs::is_directory(bfs::status(path, ec))) {
        return false;
    }
    const bool empty = bfs::is_empty(path, ec);
    return !ec && empty;
}

bool FileActionHelper::IsUseableDirectory(const std::string& path) {
    // Only the last component is looked at, so "/.x/y" can pass while "/x/.y" cannot.
    const std::string last = bfs::path(path).filename().string();
    if (!last.empty() && last[0] == '.') {
        return false;
    }
    return IsDirectory(path);
}

bool FileActionHelper::HasSubFolders(const std::string& path) {
    boost::system::error_code ec;
    bfs::directory_iterator it(path, ec);
    for (; !ec && it != bfs::directory_iterator(); it.increment(ec)) {
        // A separate error code, so that one entry with an unreadable status is passed over
        // instead of ending the loop. Links to folders count as folders.
        boost::system::error_code statusError;
        if (bfs::is_directory(it->status(statusError))) {
            return true;
        }
    }
    return false;
}

namespace {
// Appends to what the container already holds, in the order the file system returns. The items are
// paths that begin with the folder as given, not bare names. An error midway keeps the items read
// so far and returns false.
template <class Container>
bool listFolderItems(const std::string& folder, Container& items) {
    boost::system::error_code ec;
    bfs::directory_iterator it(folder, ec);
    for (; !ec && it != bfs::directory_iterator(); it.increment(ec)) {
        items.push_back(it->path().string());
    }
    return !ec;
}

template <class Container>
void keepPrefixed(Container& items, const std::string& prefix) {
    Container kept;
    for (const auto& item : items) {
        // Compares from the start of the last component, since the items are whole paths. An empty
        // prefix keeps them all.
        if (item.compare(lastComponentStart(item), prefix.size(), prefix) == 0) {
            kept.push_back(item);
        }
    }
    items.swap(kept);
}
}  // namespace

// This form returns true even when the folder cannot be read; the vector form below reports that
// as false.
bool FileActionHelper::GetDirectoryItems(const std::string& folder, std::list<std::string>& items) {
    listFolderItems(folder, items);
    return true;
}

bool FileActionHelper::GetDirectoryItems(const std::string& folder,
                                         std::vector<std::string>& items) {
    return listFolderItems(folder, items);
}

bool FileActionHelper::GetDirectoryItemsWithPrefix(const std::string& folder,
                                                   const std::string& prefix,
                                                   std::list<std::string>& items) {
    // Cleared here because GetDirectoryItems only appends, and the filter would otherwise also run
    // over the caller's old items.
    items.clear();
    GetDirectoryItems(folder, items);
    keepPrefixed(items, prefix);
    return true;
}

bool FileActionHelper::GetDirectoryItemsWithPrefix(const std::string& folder,
                                                   const std::string& prefix,
                                                   std::vector<std::string>& items) {
    items.clear();
    const bool ok = GetDirectoryItems(folder, items);
    keepPrefixed(items, prefix);
    return ok;
}

uint64_t FileActionHelper::GetFileSize(const std::string& path) {
    boost::system::error_code ec;
    const bfs::file_status status = bfs::status(path, ec);
    // Settled before ec is looked at, because a missing path may set ec as well, and it should
    // give 0 rather than an exception.
    if (status.type() == bfs::file_not_found) {
        return 0;
    }
    if (ec) {
        throw bfs::filesystem_error("Could not read the file status", bfs::path(path), ec);
    }
    if (status.type() != bfs::regular_file) {
        return 0;
    }
    // This form throws on its own if the file disappears after the status was read.
    return bfs::file_size(path);
}

std::string FileActionHelper::GetReadableFileSize(const std::string& path) {
    // The overload returns a pointer into this buffer, and the std::string result copies it before
    // the buffer goes out of scope.
    char buffer[kReadableSizeBuffer];
    return GetReadableFileSize(GetFileSize(path), buffer, sizeof(buffer), 1000);
}

char* FileActionHelper::GetReadableFileSize(uint64_t size, char* buffer, size_t bufferSize,
                                            int base) {
    static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    constexpr int kLastUnit = sizeof(kUnits) / sizeof(kUnits[0]) - 1;
    double x = static_cast<double>(size);
    int unit = 0;
    // The comparison is strict: with base 1000, 1000 stays "1000 B", while 1500 becomes 1.5 and
    // prints as "1.5 kB". A base of 1 or less would never shrink the value, or would divide by
    // zero, so it leaves the size in bytes.
    while (base > 1 && x > base && unit < kLastUnit) {
        x /= base;
        ++unit;
    }
    // A null buffer is skipped and returned as null. snprintf cuts text that is too long and still
    // terminates it.
    if (buffer != nullptr && bufferSize > 0) {
        std::snprintf(buffer, bufferSize, "%.*f %s", unit == 0 ? 0 : 1, x, kUnits[unit]);
    }
    return buffer;
}

DateTime FileActionHelper::getModifiedTime(const std::string& path) {
    struct stat st;
    // A path that cannot be read reports the present moment, so the result alone does not show
    // that the file exists.
    if (::stat(path.c_str(), &st) != 0) {
        return DateTime::now();
    }
    return DateTime::dateFromPosixTime(static_cast<int64_t>(st.st_mtime));
}

DateTime FileActionHelper::getCreationTime(const std::string& path) {
    // Reports the modification time, so both times of one file are equal.
    return getModifiedTime(path);
}

bool FileActionHelper::destinationNewer(const std::string& source, const std::string& destination) {
    struct stat destinationStat;
    if (::stat(destination.c_str(), &destinationStat) != 0) {
        return false;
    }
    struct stat sourceStat;
    if (::stat(source.c_str(), &sourceStat) != 0) {
        return true;  // a vanished source counts as older than anything that exists
    }
    // Whole seconds are compared, so two files written within the same second are not newer than
    // each other.
    return destinationStat.st_mtime > sourceStat.st_mtime;
}

bool FileActionHelper::GetSpaceForVolumeAtPath(const std::string& path, VolumeSpaceInfo& space) {
    boost::system::error_code ec;
    const bfs::space_info info = bfs::space(path, ec);
    if (ec) {
        // Only capacity is reset on failure; available keeps what the caller had in it, so go by
        // the return value.
        space.capacity = 0;
        return false;
    }
    space.capacity = info.capacity;
    space.available = info.available;
    return true;
}

bool FileActionHelper::HasFreeSpaceForPath(const std::string& path, uint64_t byteCount) {
    std::string target = path;
    // A file still to be created has no volume of its own to ask, so its folder is asked instead.
    // Only one level up is tried.
    if (!DoesPathExist(target)) {
        std::string parent;
        if (GetParentFolderPath(target, parent)) {
            target = parent;
        }
    }
    double freeBytes = 0;
    struct statvfs vfs;
    if (::statvfs(target.c_str(), &vfs) == 0) {
        freeBytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
    }
    // When statvfs fails freeBytes is still 0 and the answer is false, whatever the count. The
    // comparison is strict, so an exact fit is refused too.
    return freeBytes > static_cast<double>(byteCount);
}

bool FileActionHelper::CanWriteToPath(const std::string& path) {
    // access judges by the real user id, not the effective one, and fails for a path that does not
    // exist yet.
    return ::access(path.c_str(), W_OK) == 0;
}

bool FileActionHelper::canAccessFolder(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

FileDetails FileActionHelper::getFileDetails(const std::string& path) {
    std::string extension;
    GetFileExtension(path, extension);
    uint64_t size = 0;
    // GetFileSize throws when the status cannot be read; the details then show size 0 instead of
    // failing as a whole.
    try {
        size = GetFileSize(path);
    } catch (...) {
        size = 0;
    }
    char readable[kReadableSizeBuffer];
    GetReadableFileSize(size, readable, sizeof(readable), 1000);
    const double modified = static_cast<double>(getModifiedTime(path).getPosixTime());
    FileDetails details;
    details.string("path", path)
        .string("extension", extension)
        .string("filesize_human", readable)
        .number("filesize", static_cast<double>(size))
        .number("modtime", modified)
        .number("createTime", modified);
    return details;
}

bool FileActionHelper::OpenStream(std::ifstream& stream, const std::string& path,
                                  std::ios_base::openmode mode) {
    stream.open(path, mode);
    return stream.good();
}

bool FileActionHelper::OpenStream(std::ofstream& stream, const std::string& path,
                                  std::ios_base::openmode mode) {
    stream.open(path, mode);
    return stream.good();
}

// ---- Operations ----

bool FileActionHelper::CreateFolderIfNotExists(const std::string& path, bool recursive,
                                               eFileActionError& error) {
    error = kFileActionNoError;
    try {
        struct stat st;
        // stat follows links, so a link to a folder already counts as the folder.
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                return true;
            }
            error = kFileActionOtherError;  // something that is not a folder is in the way
            return false;
        }
        std::string parent;
        if (!GetParentFolderPath(path, parent)) {
            return false;
        }
        // Checked before any mkdir, so no folder is created directly inside kVolumesFolder. In a
        // recursive call the inner level stops there too, and the outer ones then find no parent.
        if (parent == kVolumesFolder) {
            error = kFileActionInVolumesFolder;
            return false;
        }
        // For "/a/b/c" with only "/a" present, the inner call finds "/a", makes "/a/b" and
        // returns, and then "c" is made here. The inner result is dropped, because what counts is
        // whether the parent is a folder afterwards.
        if (recursive) {
            eFileActionError ignored;
            CreateFolderIfNotExists(parent, true, ignored);
            if (!IsDirectory(parent)) {
                return false;
            }
        }
        if (::mkdir(path.c_str(), 0755) == 0) {
            return true;
        }
        // Saved at once, since IsDirectory makes system calls that may change errno.
        const int mkdirError = errno;
        // Another thread or process may have made it meanwhile.
        if (mkdirError == EEXIST && IsDirectory(path)) {
            return true;
        }
        error = interpretSysErrorCode(mkdirError);
        return false;
    } catch (...) {
        error = kFileActionOtherError;
        return false;
    }
}

bool FileActionHelper::CreateFolderIfNotExists(const std::string& path, bool recursive) {
    eFileActionError ignored;
    return CreateFolderIfNotExists(path, recursive, ignored);
}

bool FileActionHelper::CopyFileToPath(const std::string& source, const std::string& destination,
                                      bool overwrite) {
    try {
        std::string folder;
        if (!prepareFilePlacement(source, destination, overwrite, folder)) {
            return false;
        }
        // The destination's name appears only with the finished copy behind it, so a reader never
        // sees a half-written file. If the rename fails, the temporary file is deleted again.
        const std::string temporary = copyToTemporarySibling(source, folder);
        if (temporary.empty()) {
            return false;
        }
        const bool placed = renameOnto(temporary, destination, overwrite) == 0;
        if (!placed) {
            ::unlink(temporary.c_str());
        }
        return placed;
    } catch (...) {
        return false;
    }
}

bool FileActionHelper::MoveFileToPath(const std::string& source, const std::string& destination,
                                      bool overwrite) {
    try {
        std::string folder;
        if (!prepareFilePlacement(source, destination, overwrite, folder)) {
            return false;
        }
        if (renameOnto(source, destination, overwrite) == 0) {
            return true;
        }
        // errno still comes from renameOnto here; no call may be put in between. Only a move
        // between file systems is worth a copy, and other errors end it.
        if (errno != EXDEV) {
            return false;
        }
        // Another file system: copy, then delete the source, and undo the copy if that fails.
        if (!CopyFileToPath(source, destination, overwrite)) {
            return false;
        }
        if (::unlink(source.c_str()) != 0) {
            ::unlink(destination.c_str());
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool FileActionHelper::RenameFile(const std::string& source, const std::string& destination,
                                  bool overwrite) {
    try {
        // Both branches concern an occupied name. With overwrite, an empty folder is cleared away
        // and a file is left for the rename to replace.
        if (existsNoFollow(destination)) {
            if (overwrite) {
                if (!clearFolderAt(destination)) {
                    return false;
                }
            } else {
                // Only a change of letter case on a volume that ignores case: the destination
                // is then the source itself. A different file of that name is never replaced.
                boost::system::error_code ec;
                // equivalent tells whether both names reach the same file, so "Clip.mov" to
                // "clip.mov" passes on a volume that ignores case and is refused where the two are
                // separate files.
                if (LowerAscii(source) != LowerAscii(destination) ||
                    !bfs::equivalent(source, destination, ec) || ec) {
                    return false;
                }
            }
        }
        boost::system::error_code ec;
        // The rename replaces an existing file without asking, so the tests above have to come
        // first. Unlike MoveFileToPath, it does not fall back to a copy on another file system.
        bfs::rename(source, destination, ec);
        return !ec;
    } catch (...) {
        return false;
    }
}

bool FileActionHelper::DeleteFile(const std::string& path) {
    try {
        // A missing file counts as deleted. The test does not follow links, so a link with a
        // missing target is still removed, and remove acts on the link itself.
        if (!existsNoFollow(path)) {
            return true;
        }
        boost::system::error_code ec;
        bfs::remove(path, ec);
        return !ec;
    } catch (...) {
        return false;
    }
}

bool FileActionHelper::DeleteDirectory(const std::string& path) {
    // remove_all returns the number of items removed, so a missing path gives 0 and false. Errors
    // are thrown to the caller, unlike in DeleteFile.
    return bfs::remove_all(path) > 0;
}

bool FileActionHelper::safeReplace(const std::string& source, const std::string& destination) {
    // With nothing at the destination there is nothing to back up, and a plain move is enough.
    if (!existsNoFollow(destination)) {
        return MoveFileToPath(source, destination, true);
    }
    std::string name;
    std::string extension;
    GetFileNameFromPath(destination, name, true);
    GetFileExtension(destination, extension);
    // Taken from the dot, not from the extension text, so that a name ending in a dot keeps it in
    // the backup.
    const bool hasExtension = extensionDot(destination) != std::string::npos;
    const std::string folder = parentOrDot(destination);
    const std::string stamp = std::to_string(static_cast<long long>(::time(nullptr)));

    // The backup takes a name that is free at the moment of the rename, so two replaces within
    // one second never share a backup.
    std::string backup;
    for (int attempt = 0; attempt < kMaxBackupNameAttempts; ++attempt) {
        // For "/d/show.mov" at time 100 the candidates are "/d/show_100.mov", "/d/show_100-1.mov",
        // "/d/show_100-2.mov" and so on. They share the destination's folder, so the rename stays
        // within one file system.
        std::string candidate = folder;
        AppendPathComponent(candidate, name + "_" + stamp +
                                           (attempt == 0 ? "" : "-" + std::to_string(attempt)) +
                                           (hasExtension ? "." + extension : ""));
        if (renameNoReplace(destination, candidate) == 0) {
            backup = candidate;
            break;
        }
        // Only a taken name is worth another number. After any other error the original still
        // stands where it was, and nothing needs undoing.
        if (errno != EEXIST) {
            return false;
        }
    }
    if (backup.empty()) {
        return false;
    }
    if (!MoveFileToPath(source, destination, true)) {
        // Put the original back, so the destination never goes missing.
        ::rename(backup.c_str(), destination.c_str());
        return false;
    }
    // The replacement is complete by now, so a backup that cannot be deleted stays behind without
    // turning the result to false.
    DeleteFile(backup);
    return true;
}

bool FileActionHelper::CreateTemporaryFolder(std::string& path) {
    boost::system::error_code ec;
    const bfs::path base = bfs::temp_directory_path(ec);
    if (ec) {
        return false;
    }
    std::string tmpl = (base / (std::string(kTemporaryNamePrefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen letters into the string itself and creates the folder for the
    // owner only, which is why tmpl must be a modifiable copy.
    if (::mkdtemp(&tmpl[0]) == nullptr) {
        return false;
    }
    path = tmpl;
    return true;
}

void FileActionHelper::GenerateTemporaryPath(std::string& path, const std::string& extension) {
    boost::system::error_code ec;
    bfs::path base = bfs::temp_directory_path(ec);
    if (ec) {
        base = "/tmp";
    }
    // mkostemps needs the length of what follows the X characters. "mov" gives ".mov", so it skips
    // 4 characters from the end to find them.
    const std::string suffix = "." + extension;
    std::string tmpl = (base / (std::string(kTemporaryNamePrefix) + "XXXXXX" + suffix)).string();
    // The file is created (empty, private) so that nobody else can take the name meanwhile.
    const int fd = ::mkostemps(&tmpl[0], static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    path = tmpl;
}

bool FileActionHelper::GenerateUniqueName(const std::string& path, std::string& out,
                                          int* nextNumber, int startNumber, bool stripNumber) {
    std::string name;
    std::string extension;
    std::string parent;
    GetFileNameFromPath(path, name, true);
    GetFileExtension(path, extension);
    const bool hasExtension = !extension.empty();
    GetParentFolderPath(path, parent);
    if (stripNumber) {
        static const boost::regex numbered("(.+)-(\\d+)");
        boost::smatch match;
        // The first group is greedy, so only the last number goes: "a-1-2" becomes "a-1". A name
        // such as "-5" has nothing before the dash and stays whole.
        if (boost::regex_match(name, match, numbered)) {
            name = match[1].str();
        }
    }
    std::string candidate = path;
    int counter = startNumber;
    // A free path comes back unchanged, even with stripNumber. If "/d/clip.mov" and
    // "/d/clip-1.mov" exist and the start is 1, the result is "/d/clip-2.mov" and nextNumber is 3.
    // Nothing is created, so the name is free only at the time of the test.
    while (DoesPathExist(candidate)) {
        candidate = parent;
        AppendPathComponent(candidate, name + "-" + std::to_string(counter) +
                                           (hasExtension ? "." + extension : ""));
        ++counter;
    }
    if (nextNumber != nullptr) {
        *nextNumber = counter;
    }
    out = candidate;
    return true;
}

bool FileActionHelper::PickUniqueName(const std::string& folder, std::string& name,
                                      std::set<std::pair<std::string, std::string>>& reserved) {
    std::string base;
    std::string extension;
    GetFileNameFromPath(name, base, true);
    GetFileExtension(name, extension);
    std::string candidate = name;
    for (int counter = 2;; ++counter) {
        // The insert both tests and reserves the name. The set alone decides and the disk is not
        // consulted, and the same name in another folder does not clash.
        if (reserved.insert(std::make_pair(candidate, folder)).second) {
            name = candidate;
            return true;
        }
        // Reached at 999, after "-998" was tried and found taken; name is then left as it was. For
        // "a.mov" the order is "a.mov", "a-2.mov", "a-3.mov".
        if (counter > kMaxPickedNameCounter) {
            return false;
        }
        candidate = base + "-" + std::to_string(counter) + "." + extension;
    }
}

bool FileActionHelper::CreateNumberedPath(const std::string& folder, const std::string& prefix,
                                          const std::string& extension, int filesToKeep, int digits,
                                          std::string& out) {
    if (!CreateFolderIfNotExists(folder, true)) {
        return false;
    }
    std::list<std::string> items;
    // Whatever starts with the prefix takes part in the clean-up below, whichever extension it has
    // and whether or not a number follows.
    GetDirectoryItemsWithPrefix(folder, prefix, items);

    struct Entry {
        std::string path;
        time_t modTime;
        long long number;
    };
    std::vector<Entry> entries;
    for (const auto& item : items) {
        struct stat st;
        std::string name;
        GetFileNameFromPath(item, name, true);
        // An entry whose status cannot be read gets time 0 and sorts as the oldest. min is needed
        // because dropping the extension can leave less than the prefix: with prefix "a.b", the
        // file "a.b1" has the name "a", and substr would throw. Its number is then -1.
        entries.push_back({item, ::stat(item.c_str(), &st) == 0 ? st.st_mtime : 0,
                           parseWholeNumber(name.substr(std::min(prefix.size(), name.size())))});
    }
    // Oldest first; within one second the lower number is the older file.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.modTime, a.number, a.path) < std::tie(b.modTime, b.number, b.path);
    });
    // A negative count would turn into a huge one in the conversion, so it is taken as 0, which
    // deletes all the entries.
    const size_t keep = filesToKeep < 0 ? 0 : static_cast<size_t>(filesToKeep);
    size_t first = 0;
    // Deletes from the old end until `keep` remain; first then marks where the survivors begin. A
    // failed deletion is passed over, so the loop still ends.
    while (entries.size() - first > keep) {
        DeleteFile(entries[first].path);
        ++first;
    }
    // The next number follows the highest one, compared as numbers, so 1000 follows 999.
    long long last = -1;
    for (size_t i = first; i < entries.size(); ++i) {
        last = std::max(last, entries[i].number);
    }
    // With no numbered survivor last is -1 and the count starts at 0. Survivors 2 and 3 with three
    // digits give "004"; a number already longer than digits is not cut.
    std::string number = std::to_string(last + 1);
    if (digits > 0 && number.size() < static_cast<size_t>(digits)) {
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    }
    // The path is only composed, not created. For prefix "log" and extension "txt" the name would
    // be "log004.txt", and once the caller writes it the folder holds one file more than was kept.
    out = folder;
    AppendPathComponent(out, prefix + number + "." + extension);
    return true;
}

}  // namespace ZT
