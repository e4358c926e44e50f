#include "platform/privileged/TrustedPackages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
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
constexpr size_t kDigestHexLength = 64;

bool ownedByUs(const struct stat& status) {
    return status.st_uid == 0 || status.st_uid == ::geteuid();
}

bool safeFolder(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ownedByUs(status) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isDigest(const std::string& text) {
    if (text.size() != kDigestHexLength) {
        return false;
    }
    for (char c : text) {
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
    std::filesystem::create_directories(run, ignored);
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

bool recordDigest(const std::string& folder, const std::string& digest) {
    const std::string path = folder + "/" + digest;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool recordBelow(int folderFd, const std::string& shown, const std::string& records, int depth,
                 size_t& count, std::string& error) {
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
        const int fd = ::openat(::dirfd(dir), name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat status;
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;  // a link, or gone
        }
        const bool vouched = ownedByUs(status) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        if (S_ISDIR(status.st_mode) && vouched && depth < TrustedPackages::kMaxDepth) {
            ok = recordBelow(fd, shown + "/" + name, records, depth + 1, count, error);
            continue;
        }
        if (S_ISREG(status.st_mode) && vouched) {
            std::string digest;
            if (++count > TrustedPackages::kMaxFilesPerRecording) {
                error = shown + " holds too many files";
                ok = false;
            } else if (!TrustedPackages::DigestOf(fd, digest) || !recordDigest(records, digest)) {
                error = "cannot record " + shown + "/" + name;
                ok = false;
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

std::string TrustedPackages::Folder() {
    std::string run;
    PlatformLocations::getRunDir(run);
    return run + "/stagehand-trusted";
}

bool TrustedPackages::DigestOf(int fd, std::string& digest) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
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
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
            return false;
        }
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) {
        return false;
    }
    digest = ZT::HexEncode(value, length);
    return true;
}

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
                                   size_t* recorded) {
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
    const bool ok = recordBelow(fd, folder, records, 0, count, error);
    if (recorded != nullptr) {
        *recorded = count;
    }
    return ok;
}

bool TrustedPackages::IsRecorded(const std::string& digest) {
    if (!isDigest(digest)) {
        return false;
    }
    const std::string folder = Folder();
    if (!safeFolder(folder)) {
        return false;
    }
    struct stat status;
    return ::lstat((folder + "/" + digest).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ownedByUs(status);
}

}  // namespace ZT
