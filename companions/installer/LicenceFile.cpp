/*
 * Finds the licence in the bundle's resources, reads it whole into memory and files copies of it
 * elsewhere. A copy gets its bytes and mode and is synced under a temporary name before it is
 * linked to the final one, and the temporary name is removed whether or not that worked. The
 * licence is read first, so without it nothing is created on disk.
 */
#include "companions/installer/LicenceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "foundation/FdIo.h"
#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

// "a/b.rtf" gives "a", "/b.rtf" gives "/" and a bare "b.rtf" gives ".", so the result is never
// empty.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string LicenceFile::ResourcePath() {
    std::string resources;
    PlatformLocations::getMainBundleResourcesDir(resources);
    const std::string path = resources + "/" + kResourceName;
    return ZTL::FileUtils::FileExists(path) ? path : std::string();
}

bool LicenceFile::Read(std::string& bytes) {
    const std::string path = ResourcePath();
    if (path.empty()) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) {
        return false;
    }
    bytes = content.str();
    return true;
}

int LicenceFile::CopyTo(const std::string& destination) {
    std::string bytes;
    if (!Read(bytes)) {
        return ENOENT;
    }
    struct stat existing {};
    // lstat does not follow links, so even a dangling symbolic link counts as existing.
    if (::lstat(destination.c_str(), &existing) == 0) {
        return EEXIST;
    }
    // Beside the destination, because link() cannot cross file systems.
    std::string temporary = folderOf(destination) + "/.licence-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (::fchmod(fd, kFileMode) != 0 || !WriteFully(fd, bytes) || ::fsync(fd) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    ::close(fd);
    // link() never replaces: a file that appeared meanwhile stays, and a half copy never shows.
    if (error == 0 && ::link(temporary.c_str(), destination.c_str()) != 0) {
        error = errno;
    }
    ::unlink(temporary.c_str());
    return error;
}

int MacStoreEula(const std::string& destination) {
    return LicenceFile::CopyTo(destination);
}

}  // namespace ZT
