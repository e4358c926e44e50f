/*
 * Maps a GET path to a regular file under the document root and hands the sending to a job.
 * resolve() does all the checking and answers with an empty string for anything it rejects, which
 * handleRequest() turns into 404.
 */
#include "service/host/ContentResource.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "foundation/JobManager.h"
#include "messaging/MessageJob.h"
#include "messaging/ServerRequest.h"

namespace {

constexpr int16_t kNotFound = 404;

bool realPath(const std::string& path, std::string& resolved) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    resolved = buffer;
    return true;
}

}  // namespace

ContentResource::ContentResource(const std::string& documentRoot) : _documentRoot(documentRoot) {}

std::string ContentResource::resolve(std::string path) const {
    const size_t query = path.find('?');
    if (query != std::string::npos) {
        path.resize(query);
    }
    if (path.size() < 2) {
        return std::string();
    }
    // Drops the first segment, whatever its name: "/content/app/index.html" becomes
    // "/app/index.html", while "/content" alone has no second slash and is rejected.
    const size_t slash = path.find('/', 1);
    if (slash == std::string::npos) {
        return std::string();
    }
    const std::string subPath = path.substr(slash);
    if (subPath.find("..") != std::string::npos || _documentRoot.empty()) {
        return std::string();
    }
    // A link inside the root may point anywhere: what counts is where the file really is.
    std::string root;
    std::string file;
    // realpath fails for a path that does not exist, so missing files end here.
    if (!realPath(_documentRoot, root) || !realPath(_documentRoot + subPath, file)) {
        return std::string();
    }
    // A matching prefix is not enough: with root "/srv/www", the file "/srv/www2/a" also starts
    // with it, but the next character is '2' and not '/'. A root of "/" is exempt because it
    // already ends in the slash.
    if (file.compare(0, root.size(), root) != 0 ||
        (file.size() > root.size() && file[root.size()] != '/' && root != "/")) {
        return std::string();
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string();
    }
    return _documentRoot + subPath;
}

int16_t ContentResource::handleRequest(const RefPtr<ZT::ServerRequest>& request) {
    if (request->getAction() != ZT::eServerRequestGet) {
        return kNotFound;
    }
    ZT::Url url = request->getUrl();
    const std::string file = resolve(url.getPath());
    const RefPtr<ZT::MessageWriter>& writer = request->getMessageWriter();
    if (file.empty() || !writer) {
        return kNotFound;
    }
    RefPtr<ZT::Job> job(new ZT::SendFileMessageJob(writer, true, file, true));
    // The return value does not reflect the job's outcome.
    ZT::JobManager::getInstance().submitJob(job, 0);
    return 0;
}
