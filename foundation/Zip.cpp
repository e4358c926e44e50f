/*
 * Builds zip archives through minizip and reads them through the unzipper. Writing is lazy: the
 * archive file is created by the first successful lookup of a file to add, or by saving, and
 * saving closes it for good. Adding a folder walks it and passes each regular file to the same
 * routine that adds single files, all under one recursive mutex. Flags for a failed creation and
 * for failed archive writes last for the object's lifetime and decide the result of saving. The
 * static readers share none of this state and open the archive afresh on each call.
 */
#include "foundation/Zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/ZipUtils.h"

namespace ZT {

namespace {

// Entries from this size on need zip64 headers.
constexpr uint64_t kZip64Threshold = 0xFFFFFFFFull;

// With base "/data/in", the file "/data/in/a.txt" becomes "/a.txt" and then "a.txt". A non-empty
// entryName replaces that result, but also loses one leading separator, so that entries are stored
// with relative names.
std::string entryNameFor(const std::string& filePath, const std::string& basePath,
                         const std::string& entryName) {
    std::string name = filePath;
    if (!basePath.empty() && name.compare(0, basePath.size(), basePath) == 0) {
        name.erase(0, basePath.size());
    }
    if (!entryName.empty()) {
        name = entryName;
    }
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        name.erase(0, 1);
    }
    return name;
}

// Closes the descriptor on each early return of addFile; copying is disabled because two owners
// would close it twice.
class FdCloser {
  public:
    explicit FdCloser(int fd) : _fd(fd) {}
    ~FdCloser() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int _fd;
};

}  // namespace

// Holds the writing state behind Zip. The handle is non-null only between a successful creation
// and save.
class ZipPvt {
  public:
    explicit ZipPvt(const std::string& path) : zipPath(path) {}

    // Opens the archive on first use; false when it cannot be created.
    bool ensureOpen() {
        if (handle != nullptr) {
            return true;
        }
        // Once saved, the archive must not be reopened, since APPEND_STATUS_CREATE would start it
        // anew and lose the saved content. A failed creation is not retried either.
        if (closed || createFailed) {
            return false;
        }
        handle = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
        if (handle == nullptr) {
            createFailed = true;
            return false;
        }
        openForWriting = true;
        return true;
    }

    // Streams one regular file into a new entry. The source is checked before the archive is
    // opened, so a missing file neither creates the archive nor marks it as damaged.
    bool addFile(const std::string& filePath, const std::string& basePath,
                 const std::string& entryName, bool followLinks) {
        const int fd =
            ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            return false;
        }
        FdCloser closer(fd);
        struct stat info {};
        // Checks the opened descriptor rather than the path, so the type, size and time belong to
        // the very file that is read below.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            return false;
        }
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!ensureOpen()) {
            return false;
        }
        const std::string name = entryNameFor(filePath, basePath, entryName);
        // Stays zeroed if the time cannot be converted; the file is still added.
        zip_fileinfo fileInfo{};
        struct tm local {};
        const time_t modified = info.st_mtime;
        if (localtime_r(&modified, &local) != nullptr) {
            fileInfo.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
            fileInfo.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
            fileInfo.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
            fileInfo.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
            fileInfo.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
            // struct tm counts years from 1900, so 124 becomes 2024. Months start at 0 in both
            // structures and need no shift.
            fileInfo.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        }
        // Must be known before any data is written, because the local header comes first and needs
        // room for 64-bit sizes.
        const int zip64 = static_cast<uint64_t>(info.st_size) >= kZip64Threshold ? 1 : 0;
        if (zipOpenNewFileInZip3_64(handle, name.c_str(), &fileInfo, nullptr, 0, nullptr, 0,
                                    nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    zip64) != ZIP_OK) {
            damaged = true;
            return false;
        }
        bool ok = true;
        char block[Zip::kCopyBlockBytes];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A read error fails this call without setting damaged, which records failures of
            // archive writes. The entry is still closed below.
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) {
                break;
            }
            if (zipWriteInFileInZip(handle, block, static_cast<unsigned>(got)) != ZIP_OK) {
                ok = false;
                damaged = true;
                break;
            }
        }
        // Runs after a failed copy too, because the entry has to be finished before another can be
        // opened.
        if (zipCloseFileInZip(handle) != ZIP_OK) {
            ok = false;
            damaged = true;
        }
        return ok;
    }

    // Adds the files of a folder, stopping at the first one that fails. Entries are written for
    // files alone, so an empty folder leaves no trace in the archive. The mutex is recursive
    // because this calls itself and addFile while holding it.
    bool addDirectory(const std::string& folderPath, bool recursive, const std::string& basePath) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        struct stat info {};
        // Follows a link given as the starting folder, whereas links found inside are left out by
        // the check on each child.
        if (::stat(folderPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return false;
        }
        // A folder seen before counts as success, so adding it again does not report an error or
        // duplicate its files.
        if (!foldersAdded.insert({info.st_dev, info.st_ino}).second) {
            return true;
        }
        DIR* folder = ::opendir(folderPath.c_str());
        if (folder == nullptr) {
            return false;
        }
        std::string prefix = folderPath;
        if (prefix.empty() || prefix.back() != '/') {
            prefix += '/';
        }
        bool ok = true;
        while (ok) {
            const dirent* entry = ::readdir(folder);
            if (entry == nullptr) {
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat child {};
            // An entry that cannot be examined, for instance one deleted since it was listed, is
            // skipped without failing the walk.
            if (::fstatat(::dirfd(folder), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            const std::string path = prefix + name;
            if (S_ISDIR(child.st_mode)) {
                if (recursive) {
                    ok = addDirectory(path, recursive, basePath);
                }
            } else if (S_ISREG(child.st_mode)) {
                // Links are not followed here, so a file swapped for a link after the check above
                // is refused by the open.
                ok = addFile(path, basePath, std::string(), false);
            }
        }
        ::closedir(folder);
        return ok;
    }

    bool save() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (closed) {
            // Repeated calls report the outcome of the first one without touching the archive.
            return !createFailed && !damaged;
        }
        // Creates the archive even if nothing was added, giving an empty zip. This must come
        // before closed is set, since ensureOpen refuses a closed archive.
        const bool opened = ensureOpen();
        closed = true;
        if (!opened) {
            return false;
        }
        const int rc = zipClose(handle, nullptr);
        // zipClose releases the handle whatever it returns, so it must not be used again.
        handle = nullptr;
        openForWriting = false;
        if (rc != ZIP_OK) {
            damaged = true;
        }
        return !damaged;
    }

    zipFile handle = nullptr;
    bool openForWriting = false;
    std::recursive_mutex mutex;
    std::string zipPath;
    // Folders already walked, by device and inode, so that a folder reached twice is written once.
    std::set<std::pair<dev_t, ino_t>> foldersAdded;
    bool closed = false;
    bool createFailed = false;
    // A write into the archive failed: its content cannot be trusted.
    bool damaged = false;
};

Zip::Zip(const std::string& zipPath) : _pvt(new ZipPvt(zipPath)) {}

Zip::~Zip() {
    // Finishes an archive that was begun but not saved. One that was never opened is left alone,
    // so merely constructing a Zip creates no file.
    if (_pvt->openForWriting) {
        _pvt->save();
    }
}

bool Zip::addFile(const std::string& filePath, const std::string& basePath,
                  const std::string& entryName) {
    // A file named directly by the caller may be a link, unlike those met while walking a folder.
    return _pvt->addFile(filePath, basePath, entryName, true);
}

bool Zip::addDirectory(const std::string& folderPath, bool recursive, const std::string& basePath) {
    return _pvt->addDirectory(folderPath, recursive, basePath);
}

bool Zip::save(const std::function<void(double)>&) {
    return _pvt->save();
}

int Zip::Extract(const std::string& zipPath, const std::string& folder) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return kExtractCannotOpen;
    }
    return archive.extractAll(folder);
}

// Replaces the contents of names on success and leaves them untouched when the archive cannot be
// opened.
int Zip::ReadZipFilenames(const std::string& zipPath, std::vector<std::string>& names) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return -1;
    }
    names = archive.getFilenames();
    return 0;
}

int Zip::ReadZipEntries(const std::string& zipPath, std::vector<std::string>& fileNames,
                        std::vector<std::string>& folderNames) {
    ziputils::unzipper archive;
    if (!archive.open(zipPath)) {
        return -1;
    }
    fileNames = archive.getFilenames();
    folderNames = archive.getFolders();
    return 0;
}

int Zip::ReadZipFileBytes(const std::string& zipPath, const std::string& entryName,
                          std::vector<char>& bytes, uint64_t maxBytes) {
    ziputils::unzipper archive;
    // An archive that cannot be opened and an entry that cannot be found both give -1; the result
    // of the copy itself is passed on as it is.
    if (!archive.open(zipPath) || !archive.openEntry(entryName)) {
        return -1;
    }
    return archive.writeToVector(bytes, maxBytes);
}

}  // namespace ZT
