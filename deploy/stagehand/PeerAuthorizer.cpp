#include "deploy/stagehand/PeerAuthorizer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/PlatformLocations.h"
#include "platform/privileged/PrivilegedHelper.h"

namespace ZT {

namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }

  private:
    int _fd;
};

bool readExecutable(pid_t pid, std::string& path) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), &buffer[0], buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return false;
    }
    path.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

// The real and effective user of the process now; SO_PEERCRED tells who connected.
bool readUids(pid_t pid, uid_t& real, uid_t& effective) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            std::istringstream fields(line.substr(4));
            return static_cast<bool>(fields >> real >> effective);
        }
    }
    return false;
}

std::string describeMode(const std::string& path, const struct stat& status) {
    std::ostringstream text;
    text << "'" << path << "' (owner " << status.st_uid << ", mode " << std::oct
         << (status.st_mode & 07777) << ")";
    return text.str();
}

}  // namespace

std::vector<std::string> PeerAuthorizer::AuthorizedClientPaths() {
    std::string appSupport;
    std::string programs;
    PlatformLocations::getSystemAppSupportDir(appSupport);
    PlatformLocations::getProgramFilesDir(programs);
    return {
        appSupport + "/Tarnby/Services/Tarnby Service.app/Contents/MacOS/tarnby-service",
        // The installer's prefix: bin/tarnby-service-installer, share/tarnby-service-installer/.
        programs + "/tarnby-service-installer/bin/tarnby-service-installer",
        programs + "/Veltro App.app/Contents/MacOS/veltro-app",
    };
}

PeerAuthorizer::PeerAuthorizer() : PeerAuthorizer(AuthorizedClientPaths()) {}

PeerAuthorizer::PeerAuthorizer(std::vector<std::string> authorizedPaths, std::string label)
    : _authorizedPaths(std::move(authorizedPaths)), _label(std::move(label)) {}

bool PeerAuthorizer::IsRootOwnedPath(const std::string& path, std::string& why) {
    const std::string root = PlatformLocations::getRootPrefix();
    std::string current = path;
    while (true) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0) {
            why = "'" + current + "' cannot be read: " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            why = "'" + current + "' is a symbolic link";
            return false;
        }
        if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = describeMode(current, status) + " may be changed by others than root";
            return false;
        }
        if (current == "/" || current == root) {
            return true;
        }
        const size_t slash = current.find_last_of('/');
        if (slash == std::string::npos) {
            why = "'" + path + "' is not absolute";
            return false;
        }
        current = slash == 0 ? "/" : current.substr(0, slash);
        if (!root.empty() && current.size() < root.size()) {
            why = "'" + path + "' is outside the root folder";
            return false;
        }
    }
}

PeerAuthorizer::Decision PeerAuthorizer::check(const SocketPeer& peer) const {
    Decision decision;
    if (peer.uid == 0 || peer.uid == ::geteuid()) {
        decision.accepted = true;
        return decision;
    }
    const pid_t pid = static_cast<pid_t>(peer.pid);
    const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pid <= 0 || pidfd.get() < 0) {
        decision.reason = "the process has gone";
        return decision;
    }
    uid_t real = 0;
    uid_t effective = 0;
    if (!readUids(pid, real, effective) || real != peer.uid || effective != peer.uid) {
        decision.reason = "the process is no longer the user that connected";
        return decision;
    }
    if (!readExecutable(pid, decision.executable)) {
        decision.reason = "its program cannot be read";
        return decision;
    }
    PrivilegedClientGrant grant;
    PrivilegedClientGrant current;
    if (PrivilegedClientGrant::Read(_label, grant) && grant.pid == pid && grant.uid == peer.uid &&
        PrivilegedClientGrant::Describe(pid, current) && current.startTime == grant.startTime &&
        current.uid == grant.uid) {
        // Still the same process: its pid was not reused while we looked.
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0) {
            decision.reason = "the process ended during the check";
            return decision;
        }
        decision.accepted = true;
        return decision;
    }
    if (std::find(_authorizedPaths.begin(), _authorizedPaths.end(), decision.executable) ==
        _authorizedPaths.end()) {
        decision.reason = "its program is not an authorised client";
        return decision;
    }
    // The program that runs must be the file at the listed name, not one renamed away.
    struct stat running;
    struct stat named;
    const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(exeLink.c_str(), &running) != 0 ||
        ::lstat(decision.executable.c_str(), &named) != 0 || running.st_dev != named.st_dev ||
        running.st_ino != named.st_ino) {
        decision.reason = "its program is no longer the file at the listed path";
        return decision;
    }
    if (!IsRootOwnedPath(decision.executable, decision.reason)) {
        return decision;
    }
    // Still the same process: its pid was not reused while we looked.
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0) {
        decision.reason = "the process ended during the check";
        return decision;
    }
    decision.accepted = true;
    return decision;
}

}  // namespace ZT
