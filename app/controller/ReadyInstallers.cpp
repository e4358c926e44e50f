/*
 * Decides whether an installer path may be started. Ready events fill a mutex-guarded table from
 * product identifier to path; Refusal compares the requested path with that table and then has
 * FileRefusal inspect the file system. Both answer with a reason, and an empty string means no
 * objection. A path must therefore be noted before Refusal can accept it.
 */
#include "app/controller/ReadyInstallers.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <mutex>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/ServiceSocket.h"

namespace ZT {

namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::string>& table() {
    static std::map<std::string, std::string> announced;
    return announced;
}

bool writableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// An owner other than root counts only when the entry at the service's socket path is itself a
// socket with that same owner; if the socket is absent, only root's files pass.
bool ownedByRootOrService(const struct stat& info) {
    if (info.st_uid == 0) {
        return true;
    }
    struct stat socket {};
    const std::string socketPath = ServiceSocketPath();
    return ::lstat(socketPath.c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode) &&
           socket.st_uid == info.st_uid;
}

// Trailing slashes go first, because a folder may be given as "/a/b/": trimmed to "/a/b" it yields
// "/a", not "/a/b". A bare "b" yields "." and "/b" yields "/".
std::string containingFolder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

void ReadyInstallers::noteReadyEvent(const json::Object& content) {
    std::string identifier;
    std::string path;
    if (GetJsonType<json::String>("identifier", identifier, content) &&
        GetJsonType<json::String>("pathToInstaller", path, content)) {
        note(identifier, path);
    }
}

void ReadyInstallers::note(const std::string& identifier, const std::string& path) {
    if (identifier.empty() || path.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(tableMutex());
    // Assignment replaces the earlier entry, so after a second announcement for a product its
    // first path is refused.
    table()[identifier] = path;
}

void ReadyInstallers::clear() {
    std::lock_guard<std::mutex> lock(tableMutex());
    table().clear();
}

std::string ReadyInstallers::Refusal(const std::string& identifier, const std::string& path) {
    {
        // The inner scope releases the lock before FileRefusal makes its file system calls, so a
        // slow disk does not hold up new announcements.
        std::lock_guard<std::mutex> lock(tableMutex());
        const auto entry = table().find(identifier);
        if (entry == table().end() || entry->second != path) {
            return "the service announced no such installer";
        }
    }
    return FileRefusal(path);
}

std::string ReadyInstallers::FileRefusal(const std::string& path) {
    struct stat installer {};
    if (path.empty() || ::lstat(path.c_str(), &installer) != 0) {
        return "the installer does not exist";
    }
    if (!S_ISREG(installer.st_mode) && !S_ISDIR(installer.st_mode)) {
        return "the installer is not a file or folder";
    }
    if (writableByOthers(installer)) {
        return "the installer is writable by others than its owner";
    }
    if (!ownedByRootOrService(installer)) {
        return "the installer is owned by neither root nor the service";
    }
    // Whoever may write the folder may swap the installer after this check.
    struct stat folder {};
    if (::stat(containingFolder(path).c_str(), &folder) != 0 || writableByOthers(folder)) {
        return "the installer's folder is writable by others than its owner";
    }
    return std::string();
}

}  // namespace ZT
