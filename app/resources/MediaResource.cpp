/*
 * Finds image files by name and gives them out in two ways: handleGetRequest() streams a thumbnail
 * from a job, and getMediaResponse() puts a file into a JSON reply. Both test the text of the name
 * with isIdentifier() and then the place on disk with existsInside(). initialize() must come
 * first, since existsInside() refuses everything while the folders are empty. A queued job holds a
 * plain this, so the resource must outlive it.
 */
#include "app/resources/MediaResource.h"

#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/MessageJob.h"
#include "messaging/ServerRequest.h"
#include "model/ContentLocations.h"

namespace ZT {

namespace {

// The first two pieces of an identifier are left out of the path and the third names the first
// folder, so fewer than three give no path.
constexpr size_t kMinAtlasPieces = 3;

// Resolves symbolic links and ".." to an absolute path. realpath() fails for a path that does not
// exist, so an empty result also serves as the existence test.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The file exists and its real path lies inside the folder's real path.
bool existsInside(const std::string& file, const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    const std::string realFile = realPath(file);
    const std::string realFolder = realPath(folder);
    if (realFile.empty() || realFolder.empty()) {
        return false;
    }
    // The closing slash keeps out siblings: with the folder /srv/media, the file
    // /srv/media-old/a.png begins with the folder's text but not with "/srv/media/". The root
    // already ends in a slash and must not get a second one.
    const std::string prefix = realFolder == "/" ? realFolder : realFolder + "/";
    // For the root folder it is the size test that rules out the folder itself.
    return realFile.compare(0, prefix.size(), prefix) == 0 && realFile.size() > prefix.size();
}

}  // namespace

void MediaResource::initialize() {
    _profilesRoot.clear();
    ContentLocations::GetRovuduvUrozeProfilesRoot(_profilesRoot);
    ContentLocations::GetPathToMediaContent(_mediaFolder);
}

bool MediaResource::isIdentifier(const std::string& name) {
    for (const char c : name) {
        // The ranges are plain ASCII, so the locale has no say. A slash is not allowed, so a name
        // cannot add a folder level.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    // A name such as "a..b" has an empty middle piece and is refused, so ".." cannot appear in a
    // path built from a name.
    for (const std::string& piece : ZT::StringSplit(name, ".")) {
        if (piece.empty()) {
            return false;
        }
    }
    return true;
}

std::string MediaResource::getRovuduvUrozePathFromIdentifier(const std::string& identifier) const {
    const std::vector<std::string> pieces = ZT::StringSplit(identifier, ".");
    if (pieces.size() < kMinAtlasPieces) {
        return std::string();
    }
    std::string path = _profilesRoot;
    // With the root /p, the identifier "a.b.c.d" gives /p/c/d.
    for (size_t index = kMinAtlasPieces - 1; index < pieces.size(); ++index) {
        FileActionHelper::AppendPathComponent(path, pieces[index]);
    }
    return path;
}

std::string MediaResource::getProductSkeletonThumbnailFromIdentifier(
    const std::string& identifier) const {
    std::string path = _mediaFolder;
    FileActionHelper::AppendPathComponent(path, identifier);
    // The suffix is joined to the last component as text: "a.b.c" becomes "a.b.c-thumbnail.jpg" in
    // the media folder. Nothing is looked up on disk here.
    return path + kSkeletonThumbnailSuffix;
}

// The atlas folder wins over the shared media folder. An identifier with fewer than three pieces
// goes straight to the second.
std::string MediaResource::findThumbnail(const std::string& identifier) const {
    if (!isIdentifier(identifier)) {
        return std::string();
    }
    // Without an atlas folder the plug-in candidate would be a file at the root: skipped.
    const std::string atlasFolder = getRovuduvUrozePathFromIdentifier(identifier);
    if (!atlasFolder.empty()) {
        std::string candidate = atlasFolder;
        FileActionHelper::AppendPathComponent(candidate, kPluginThumbnail);
        if (existsInside(candidate, _profilesRoot)) {
            return candidate;
        }
    }
    const std::string skeleton = getProductSkeletonThumbnailFromIdentifier(identifier);
    return existsInside(skeleton, _mediaFolder) ? skeleton : std::string();
}

int16_t MediaResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    if (!request->getMessageWriter()) {
        return kBadRequest;
    }
    RefPtr<ServerRequest> held = request;
    RefPtr<Job> job = makeLambdaJob([this, held]() {
        Url url = held->getUrl();
        std::map<std::string, std::string> params;
        url.getQueryParams(params, true);
        const auto name = params.find("name");
        if (name == params.end() || name->second.empty()) {
            return eJobSuccess;  // nothing asked: the reply completes empty
        }
        // Tested again although the handler checked it, because the writer may have gone while the
        // job was waiting.
        const RefPtr<MessageWriter> writer = held->getMessageWriter();
        if (!isIdentifier(name->second)) {
            if (writer) {
                writer->setError(kBadRequest);
            }
            return eJobFailed;
        }
        const std::string thumbnail = findThumbnail(name->second);
        if (thumbnail.empty() || !writer) {
            return eJobFailed;  // no thumbnail: an empty reply
        }
        RefPtr<SendFileMessageJob> send(new SendFileMessageJob(writer, true, thumbnail, true));
        // Run in place, so its completion hooks (which close the message) are called here.
        const eJobResult result = send->executeJob();
        if (result == eJobSuccess) {
            send->onComplete();
        } else {
            send->onFailed();
        }
        return result;
    });
    if (!JobManager::getInstance().submitJob(job, 0)) {
        return kInternalError;
    }
    // Says only that the job was queued; a refused name or a missing thumbnail comes to light
    // inside the job.
    return 0;
}

// The reply is left untouched whenever the result is false.
bool MediaResource::getMediaResponse(const json::Object& request, json::Object& reply) const {
    const auto path = request.Find("path");
    if (path == request.End()) {
        return false;
    }
    const json::String* name = json_lookup::elementAs<json::String>(path->element);
    // A value that is not a string is refused along with a bad name. "logo.png" passes, while
    // "sub/logo.png" fails on its slash.
    if (!name || !isIdentifier(name->Value())) {
        return false;
    }
    std::string file = _mediaFolder;
    FileActionHelper::AppendPathComponent(file, name->Value());
    if (!existsInside(file, _mediaFolder)) {
        return false;
    }
    fillResponseWithB64EncodedData(file, reply);
    return true;
}

void MediaResource::fillResponseWithB64EncodedData(const std::string& path, json::Object& reply) {
    std::string extension;
    FileActionHelper::GetFileExtension(path, extension);
    reply["path"] = json::String(path);
    reply["extension"] = json::String(extension);
    // Opened after "path" and "extension" are set, so a reply without "data" tells the caller that
    // the file could not be opened. Binary mode keeps the bytes as they are.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    reply["data"] = json::String(Base64::encode(bytes));
}

}  // namespace ZT
