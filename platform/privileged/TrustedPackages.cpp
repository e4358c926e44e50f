/*
 * Keeps an on-disk list of SHA-256 digests, one record file per digest, and answers whether a
 * digest was recorded for a given file name and has not expired. RecordFolder walks a tree through
 * recordBelow, which passes the files it accepts to DigestOf and recordDigest; after a complete
 * walk raiseBounds widens the limits kept beside the records. Both writers lock the record folder
 * and replace files by rename. IsRecorded and RecordedBounds take no lock and rely on that rename
 * to see a whole old or new file. All of them check the folder with safeFolder before using it.
 */
#include "platform/privileged/TrustedPackages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <filesystem>
#include <system_error>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "foundation/Hex.h"
#include "foundation/PlatformLocations.h"

namespace ZT {

namespace {

constexpr size_t kReadChunk = 1 << 16;
// A SHA-256 is 32 bytes, two hex characters each.
constexpr size_t kDigestHexLength = 64;

// Compares with the effective user, so in a process running as root both tests mean root alone.
bool ownedByUs(const struct stat& status) {
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

// lstat looks at the path itself, so a link to a folder fails S_ISDIR. Mode 0755 passes; 0775
// fails on the group's write bit.
bool safeFolder(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ownedByUs(status) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// IsRecorded uses the text as a file name, so the fixed length and the hex-only rule keep out path
// separators and the folder's other names, such as the bounds file and ".<digest>.new". Upper case
// is refused because records are named in lower case.
bool isDigest(const std::string& text) {
    if (text.size() != kDigestHexLength) {
        return false;
    }
    for (char c : text) {
        // The casts matter: the ctype functions are undefined for a negative char.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The record folder, made (0700) when missing; false when something else holds its place.
bool makeFolder(std::string& folder, std::string& error) {
    folder = TrustedPackages::Folder();
    std::string run;
    PlatformLocations::getRunDir(run);
    std::error_code ignored;
    // A failure here need not be reported, because the mkdir below then fails on the missing
    // parent and gives the reason.
    std::filesystem::create_directories(run, ignored);
    // EEXIST says only that the name is taken, perhaps by a link or a file, and mkdir leaves an
    // existing folder's mode alone. That is why safeFolder must follow.
    if (::mkdir(folder.c_str(), TrustedPackages::kFolderMode) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!safeFolder(folder)) {
        error = folder + " is not a folder that only the service's user may change";
        return false;
    }
    return true;
}

// Tabs separate an entry's fields and line ends separate entries, so a text holding either would
// shift the fields or begin an entry of its own.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

long long now() {
    return static_cast<long long>(::time(nullptr));
}

// The record's entries that have not expired; none for a record of another format.
std::vector<std::string> liveEntries(int fd) {
    std::string text;
    char buffer[kReadChunk];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> entries;
    std::istringstream lines(text);
    std::string line;
    // An empty record fails the getline and so yields no entries.
    if (!std::getline(lines, line) || line != TrustedPackages::kRecordHeader) {
        return entries;
    }
    while (std::getline(lines, line)) {
        char* end = nullptr;
        const long long expiry = std::strtoll(line.c_str(), &end, 10);
        // The number must be present and end at a tab, so "abc\t" and "12x\t" are dropped. An
        // entry whose expiry equals the current second has already expired.
        if (end != line.c_str() && *end == '\t' && expiry > now()) {
            entries.push_back(line);
        }
    }
    return entries;
}

// Adds the membership to the digest's record: read, joined and written whole under a fresh name,
// then renamed into place, with the record folder locked against another recording.
bool recordDigest(const std::string& folder, const std::string& digest, const std::string& name,
                  const TrustedPackages::Membership& membership) {
    // This descriptor carries the lock and anchors the openat, unlinkat and renameat calls below
    // to one folder. Closing it at the end releases the lock, which raiseBounds also takes.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    ::flock(folderFd, LOCK_EX);
    std::vector<std::string> entries;
    const int existing = ::openat(folderFd, digest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (existing >= 0) {
        // Since the record is rewritten from its live entries, each recording also prunes the
        // expired ones, and a record of another format is replaced.
        entries = liveEntries(existing);
        ::close(existing);
    }
    // Recorded at second 1000, an entry expires at 1000 + 86400 = 87400. The name must stay the
    // last field, because IsRecorded matches the end of the line. Recording the same file again
    // adds a second entry.
    entries.push_back(std::to_string(now() + TrustedPackages::kRecordLifetimeSeconds) + "\t" +
                      oneLine(membership.identifier) + "\t" + oneLine(membership.version) +
                      "\t" + oneLine(membership.request) + "\t" + oneLine(name));
    // New entries are appended, so the oldest stand first: with 65 entries the range from begin to
    // end - 64 holds just the first.
    if (entries.size() > TrustedPackages::kMaxEntriesPerRecord) {
        entries.erase(entries.begin(),
                      entries.end() - static_cast<long>(TrustedPackages::kMaxEntriesPerRecord));
    }
    std::string text = std::string(TrustedPackages::kRecordHeader) + "\n";
    for (const std::string& entry : entries) {
        text += entry + "\n";
    }
    const std::string temporary = "." + digest + ".new";
    ::unlinkat(folderFd, temporary.c_str(), 0);
    // O_EXCL refuses an existing file, so a temporary left by an interrupted recording has to be
    // unlinked first.
    const int fd = ::openat(folderFd, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as failure, so a truncated record is not renamed over the old one.
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                  static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        // close stands on the left so that it runs even when the write failed.
        written = ::close(fd) == 0 && written;
    }
    written = written && ::renameat(folderFd, temporary.c_str(), folderFd, digest.c_str()) == 0;
    if (!written) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
    }
    ::close(folderFd);
    return written;
}

// Gives zeros when the file is absent, not regular, owned by another user or not three numbers.
// The caller keeps ownership of folderFd.
TrustedPackages::Bounds readBounds(int folderFd) {
    TrustedPackages::Bounds bounds;
    const int fd = ::openat(folderFd, TrustedPackages::kBoundsName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return bounds;
    }
    struct stat status;
    // Three 64-bit numbers of up to 20 digits, two spaces and a line end take at most 63 bytes.
    // Reading one byte less than the buffer keeps the terminating zero that sscanf needs.
    char text[128] = {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ownedByUs(status) &&
        ::read(fd, text, sizeof(text) - 1) > 0) {
        unsigned long long largest = 0, total = 0, files = 0;
        if (std::sscanf(text, "%llu %llu %llu", &largest, &total, &files) == 3) {
            bounds = {largest, total, files};
        }
    }
    ::close(fd);
    return bounds;
}

// The recorded bounds become at least this recording's.
bool raiseBounds(const std::string& records, const TrustedPackages::Bounds& recording) {
    const int folderFd = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    ::flock(folderFd, LOCK_EX);
    // Read under the lock, so two recordings cannot start from the same old values and lose one
    // another's raise. Each field is raised separately: "10 100 3" and a recording of 20, 50, 5
    // give "20 100 5".
    TrustedPackages::Bounds bounds = readBounds(folderFd);
    bounds.largestFile = std::max(bounds.largestFile, recording.largestFile);
    bounds.totalBytes = std::max(bounds.totalBytes, recording.totalBytes);
    bounds.files = std::max(bounds.files, recording.files);
    const std::string text = std::to_string(bounds.largestFile) + " " +
                             std::to_string(bounds.totalBytes) + " " +
                             std::to_string(bounds.files) + "\n";
    const std::string temporary = std::string(".") + TrustedPackages::kBoundsName + ".new";
    ::unlinkat(folderFd, temporary.c_str(), 0);
    const int fd = ::openat(folderFd, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                  static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        written = ::close(fd) == 0 && written;
    }
    written = written &&
              ::renameat(folderFd, temporary.c_str(), folderFd, TrustedPackages::kBoundsName) == 0;
    if (!written) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
    }
    ::close(folderFd);
    return written;
}

// Takes ownership of folderFd: closedir closes it, or the explicit close when fdopendir fails.
// count and bounds are shared by the whole recursion, so they cover the tree and not one folder.
bool recordBelow(int folderFd, const std::string& shown, const std::string& records, int depth,
                 const TrustedPackages::Membership& membership, size_t& count,
                 TrustedPackages::Bounds& bounds, std::string& error) {
    DIR* dir = ::fdopendir(folderFd);
    if (dir == nullptr) {
        ::close(folderFd);
        error = "cannot list " + shown;
        return false;
    }
    bool ok = true;
    while (ok) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // O_NOFOLLOW makes opening a link fail, and O_NONBLOCK keeps a named pipe without a writer
        // from blocking the walk.
        const int fd = ::openat(::dirfd(dir), name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat status;
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;  // a link, or gone
        }
        // Judged on the open descriptor, so the checks and the digest concern the same file even
        // if its name is replaced meanwhile.
        const bool vouched = ownedByUs(status) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        // The starting folder has depth 0, so folders up to 8 levels below it are entered; deeper
        // ones are passed over without an error.
        if (S_ISDIR(status.st_mode) && vouched && depth < TrustedPackages::kMaxDepth) {
            // The nested call now owns fd, so the continue must skip the close below.
            ok = recordBelow(fd, shown + "/" + name, records, depth + 1, membership, count, bounds,
                             error);
            continue;
        }
        if (S_ISREG(status.st_mode) && vouched) {
            std::string digest;
            // The 1024th file is still recorded and the 1025th ends the walk. Records written
            // before a failure stay.
            if (++count > TrustedPackages::kMaxFilesPerRecording) {
                error = shown + " holds too many files";
                ok = false;
            } else if (!TrustedPackages::DigestOf(fd, digest) ||
                       !recordDigest(records, digest, name, membership)) {
                error = "cannot record " + shown + "/" + name;
                ok = false;
            } else {
                const uint64_t size = static_cast<uint64_t>(status.st_size);
                bounds.largestFile = std::max(bounds.largestFile, size);
                bounds.totalBytes += size;
                ++bounds.files;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return ok;
}

// A SHA-256 taken piece by piece, written as lowercase hex.
class Sha256 {
  public:
    Sha256() : _context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        _ok = _context && EVP_DigestInit_ex(_context.get(), EVP_sha256(), nullptr) == 1;
    }
    bool ok() const { return _ok; }
    // Call only after ok() returned true, since the context may be null otherwise.
    bool add(const unsigned char* data, size_t length) {
        return EVP_DigestUpdate(_context.get(), data, length) == 1;
    }
    // Ends the digest: the context takes no more data afterwards.
    bool finish(std::string& digest) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(_context.get(), value, &length) != 1) {
            return false;
        }
        digest = ZT::HexEncode(value, length);
        return true;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> _context;
    bool _ok = false;
};

}  // namespace

std::string TrustedPackages::Folder() {
    std::string run;
    PlatformLocations::getRunDir(run);
    return run + "/stagehand-trusted";
}

// pread with its own offset starts at byte 0 and leaves the descriptor's position alone, so a
// caller can still read the file from where it stood.
bool TrustedPackages::DigestOf(int fd, std::string& digest) {
    Sha256 context;
    if (!context.ok()) {
        return false;
    }
    std::vector<unsigned char> buffer(kReadChunk);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        offset += n;
        if (!context.add(buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
    return context.finish(digest);
}

TrustedPackages::Bounds TrustedPackages::RecordedBounds() {
    const std::string folder = Folder();
    if (!safeFolder(folder)) {
        return Bounds();
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Bounds();
    }
    const Bounds bounds = readBounds(fd);
    ::close(fd);
    return bounds;
}

// Hashes the same buffer it writes, so the digest describes the bytes that reached `to`, even if
// the source changes during the copy. On failure `to` may hold part of the data and digest is left
// unset.
bool TrustedPackages::CopyWithDigest(int from, int to, uint64_t limit, std::string& digest) {
    Sha256 context;
    if (!context.ok()) {
        return false;
    }
    std::vector<unsigned char> buffer(kReadChunk);
    uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        copied += static_cast<uint64_t>(n);
        // Checked before writing, so no more than limit bytes reach `to`. With a limit of 100000
        // and full reads, 65536 + 34464 bytes pass, while one byte more fails with the first 65536
        // already written.
        if (copied > limit || !context.add(buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
        // A write may take only part of the buffer, so the rest is offered again from `at`.
        for (ssize_t at = 0; at < n;) {
            const ssize_t written = ::write(to, buffer.data() + at, static_cast<size_t>(n - at));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            at += written;
        }
    }
    return context.finish(digest);
}

// O_NOFOLLOW refuses a link only as the last part of the path; links in the folders above are
// still followed.
bool TrustedPackages::DigestOfFile(const std::string& path, std::string& digest) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = DigestOf(fd, digest);
    ::close(fd);
    return ok;
}

bool TrustedPackages::RecordFolder(const std::string& folder, std::string& error,
                                   size_t* recorded, const Membership& membership) {
    std::string records;
    if (!makeFolder(records, error)) {
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    size_t count = 0;
    Bounds bounds;
    // recordBelow closes fd, so it must not be closed or used here afterwards.
    bool ok = recordBelow(fd, folder, records, 0, membership, count, bounds, error);
    // The bounds rise only after a complete walk; a failed one leaves them as they were.
    if (ok && !raiseBounds(records, bounds)) {
        error = "cannot record the bounds in " + records;
        ok = false;
    }
    if (recorded != nullptr) {
        *recorded = count;
    }
    return ok;
}

bool TrustedPackages::IsRecorded(const std::string& digest, const std::string& name) {
    // A name with a tab could match across fields: "r1\ta.pkg" would fit the end of an entry with
    // request "r1" and name "a.pkg". Such names are refused here, before any file is opened.
    if (!isDigest(digest) || name.empty() || oneLine(name) != name) {
        return false;
    }
    const std::string folder = Folder();
    if (!safeFolder(folder)) {
        return false;
    }
    const int fd = ::open((folder + "/" + digest).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd < 0) {
        return false;
    }
    std::vector<std::string> entries;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ownedByUs(status)) {
        entries = liveEntries(fd);
    }
    ::close(fd);
    // The leading tab makes the whole name field match, so "a.pkg" does not match an entry for
    // "ba.pkg".
    const std::string suffix = "\t" + name;
    for (const std::string& entry : entries) {
        if (entry.size() > suffix.size() &&
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace ZT
