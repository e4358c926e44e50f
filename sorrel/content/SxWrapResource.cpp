/*
 * Answers a GET in two stages: handleRequest checks the request and joins its path, then a job
 * looks up the item and writes the reply. Refusals known at once are returned as status codes. An
 * unknown sub-path is discovered only in the job, so its 404 goes through the writer while
 * handleRequest itself returns 0.
 */
#include "sorrel/content/SxWrapResource.h"

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "messaging/MessageJob.h"
#include "messaging/ServerRequest.h"
#include "sorrel/content/SxWrap.h"

namespace SX_2_3 {

namespace {

// Writes the item of the sub-path, or 404, into the writer.
void answerFromWrap(const RefPtr<SxWrap>& wrap, const std::string& subPath,
                    const RefPtr<ZT::MessageWriter>& writer) {
    static const std::string kDefaultMimeType = SxWrapResource::kDefaultMimeType;
    // The bundle is built once and only read, so its manifest's entry stays as it is.
    const SxWrapManifest::ItemInfo* info = nullptr;
    RefPtr<SxWrapItem> item = wrap->findItem(subPath, info);
    if (!item) {
        writer->setError(SxWrapResource::kNotFound);
        return;
    }
    // A found item implies a non-null info, since findItem reaches items only through a manifest
    // entry.
    const std::string& mimeType = info->mimeType.empty() ? kDefaultMimeType : info->mimeType;
    // The second job answers through the same writer, so this branch must return before the
    // compiled bytes are added.
    if (wrap->getServeOriginalFiles() && !info->originalPath.empty()) {
        RefPtr<ZT::SendFileMessageJob> file(
            new ZT::SendFileMessageJob(writer, true, info->originalPath, true));
        file->setMimeType(mimeType);
        ZT::JobManager::getInstance().submitJob(file, 0);
        return;
    }
    writer->setMimeType(mimeType);
    writer->addToMessage(item->getContent(), static_cast<size_t>(item->getContentLength()));
}

}  // namespace

SxWrapResource::SxWrapResource() : _name(kDefaultName) {}

SxWrapResource::SxWrapResource(const RefPtr<SxWrap>& wrap) : _name(kDefaultName), _wrap(wrap) {}

SxWrapResource::SxWrapResource(const RefPtr<SxWrap>& wrap, const std::string& name)
    : _name(name), _wrap(wrap) {}

SxWrapResource::~SxWrapResource() = default;

void SxWrapResource::setSxWrap(const RefPtr<SxWrap>& wrap) {
    _wrap = wrap;
}

int16_t SxWrapResource::handleRequest(const RefPtr<ZT::ServerRequest>& request) {
    if (request.isNull() || request->getAction() != ZT::eServerRequestGet) {
        return kNotFound;
    }
    if (!_wrap) {
        return kInternalError;
    }
    std::string subPath;
    std::string component;
    // Components "css" and "site.css" become "css/site.css", with no leading slash, the form of
    // the manifest's keys.
    while (request->atPathComponent(component)) {
        if (!subPath.empty()) {
            subPath += '/';
        }
        subPath += component;
    }
    if (subPath.empty()) {
        return kNotFound;
    }
    // The job holds its own handle and not this object, so a later setSxWrap does not change the
    // bundle a queued request reads.
    RefPtr<SxWrap> wrap = _wrap;
    RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
    ZT::JobManager::getInstance().submitJob(
        ZT::makeLambdaJob([wrap, subPath, writer]() {
            if (writer) {
                answerFromWrap(wrap, subPath, writer);
            }
            return ZT::eJobSuccess;
        }),
        0);
    return 0;
}

}  // namespace SX_2_3
