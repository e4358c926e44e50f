/*
 * Accepts a support-package upload over POST and passes it to the task layer, answering as soon as
 * a task record exists. The constructor registers one child part whose callback leads back to
 * handleUpload. There a request is parsed, tied to its peer, checked for permission, put to the
 * start limiter and only then submitted. Exceptions from the submission are sorted by type into a
 * reply with a message or a bare status.
 */
#include "service/resources/SupportPackageResource.h"

#include <stdexcept>
#include <string>

#include "foundation/InterfaceStore.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/taskmodel/UploadSupportPackageRequest.h"
#include "service/tasks/SupportPackageTasks.h"
#include "service/tasks/TaskStartLimiter.h"
#include "service/tasks/TesselTaskRecord.h"

namespace ZT {

namespace {

constexpr int16_t kSuccess = 200;
constexpr int16_t kSupportPackageForbidden = 403;
constexpr const char* kLogComponent = "SupportPkg";
constexpr const char* kInvalidPayload = "invalid input payload";
constexpr const char* kOtherUser = "not permitted for another user";

// {"status", "message"} with the reply's status, when the request still has a writer.
int16_t fail(const RefPtr<ServerRequest>& request, int16_t status, const std::string& message) {
    if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
        _JSON_BUILDER body;
        body.int32("status", status).string("message", message);
        writer->addToMessage(body);
    }
    // The status is returned with or without a writer, so callers can return the result of fail
    // directly.
    return status;
}

}  // namespace

SupportPackageResource::SupportPackageResource()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    _configureUploadPackage();
}

SupportPackageResource::~SupportPackageResource() = default;

void SupportPackageResource::_configureUploadPackage() {
    RefPtr<BasicServerHandlerPart> upload(new BasicServerHandlerPart(kUploadPartName));
    // The callback holds a bare this, so the part must not be called once this resource is
    // destroyed.
    upload->setPostHandler(
        [this](const RefPtr<ServerRequest>& request) { return handleUpload(request); });
    addHandler(upload);
}

int16_t SupportPackageResource::handleUpload(const RefPtr<ServerRequest>& request) {
    RefPtr<UploadSupportPackageRequest> upload(new UploadSupportPackageRequest());
    json::Object content;
    try {
        // initWithJsonObject runs only if the body was read as JSON; either failure is logged and
        // returns the status without a JSON message.
        if (!request->getJsonContent(content) || !upload->initWithJsonObject(content)) {
            PeerLogThrottle::getInstance().log(_log, kLogError, RequestPeer(*request),
                                               std::string("Error handling request: ") +
                                                   kInvalidPayload);
            return kBadRequest;
        }
    } catch (...) {
        return kBadRequest;
    }
    const RequestPeer peer(*request);
    upload->setRequestPeer(peer);
    // Permission is checked before the limiter, so a request refused for its user never reaches
    // admit.
    if (!peer.mayActFor(upload->getMachineUser())) {
        return fail(request, kSupportPackageForbidden, kOtherUser);
    }
    if (!TaskStartLimiter::getInstance().admit(peer, _log)) {
        return fail(request, TaskStartLimiter::kRefusedStatus, TaskStartLimiter::kRefusedMessage);
    }

    try {
        auto* tasks = static_cast<SupportPackageTasks*>(
            GetInterfaceStore().getInterface(InterfaceIdOf<SupportPackageTasks>()));
        RefPtr<TesselTaskRecord> record;
        if (tasks != nullptr) {
            record = tasks->uploadSupportPackage(upload);
        }
        // Covers both a missing task interface and a null record; the throw lands in the
        // runtime_error branch below, which sends the message with kInternalError.
        if (!record) {
            throw std::runtime_error(kNotConfiguredMessage);
        }
        // The upload has already been submitted here, so a missing writer loses the reply but not
        // the task.
        if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
            _JSON_BUILDER body;
            body.int32("status", kSuccess)
                .string("message", kSubmittedMessage)
                .object("taskRecord", *record);
            writer->addToMessage(body);
        }
        return 0;
    } catch (const std::invalid_argument& error) {
        // invalid_argument is a logic_error, not a runtime_error, so it needs its own branch to
        // send its text to the client.
        return fail(request, kBadRequest, error.what());
    } catch (const std::runtime_error& error) {
        return fail(request, kInternalError, error.what());
    } catch (const std::exception& error) {
        // What is left, such as std::bad_alloc, has its text logged and not sent to the client.
        PeerLogThrottle::getInstance().log(_log, kLogError, RequestPeer(*request),
                                           std::string("Error handling request: ") +
                                               error.what());
        return kBadRequest;
    } catch (...) {
        return kBadRequest;
    }
}

}  // namespace ZT
