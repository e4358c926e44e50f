/*
 * Turns a launch request into a call on the LaunchWorkspace, made with the uid of the requesting
 * peer. A GET carries a number that findLaunchTarget maps to an address; a POST body names the
 * address or path itself. Both routes ask PeerProcess::CanActAs about the peer before they touch
 * the workspace, and PeerLaunchWorkspace passes the work on to PeerProcess::Launch. The result of
 * the workspace call is not part of the reply, so 0 means that the request was accepted.
 */
#include "service/resources/LauncherResource.h"

#include <sys/stat.h>

#include "foundation/FileActionHelper.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"
#include "service/host/RequestPeer.h"
#include "service/resources/PeerProcess.h"

namespace ZT {

namespace {

constexpr int16_t kLauncherNotFound = 404;
constexpr int16_t kLauncherForbidden = 403;

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool parseNumber(const std::string& text, int64_t& number) {
    // At most 18 digits keep the value below 10^18, inside int64_t, so the loop cannot overflow.
    // "42" gives 4, then 4 * 10 + 2 = 42. A sign or space fails the digit test, by which time
    // number may hold a partial value.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    return true;
}

}  // namespace

bool PeerLaunchWorkspace::openUrl(const std::string& url, uid_t user) {
    return PeerProcess::Launch(user, _opener, {"open", url});
}

bool PeerLaunchWorkspace::showPath(const std::string& path, uid_t user) {
    std::string folder = path;
    // A missing path also takes its parent here. A link to a folder counts as a folder, since stat
    // follows links.
    if (!isFolder(path) && !FileActionHelper::GetParentFolderPath(path, folder)) {
        return false;
    }
    return PeerProcess::Launch(user, _opener, {"open", folder});
}

LauncherResource::LauncherResource(std::shared_ptr<LaunchWorkspace> workspace)
    : _workspace(std::move(workspace)) {}

int16_t LauncherResource::handleRequest(const RefPtr<ServerRequest>& request) {
    if (request->getAction() != eServerRequestGet) {
        return ServerResourceHandlerBase::handleRequest(request);
    }
    std::string part;
    int64_t number = 0;
    std::string url;
    // The tests run in order, so a bad number or one without a target ends in 404 before the peer
    // is looked at.
    if (request->atPathComponent(part) && parseNumber(part, number) &&
        findLaunchTarget(number, url)) {
        const RequestPeer peer(*request);
        if (!peer.isKnown() || !PeerProcess::CanActAs(peer.getUid())) {
            return kLauncherForbidden;
        }
        _workspace->openUrl(url, peer.getUid());
        return 0;
    }
    return kLauncherNotFound;
}

int16_t LauncherResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object body;
    if (!request->getJsonContent(body)) {
        return kBadRequest;
    }
    std::string urlText;
    std::string path;
    bool viewInFinder = true;
    bool fallbackToParent = false;
    GetJsonType<json::String, std::string>("url", urlText, body);
    GetJsonType<json::String, std::string>("path", path, body);
    GetJsonType<json::Boolean, bool>("viewInFinder", viewInFinder, body);
    GetJsonType<json::Boolean, bool>("fallbackToParent", fallbackToParent, body);
    // When both are given, "url" wins. A path becomes a file URL so that one route below serves
    // both.
    if (urlText.empty() && !path.empty()) {
        urlText = Url::CreateFromFilePath(path).getUrlString();
    }
    if (urlText.empty()) {
        return kBadRequest;
    }
    Url url = Url::CreateFromAbsoluteURL(urlText);
    std::string scheme = "?";  // stays when the text does not parse
    url.getSchema(scheme);
    if (scheme.empty() || scheme == "?") {
        return kBadRequest;
    }
    // The service is root: what it opens for a page it opens as the user who asked, or not at all.
    const RequestPeer peer(*request);
    if (!peer.isKnown() || !PeerProcess::CanActAs(peer.getUid())) {
        return kLauncherForbidden;
    }
    const uid_t user = peer.getUid();
    if (!url.isFileUrl()) {
        _workspace->openUrl(url.getUrlString(), user);
        return 0;
    }
    std::string filePath;
    url.getFilePathEx(filePath);
    if (!viewInFinder) {
        _workspace->openUrl(url.getUrlString(), user);
        return 0;
    }
    if (!fallbackToParent) {
        _workspace->showPath(filePath, user);
        return 0;
    }
    std::vector<bool> exists;
    std::vector<bool> writable;
    // With only /a present, /a/b/c.txt is tried first, then /a/b, then /a, which is shown. A
    // failed CheckPaths climbs as well; exists[0] is read only after a success, because a failure
    // leaves the vector unset.
    for (;;) {
        // Whether it exists for the user: root would see into folders the user cannot.
        if (PeerProcess::CheckPaths(user, {filePath}, false, exists, writable) && exists[0]) {
            _workspace->showPath(filePath, user);
            break;
        }
        std::string parent;
        // A parent equal to the path would repeat forever, so the climb stops there with nothing
        // shown.
        if (!FileActionHelper::GetParentFolderPath(filePath, parent) || parent.empty() ||
            parent == filePath) {
            break;
        }
        filePath = parent;
    }
    return 0;
}

}  // namespace ZT
