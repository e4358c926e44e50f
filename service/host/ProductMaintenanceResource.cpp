/*
 * Starts a product database backup when a client posts to the resource. The constructor registers
 * a single handler part, whose POST handler reads an optional path from the body and lets
 * confineOutputPath judge it first as text, then against the folders that really exist. The
 * normalised path goes to the task factory, and the task is submitted as an immediate job. A bad
 * path or a failed submission is answered through refuse.
 */
#include "service/host/ProductMaintenanceResource.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

// Lexically: "." and empty components dropped, ".." takes one back. False for a relative path,
// a NUL, or a ".." above the root.
bool normaliseAbsolute(const std::string& path, std::string& out) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    std::vector<std::string> parts;
    size_t at = 1;
    // The bound includes path.size(), which substr still takes as a start: "/a/" ends with an
    // empty component there, and it is dropped.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    out.clear();
    for (const std::string& part : parts) {
        out += "/" + part;
    }
    if (out.empty()) {
        out = "/";
    }
    return true;
}

int16_t refuse(const RefPtr<ServerRequest>& request, int16_t status, const std::string& message) {
    request->respond(_JSON_BUILDER().int32("status", status).string("message", message));
    return status;
}

}  // namespace

ProductMaintenanceResource::ProductMaintenanceResource(const ProductMaintenanceTasks& tasks)
    : _tasks(tasks) {
    _configurePartExtensions();
}

void ProductMaintenanceResource::_configurePartExtensions() {
    RefPtr<BasicServerHandlerPart> part(new BasicServerHandlerPart(kBackupPartName));
    // The handler keeps a bare this, so the part must not call it once the resource is gone.
    part->setPostHandler(
        [this](const RefPtr<ServerRequest>& request) { return handleBackupRequest(request); });
    addHandler(part);
}

bool ProductMaintenanceResource::confineOutputPath(const std::string& requested,
                                                   const std::string& folder, std::string& path,
                                                   std::string& error) {
    std::string root;
    std::string normalised;
    if (!normaliseAbsolute(folder, root) || !normaliseAbsolute(requested, normalised)) {
        error = "outputPath must be an absolute path inside " + folder;
        return false;
    }
    // The length test comes first, so the index below stays in range, and it refuses the folder
    // itself. The separator test refuses neighbours: with root "/srv/db", "/srv/dbx/f" matches the
    // first 7 characters but has 'x' at index 7.
    if (normalised.size() <= root.size() + 1 || normalised.compare(0, root.size(), root) != 0 ||
        normalised[root.size()] != '/') {
        error = "outputPath must name a file inside " + root;
        return false;
    }
    // Root writes, renames and deletes there: no link may turn that elsewhere. What does not
    // exist yet is made by the backup itself, without following links.
    std::string current = root;
    size_t at = root.size();
    // Each round checks one longer prefix: for root "/b" and path "/b/x/f" they are "/b", "/b/x"
    // and "/b/x/f". A prefix as long as the whole path is the file itself, and it alone may be a
    // regular file.
    while (true) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing can exist below a missing component, so the rest needs no check.
            if (errno == ENOENT) {
                break;
            }
            error = "outputPath cannot be checked: " + current;
            return false;
        }
        const bool last = current.size() == normalised.size();
        if (S_ISLNK(info.st_mode)) {
            error = "outputPath must not pass through a symbolic link: " + current;
            return false;
        }
        if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
            error = std::string("outputPath must name a file in folders: ") + current +
                    (last ? " is not a file" : " is not a folder");
            return false;
        }
        if (last) {
            break;
        }
        const size_t next = normalised.find('/', at + 1);
        at = next == std::string::npos ? normalised.size() : next;
        current = normalised.substr(0, at);
    }
    path = normalised;
    return true;
}

int16_t ProductMaintenanceResource::handleBackupRequest(const RefPtr<ServerRequest>& request) {
    std::string requested;
    json::Object content;
    // Without JSON content the path stays empty, which is no error: the empty outputPath below
    // makes the task use the default backup file.
    if (request->getJsonContent(content)) {
        GetJsonType<json::String, std::string>(kOutputPathKey, requested, content);
    }
    std::string outputPath;
    if (!requested.empty()) {
        std::string error;
        if (!confineOutputPath(requested, _tasks.options().databaseBackupFolder, outputPath,
                               error)) {
            return refuse(request, kBadRequest, error);
        }
    }
    if (!JobManager::getInstance().submitTaskAsImmediateJob(
            _tasks.createProductDbBackupTask(outputPath))) {
        return refuse(request, kInternalError, "The backup could not be started");
    }
    return 0;
}

}  // namespace ZT
