/*
 * Wraps the system calls a listener on a Unix-domain socket needs: who is at the other end, how to
 * name that user, and how to clear and claim a path. The functions share no state. Failures come
 * back as return values, false or an errno number, and the caller's descriptor is never closed
 * here.
 */
#include "foundation/LocalSocket.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ZT {

bool ReadSocketPeer(int socket, SocketPeer& peer) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    return true;
}

std::string DescribeUser(uint32_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    const std::string number = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return std::string(found->pw_name) + " (" + number + ")";
    }
    return number;
}

bool RemoveStaleSocket(const std::string& path) {
    struct stat info {};
    // lstat looks at a symbolic link itself, so a link to a socket is refused below instead of
    // followed.
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(info.st_mode)) {
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

int BindSocketInPlace(int socket, const std::string& path, mode_t mode) {
    const std::filesystem::path target(path);
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    std::string privateFolder = (parent / ".sXXXXXX").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string staging = privateFolder + "/s";
    // The staging path is the parent plus 11 characters ("/.sXXXXXX/s"), so a parent of 93 gives
    // 104 and is refused.
    if (staging.size() >= kMaxLocalSocketPathLength || path.size() >= kMaxLocalSocketPathLength) {
        return ENAMETOOLONG;
    }
    if (::mkdtemp(&privateFolder[0]) == nullptr) {
        return errno;
    }
    // mkdtemp has replaced the X's in privateFolder, so the path is built again; its length is
    // unchanged.
    const std::string stagingPath = privateFolder + "/s";
    std::memcpy(address.sun_path, stagingPath.c_str(), stagingPath.size() + 1);
    int error = 0;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(stagingPath.c_str(), mode) != 0 || ::rename(stagingPath.c_str(), path.c_str()) != 0) {
        // Saved before the cleanup calls below, which may set errno themselves.
        error = errno;
    }
    ::unlink(stagingPath.c_str());
    ::rmdir(privateFolder.c_str());
    return error;
}

}  // namespace ZT
