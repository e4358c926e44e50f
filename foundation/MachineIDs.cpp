#include "foundation/MachineIDs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/filesystem.hpp>

#include "foundation/Base64.h"
#include "foundation/Hex.h"
#include "foundation/PlatformLocations.h"
#include "foundation/StringUtils.h"
#include "foundation/Uuid.h"

namespace ZT {

const char* const kMacIDFilePath = "/Users/Shared/.4oaLkgIGnA";
const char* const kLinuxIDFilePath = "/var/opt/veltro/.4oaLkgIGnA";
const char* const kMachineIDFileMessage = "generated identifier / do not edit";

namespace {

// Lines read from the identifier file at most; the identifier is the second.
constexpr int kIDFileMaxLines = 4;
constexpr size_t kMACAddressBytes = 6;
// The interface type of loopback devices (ARPHRD_LOOPBACK).
constexpr const char* kLoopbackType = "772";
constexpr mode_t kIDFolderMode = 0755;
constexpr mode_t kIDFileMode = 0644;

std::string systemPath(const std::string& absolute) {
    return PlatformLocations::getSystemPath(absolute);
}

// The first line of a small system file, without surrounding blanks; empty when unreadable.
std::string readValue(const std::string& absolute) {
    std::ifstream in(systemPath(absolute));
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::string();
    }
    return TrimBlanks(line);
}

std::string firstValue(std::initializer_list<const char*> files) {
    for (const char* file : files) {
        std::string value = readValue(file);
        if (!value.empty()) {
            return value;
        }
    }
    return std::string();
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool parseMACAddress(const std::string& text, unsigned char (&bytes)[kMACAddressBytes]) {
    if (text.size() != kMACAddressBytes * 3 - 1) {
        return false;
    }
    for (size_t i = 0; i < kMACAddressBytes; ++i) {
        if (i > 0 && text[i * 3 - 1] != ':') {
            return false;
        }
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const int digit = HexDigitValue(text[i * 3 + j]);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    return true;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

[[noreturn]] void throwCorrupt() {
    throw std::runtime_error("Failed to read machine UUID; file may be corrupt.");
}

[[noreturn]] void throwInvalidObject() {
    throw std::runtime_error("Invalid identifier object encountered.");
}

[[noreturn]] void throwWriteFailure(const std::string& path, const std::string& what) {
    throw std::runtime_error("Failed to create machine identifier file " + path + ": " + what);
}

std::string readIdentifierFile(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (static_cast<int>(lines.size()) < kIDFileMaxLines && std::getline(in, line)) {
        lines.push_back(line);
    }
    // An empty identifier is as unusable as a missing one.
    if (lines.size() < 2 || lines[1].empty()) {
        throwCorrupt();
    }
    return lines[1];
}

// Creates each missing folder of the identifier's path below the root, readable by all and
// writable by its owner only.
void makeIdentifierFolder(const std::string& folder) {
    const std::string root = PlatformLocations::getRootPrefix();
    std::string path = root;
    const std::string rest = folder.substr(root.size());
    size_t start = 1;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        path = root + rest.substr(0, end);
        if (::mkdir(path.c_str(), kIDFolderMode) != 0 && errno != EEXIST) {
            throwWriteFailure(folder, std::strerror(errno));
        }
        start = end + 1;
    }
}

// The file is shared by every user's programs, so only its owner (or root) may be able to
// replace it.
void checkIdentifierFolder(const std::string& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        throwWriteFailure(folder, std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throwWriteFailure(folder, "not a folder");
    }
    if ((st.st_mode & S_IWOTH) || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
        throwWriteFailure(folder, "the folder may be changed by other users");
    }
}

// Writes a new file next to the final one and moves it into place only when nothing is there
// yet. False when another writer got there first; throws when it cannot be written.
bool createIdentifierFile(const std::string& path, const std::string& identifier) {
    const std::string folder = path.substr(0, path.rfind('/'));
    makeIdentifierFolder(folder);
    checkIdentifierFolder(folder);

    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        throwWriteFailure(path, std::strerror(errno));
    }
    const std::string content = std::string(kMachineIDFileMessage) + "\n" + identifier + "\n";
    bool written = ::fchmod(fd, kIDFileMode) == 0;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    const int writeError = errno;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        throwWriteFailure(path, std::strerror(writeError));
    }

    int moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without exclusive rename: a hard link is just as exclusive.
        moved = ::link(temp.c_str(), path.c_str());
        const int linkError = errno;
        ::unlink(temp.c_str());
        errno = linkError;
    }
    const int moveError = errno;
    if (moved != 0) {
        ::unlink(temp.c_str());
        if (moveError == EEXIST) {
            return false;
        }
        throwWriteFailure(path, std::strerror(moveError));
    }
    if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

std::string MachineIDs::GetFirstMACAddress(char separator, bool upperCase) {
    const std::string net = systemPath("/sys/class/net");
    for (const std::string& name : listFolder(net)) {
        const std::string interface = net + "/" + name;
        if (readValue("/sys/class/net/" + name + "/type") == kLoopbackType ||
            !exists(interface + "/device")) {
            continue;
        }
        unsigned char bytes[kMACAddressBytes];
        if (!parseMACAddress(readValue("/sys/class/net/" + name + "/address"), bytes)) {
            continue;
        }
        std::string text;
        for (size_t i = 0; i < kMACAddressBytes; ++i) {
            if (i > 0 && separator != '\0') {
                text += separator;
            }
            HexAppendByte(text, bytes[i], upperCase ? HexLetters::Upper : HexLetters::Lower);
        }
        return text;
    }
    throw std::runtime_error("No en0 interface configured.");
}

std::string MachineIDs::GetHardwareSerialString() {
    return firstValue(
        {"/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/product_uuid", "/etc/machine-id"});
}

std::string MachineIDs::GetHardwareUUID() {
    return firstValue({"/sys/class/dmi/id/product_uuid", "/etc/machine-id"});
}

std::string MachineIDs::GetRAMSerialNumber() {
    return readValue("/sys/class/dmi/id/board_serial");
}

std::string MachineIDs::GetMachineUUID() {
    const std::string path = systemPath(kLinuxIDFilePath);
    // Twice at most: a second pass reads the file that a concurrent caller created first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const boost::filesystem::file_status status = boost::filesystem::status(path);
        if (status.type() == boost::filesystem::regular_file) {
            return readIdentifierFile(path);
        }
        if (status.type() != boost::filesystem::file_not_found) {
            throwInvalidObject();
        }
        const std::string identifier = GenerateUUIDString();
        if (createIdentifierFile(path, identifier)) {
            return identifier;
        }
    }
    // Something that is not a file keeps the name taken (a dangling link, for instance).
    throwInvalidObject();
}

std::string MachineIDs::QVGetOSInstallationIdentifier(const std::string& suffix) {
    std::string text = GetHardwareSerialString();
    if (text.empty()) {
        text = GetFirstMACAddress(':', false);
        if (text.empty()) {
            throw std::runtime_error("invalid mac address");
        }
    }
    text += suffix;
    const std::string encoded = Base64::encode(text);
    return "M=" + encoded.substr(0, encoded.find('\n'));
}

std::string MachineIDs::QVGetMachineDisplayName() {
    std::ifstream in(systemPath("/etc/machine-info"));
    std::string line;
    const std::string key = "PRETTY_HOSTNAME=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = TrimBlanks(line.substr(key.size()));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) {
                return value;
            }
        }
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return std::string();
    }
    return host;
}

}  // namespace ZT
