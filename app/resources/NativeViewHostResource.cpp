/*
 * Turns the page's requests about native views into jobs for the UI pool, so the request handlers
 * never touch a host themselves. For POST and UPDATE the body is parsed in the handler and copied
 * into the job, where the helpers check its members and drive the host; a GET job asks the host
 * for its snapshot. Handlers and jobs share one host table through a shared pointer. The helpers
 * report a bad member by throwing, and the job turns that into a 400 on the request's writer.
 */
#include "app/resources/NativeViewHostResource.h"

#include <stdexcept>

#include "app/resources/NativeViewHost.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

// Thrown inside a job for any request error: answered 400 without a body.
struct BadRequest : std::runtime_error {
    BadRequest() : std::runtime_error("bad view host request") {}
};

// The member has to exist, as the result of Find is dereferenced unchecked: callers ask has()
// first. A member that is not an object throws.
const json::Object& objectMember(const json::Object& body, const char* name) {
    const json::Object* object = json_lookup::elementAs<json::Object>(body.Find(name)->element);
    if (object == nullptr) {
        throw BadRequest();
    }
    return *object;
}

bool has(const json::Object& body, const char* name) {
    return body.Find(name) != body.End();
}

// A boolean member; `absent` when there is none, anything else is an error.
bool flag(const json::Object& body, const char* name, bool absent) {
    if (!has(body, name)) {
        return absent;
    }
    const json::Boolean* value = json_lookup::elementAs<json::Boolean>(body.Find(name)->element);
    if (value == nullptr) {
        throw BadRequest();
    }
    return value->Value();
}

// "hidden": true hides, false shows; anything else is an error. With "keepSession": true the
// view only steps aside (a dialog of the page over it): what it holds stays.
void applyHidden(const json::Object& body, NativeViewHost& host) {
    if (!has(body, "hidden")) {
        return;
    }
    const bool hidden = flag(body, "hidden", false);
    // Both flags are read before the host is touched, so a malformed "keepSession" is refused with
    // the view unchanged, even when "hidden" is false.
    const bool keepSession = flag(body, "keepSession", false);
    if (hidden && keepSession) {
        host.hideKeepingSession();
    } else if (hidden) {
        host.hide();
    } else {
        host.show();
    }
}

NativeViewHost::Placement readPlacement(const json::Object& body) {
    // Members the page leaves out come from this rectangle, not from the host's present one: {"x":
    // 10, "y": 20} reads as 10, 20, 100, 100.
    NativeViewHost::Placement placement(0, 0, NativeViewHostResource::kDefaultSide,
                                        NativeViewHostResource::kDefaultSide);
    if (!placement.initWithJsonObject(objectMember(body, "placement"))) {
        throw BadRequest();
    }
    return placement;
}

void showHost(const json::Object& body, NativeViewHost& host) {
    if (!has(body, "placement")) {
        throw BadRequest();
    }
    // initView ends by showing the view, so "hidden" has to be applied after it; the other way
    // round, a host asked to start hidden would appear.
    host.initView(readPlacement(body));
    applyHidden(body, host);
}

void changeHost(const json::Object& body, NativeViewHost& host) {
    if (has(body, "placement")) {
        const NativeViewHost::Placement placement = readPlacement(body);
        // A zero width or height leaves the view where it is; the rest of the update still
        // applies.
        if (placement.w != 0 && placement.h != 0) {
            host.updatePlacement(placement);
        }
    }
    applyHidden(body, host);
    // Anchors come after the placement because the host measures its right and bottom gaps when
    // they are set. Nothing is rolled back: bad anchors give a 400 after placement and visibility
    // have changed.
    if (has(body, "anchors")) {
        NativeViewHost::Anchors anchors;
        if (!anchors.initWithJsonObject(objectMember(body, "anchors"))) {
            throw BadRequest();
        }
        host.updateAnchors(anchors);
    }
}

}  // namespace

NativeViewHostResource::NativeViewHostResource() : _hosts(std::make_shared<HostTable>()) {}

void NativeViewHostResource::registerNativeViewHost(const std::string& identifier,
                                                    const RefPtr<NativeViewHost>& host) {
    if (host) {
        (*_hosts)[identifier] = host;
    }
}

int16_t NativeViewHostResource::handleRequest(const RefPtr<ServerRequest>& request) {
    if (request.isNull() || request->getAction() != eServerRequestGet || request->atEndpoint()) {
        return ServerResourceHandlerBase::handleRequest(request);
    }
    std::string identifier;
    request->atPathComponent(identifier);
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    // The job holds the table, not this object, so it does not depend on the resource still
    // existing when it runs.
    std::shared_ptr<HostTable> hosts = _hosts;
    RefPtr<Job> job = makeLambdaJob([hosts, identifier, writer]() {
        if (!writer) {
            return eJobFailed;
        }
        const auto found = hosts->find(identifier);
        if (found == hosts->end()) {
            writer->setError(kBadRequest);
            return eJobFailed;
        }
        std::string dataUrl;
        json::Object reply;
        // A host without an image is still a successful answer, with a null "img".
        if (found->second->getSnapshot(dataUrl)) {
            reply["img"] = json::String(dataUrl);
        } else {
            reply["img"] = json::Null();
        }
        writer->setMimeType("application/json");
        writer->addToMessage(SerializableJsonObject(reply));
        return eJobSuccess;
    });
    if (!JobManager::getInstance().submitJob(job, JobManager::kUIPool, 0)) {
        return kInternalError;
    }
    return 0;
}

int16_t NativeViewHostResource::handlePostRequest(const RefPtr<ServerRequest>& request) {
    return queueChange(request, true);
}

int16_t NativeViewHostResource::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    return queueChange(request, false);
}

int16_t NativeViewHostResource::queueChange(const RefPtr<ServerRequest>& request, bool isPost) {
    json::Object body;
    if (!request->getJsonContent(body)) {
        return kBadRequest;
    }
    std::string identifier;
    // A missing identifier is not refused here: the lookup in the job decides, which keeps the
    // different answers of POST and UPDATE.
    GetJsonType<json::String>("identifier", identifier, body);
    const RefPtr<MessageWriter> writer = request->getMessageWriter();
    std::shared_ptr<HostTable> hosts = _hosts;
    RefPtr<Job> job = makeLambdaJob([hosts, identifier, body, writer, isPost]() {
        const auto found = hosts->find(identifier);
        if (found == hosts->end()) {
            // A host that was never registered: an error for POST, nothing at all for UPDATE.
            if (isPost && writer) {
                writer->setError(kBadRequest);
            }
            return isPost ? eJobFailed : eJobSuccess;
        }
        // Standard exceptions from the host's own methods end here too, not just BadRequest, and
        // are answered the same way.
        try {
            if (isPost) {
                showHost(body, *found->second);
            } else {
                changeHost(body, *found->second);
            }
        } catch (const std::exception&) {
            if (writer) {
                writer->setError(kBadRequest);
            }
            return eJobFailed;
        }
        return eJobSuccess;
    });
    if (!JobManager::getInstance().submitJob(job, JobManager::kUIPool, 0)) {
        return kInternalError;
    }
    return 0;
}

}  // namespace ZT
