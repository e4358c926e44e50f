/*
 * Answers two kinds of POST about files. An existence request is checked and turned into jobs on
 * the file strand; each job tests its paths as the asking user, fills in the payload and sends it
 * through the RPC client, so the HTTP status only says that the work was queued. A naming request
 * is resolved and answered within the request itself. The payload object carries both the question
 * and the answer, and is shared with the job that completes it.
 */
#include "service/resources/FileUtilsResource.h"

#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/VolumeInfo.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/RPC_Client.h"
#include "messaging/ServerRequest.h"
#include "service/host/NamingTemplate.h"
#include "service/host/RequestPeer.h"
#include "service/host/TokenContext.h"
#include "service/resources/PeerProcess.h"

namespace ZT {

namespace {
constexpr int16_t kForbidden = 403;

// Reads the body's keys; false when "paths" is missing or is not an array of strings.
bool readPayload(const json::Object& body, FileExistenceResource::FileExistencePayload& payload) {
    const auto paths = body.Find("paths");
    if (paths == body.End()) {
        return false;
    }
    json::Array array;
    if (!GetJsonType<json::Array>(array, paths->element)) {
        return false;
    }
    for (const json::UnknownElement& element : array) {
        // One entry that is not a string rejects the whole request. The paths read so far stay in
        // the payload, which the caller drops on false.
        std::string path;
        if (!GetJsonType<json::String>(path, element)) {
            return false;
        }
        payload.paths.push_back(path);
    }
    // The results are ignored because these keys are optional: a body with only "paths" goes by
    // the payload's defaults, that is one batched query answered through "bp.file.exists".
    GetJsonType<json::String, std::string>("tag", payload.tag, body);
    GetJsonType<json::String, std::string>("rpcMethod", payload.rpcMethod, body);
    GetJsonType<json::Boolean, bool>("shouldBatchQuery", payload.shouldBatchQuery, body);
    GetJsonType<json::Boolean, bool>("shouldIncludeVolumeInfo", payload.shouldIncludeVolumeInfo,
                                     body);
    GetJsonType<json::Boolean, bool>("shouldCheckWriteAccess", payload.shouldCheckWriteAccess,
                                     body);
    return true;
}

}  // namespace

FileUtilsResource::FileUtilsResource(RPC_Client* rpcClient) {
    addHandler(RefPtr<ServerResourceHandlerBase>(
        new FileExistenceResource(rpcClient, kJobPool, kJobStrand)));
    addHandler(RefPtr<ServerResourceHandlerBase>(new NamingTemplateResolver()));
}

bool FileExistenceResource::FileExistencePayload::populateJsonObject(json::Object& object) const {
    const size_t count = paths.size();
    // Every list is indexed by path below, so the sizes are settled first: two paths with one
    // exists entry are refused. The object is written to only after the loop, which keeps it
    // untouched when a volume entry fails too.
    if (exists.size() != count || (shouldIncludeVolumeInfo && volumeInfo.size() != count) ||
        (shouldCheckWriteAccess && writeAccess.size() != count)) {
        return false;
    }
    json::Array pathArray;
    json::Array volumes;
    json::Array writable;
    json::Array existing;
    for (size_t i = 0; i < count; ++i) {
        pathArray.Insert(json::String(paths[i]));
        existing.Insert(json::Boolean(exists[i]));
        if (shouldIncludeVolumeInfo) {
            json::Object volume;
            if (!volumeInfo[i] || !volumeInfo[i]->populateJsonObject(volume)) {
                return false;
            }
            volumes.Insert(volume);
        }
        if (shouldCheckWriteAccess) {
            writable.Insert(json::Boolean(writeAccess[i]));
        }
    }
    object["paths"] = pathArray;
    // Both optional lists are written even when they were not asked for, as empty arrays;
    // "wasVolumeInfoEnabled" lets the receiver tell that case for the volumes.
    object["volumeInfo"] = volumes;
    object["writeAccess"] = writable;
    object["exists"] = existing;
    object["wasVolumeInfoEnabled"] = json::Boolean(shouldIncludeVolumeInfo);
    object["tag"] = json::String(tag);
    return true;
}

FileExistenceResource::FileExistenceJob::FileExistenceJob(
    std::shared_ptr<FileExistencePayload> payload, RPC_Client* rpcClient)
    : _payload(std::move(payload)), _rpcClient(rpcClient) {}

eJobResult FileExistenceResource::FileExistenceJob::executeJob() {
    if (!_payload) {
        return eJobFailed;
    }
    FileExistencePayload& payload = *_payload;
    std::vector<bool> exists;
    std::vector<bool> writable;
    // The check runs as the asker, not as the service. If it fails, the job ends before the answer
    // lists are changed and no RPC is made.
    if (!PeerProcess::CheckPaths(payload.asker, payload.paths, payload.shouldCheckWriteAccess,
                                 exists, writable)) {
        return eJobFailed;
    }
    payload.exists = exists;
    // Emptied before being refilled, so that each requested list ends up with one entry per path,
    // as populateJsonObject demands.
    payload.volumeInfo.clear();
    payload.writeAccess.clear();
    for (size_t i = 0; i < payload.paths.size(); ++i) {
        if (payload.shouldIncludeVolumeInfo) {
            // Only of what the user can see; a path hidden from the user tells nothing.
            auto volume = std::make_shared<VolumeInfo>();
            if (exists[i]) {
                FileActionHelper::GetVolumeInfoForPath(payload.paths[i], *volume);
            }
            // Added for a path that was not found as well, with its default values, to keep entry
            // i belonging to path i.
            payload.volumeInfo.push_back(volume);
        }
        if (payload.shouldCheckWriteAccess) {
            payload.writeAccess.push_back(writable[i]);
        }
    }
    _rpcClient->performClientRPC(payload.rpcMethod, &payload);
    return eJobSuccess;
}

FileExistenceResource::FileExistenceResource(RPC_Client* rpcClient, const std::string& pool,
                                             const std::string& strand)
    : _rpcClient(rpcClient), _pool(pool), _strand(strand) {}

int16_t FileExistenceResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object body;
    auto payload = std::make_shared<FileExistencePayload>();
    if (!request->getJsonContent(body) || !readPayload(body, *payload)) {
        return kBadRequest;
    }
    // Root answering for anyone would tell any user what exists where only root may look.
    const RequestPeer peer(*request);
    if (!peer.isKnown() || !PeerProcess::CanActAs(peer.getUid())) {
        return kForbidden;
    }
    // Has to be set before the payload is copied or queued: the field starts as 0, which is root,
    // and the job checks paths as whoever it names.
    payload->asker = peer.getUid();

    std::vector<std::shared_ptr<FileExistencePayload>> payloads;
    if (payload->shouldBatchQuery) {
        payloads.push_back(payload);
    } else {
        // Without batching, three paths become three jobs and three RPC calls, each a copy with
        // the same tag, method and asker but a single path. An empty list then queues nothing and
        // still returns 0.
        for (const std::string& path : payload->paths) {
            auto single = std::make_shared<FileExistencePayload>(*payload);
            single->paths = {path};
            single->shouldBatchQuery = false;
            payloads.push_back(single);
        }
    }
    for (const auto& each : payloads) {
        JobManager::getInstance().submitJob(RefPtr<Job>(new FileExistenceJob(each, _rpcClient)),
                                            _pool, _strand, 0);
    }
    return 0;
}

int16_t NamingTemplateResolver::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object body;
    // The reply goes out through the request, so one without a message writer is refused before
    // any work is done.
    if (!request->getMessageWriter() || request->getContent().empty() ||
        !request->getJsonContent(body)) {
        return kBadRequest;
    }
    json::Object templateObject;
    // A missing "namingTemplate" is not caught here; the object stays empty and createFromJson
    // decides, with null leading to a bad request.
    GetJsonType<json::Object, json::Object>("namingTemplate", templateObject, body);
    std::unique_ptr<NamingTemplate> naming = NamingTemplate::createFromJson(templateObject);
    if (!naming) {
        return kBadRequest;
    }
    TokenContext context(false);
    // The context is given no values, so it is told to keep the tokens it cannot resolve.
    context.setKeepUnresolved(true);
    std::string resolved;
    naming->resolve(resolved, &context);
    SerializableJsonObject reply;
    reply.string("resolvedValue", resolved);
    request->respond(reply);
    return 0;
}

}  // namespace ZT
