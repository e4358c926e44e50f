/*
 * Registers the page's actions as POST children and carries out deploying, uninstalling,
 * cancelling and launching installers. A handler runs on the delivering thread, where it may
 * return an error status for the tree to answer; once it has handed work to a job it returns
 * kAnswered, and the job replies through the request's writer. The static readers turn a JSON body
 * into plain values, which the jobs capture by value together with the log component, so those
 * jobs do not need the resource itself.
 */
#include "app/resources/ActionResource.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "app/controller/DeploymentManagerInterface.h"
#include "app/controller/ReadyInstallers.h"
#include "app/resources/ActionHelpers.h"
#include "app/resources/TesselStrand.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"

namespace ZT {

namespace {

using actions::actionEvent;
using actions::answer;
using actions::kAnswered;
using actions::hasKey;
using actions::hasWriter;
using actions::kBadRequest;
using actions::kForbidden;
using actions::kNotFound;
using actions::kOk;
using actions::kServerError;
using actions::message;
using actions::objectAt;

// Stays in the install event's "taskId" when the service call sets no id.
constexpr int64_t kNoTaskId = -1;

// A task id from a JSON number: truncated toward zero; a value that is no number, or lies
// outside the 64-bit range (where the conversion would be undefined), counts as 0.
int64_t taskIdOf(const json::UnknownElement& element) {
    const json::Number* number = json_lookup::elementAs<json::Number>(element);
    if (number == nullptr) {
        return 0;
    }
    const double whole = std::trunc(number->Value());
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // gives 0. The upper bound is exclusive because 2^63 is one more than the largest int64_t,
    // while -2^63 still fits. Within the range, 7.9 gives 7 and -3.7 gives -3.
    if (!(whole >= -json_lookup::kTwoPow63 && whole < json_lookup::kTwoPow63)) {
        return 0;
    }
    return static_cast<int64_t>(whole);
}

}  // namespace

// {"taskId": 5, "taskIds": [7, "x", 9.9]} gives 5, 7, 0, 9. Duplicates are kept, and a body with
// neither key gives an empty list.
std::vector<int64_t> ActionResource::CancelTaskIds(const json::Object& body) {
    std::vector<int64_t> ids;
    try {
        int64_t single = 0;
        const auto taskId = body.Find("taskId");
        // A "taskId" of another kind is left out here, whereas a non-number inside "taskIds" still
        // takes a place in the list as 0.
        if (taskId != body.End() && json_lookup::elementAs<json::Number>(taskId->element)) {
            single = taskIdOf(taskId->element);
            ids.push_back(single);
        }
        const auto taskIds = body.Find("taskIds");
        if (taskIds != body.End()) {
            if (const json::Array* array = json_lookup::elementAs<json::Array>(taskIds->element)) {
                for (auto element = array->Begin(); element != array->End(); ++element) {
                    ids.push_back(taskIdOf(*element));
                }
            }
        }
    } catch (const std::exception&) {
        // The ids read so far are still cancelled.
    }
    return ids;
}

// Members that are missing or of another type leave the defaults of DeployBody, so a body without
// version criteria asks for "*". The two actions spell their keys differently: "version_criteria"
// sits in "item", "versionCriteria" in "params".
ActionResource::DeployBody ActionResource::ReadDeployBody(const json::Object& body, bool update) {
    DeployBody read;
    GetJsonType<json::String>("type", read.type, body);
    GetJsonType<json::Number>("eventStreamRequestId", read.eventStreamRequestId, body);
    if (hasKey(body, "item")) {
        const json::Object item = objectAt(body, "item");
        GetJsonType<json::String>("identifier", read.identifier, item);
        GetJsonType<json::String>("version_criteria", read.versionCriteria, item);
        if (update) {
            GetJsonType<json::Boolean>("keep_existing", read.keepExisting, item);
        }
    }
    // Read after the item so that it wins for an install: an item with "1.0" and params with "2.0"
    // give "2.0". An update ignores "params" and keeps what the item said.
    if (!update && hasKey(body, "params")) {
        GetJsonType<json::String>("versionCriteria", read.versionCriteria,
                                  objectAt(body, "params"));
    }
    return read;
}

// _log is set in the initializer list because the handlers registered in the body copy the pointer
// when they are created; setting it later would leave them with the old value.
ActionResource::ActionResource()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    _configureJobPool();
    _configureSubActions();
}

// The "Action" component stays with the logger: a job still running on the action pool may log
// after the window that made this resource is gone.
ActionResource::~ActionResource() = default;

void ActionResource::addAction(const std::string& name, Action action) {
    RefPtr<BasicServerHandlerPart> child(new BasicServerHandlerPart(name));
    // A local copy lets the handler capture the pointer by value instead of capturing this.
    LoggingComponent* const logComponent = _log;
    child->setPostHandler(
        [name, logComponent, action = std::move(action)](const RefPtr<ServerRequest>& request) {
            // The action's return value passes through unchanged. The guard covers just the part
            // that runs during this call; work given to continueOn has its own.
            return actions::runGuarded(name, logComponent, [&] { return action(request); });
        });
    addHandler(child);
}

void ActionResource::log(int level, const std::string& text) const {
    logTo(_log, level, text);
}

void ActionResource::_configureJobPool() {
    JobManager::getInstance().addPoolThreads(kPoolName, kPoolThreads);
}

void ActionResource::_configureSubActions() {
    // Accepted so that older pages keep working; they change nothing.
    const Action acceptOnly = [](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        if (!request->getJsonContent(body)) {
            answer(request, kBadRequest, message(kInvalidBody));
            return kAnswered;
        }
        std::string type;
        std::string identifier;
        GetJsonType<json::String>("type", type, body);
        GetJsonType<json::String>("identifier", identifier, objectAt(body, "item"));
        answer(request, kOk, SerializableJsonObject());
        return kAnswered;
    };
    addAction("upgrade", acceptOnly);
    addAction("purchase", acceptOnly);
    _configureUninstall();
    _configureInstall();
    _configureUpdate();
    _configureCancelTask();
    _configureLaunchInstaller();
    _configureClientStartup();
    _configureCheckForUpdates();
    _configureUpdateFrequency();
    _configureCheckForChanges();
    _configureRestart();
    _configureRefreshLoginPage();
    _configureSignInWithBrowser();
    _configureRestartService();
    _configureResetDb();
    _configureLoadLanguage();
    _configureOpenWebUrl();
    _configureOpenAcknowledgements();
    _configureSendErrorReport();
    _configureAccountSettings();
    _configureDetermineInstallationViability();
    _configureQueryPackageVersions();
    _configureProductReleaseManifest();
    _configureReleaseNotes();
    _configureGetPushMessages();
}

// Parses the body on the calling thread, so a malformed one is refused before a job is queued,
// then leaves the service call and the reply to the action pool. With no strand, two deploy
// requests may run at the same time and finish in either order.
int16_t ActionResource::deploy(const RefPtr<ServerRequest>& request, bool update) {
    const std::string word = update ? "update" : "install";
    log(kLogDebug,
        std::string(update ? "Update request " : "Install request ") + request->getContent());
    json::Object body;
    if (!request->getJsonContent(body)) {
        answer(request, kBadRequest, message(kInvalidBody));
        return kAnswered;
    }
    const DeployBody read = ReadDeployBody(body, update);
    const std::string& type = read.type;
    const int64_t eventStreamRequestId = read.eventStreamRequestId;
    const std::string& identifier = read.identifier;
    const std::string& versionCriteria = read.versionCriteria;
    const bool keepExisting = read.keepExisting;
    log(kLogInfo, std::string(update ? "Update request: [type:" : "Installation request: [type:") +
                      type + "] id: " + identifier);

    LoggingComponent* const logComponent = _log;
    // The default capture copies the strings behind the references into `read`, so the job has its
    // own values after this method has returned and `read` is gone. It also uses logComponent
    // instead of _log, which would capture this.
    actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
        int64_t taskId = kNoTaskId;
        int32_t result = ZTL::kResultFailed;
        // An update is recorded before the service call, so the event goes out even if the call
        // fails. The install event below waits until after the call because it carries the task
        // id. Each event is a temporary and is submitted at the end of its statement.
        if (update) {
            actionEvent(word)
                .detail("productIdentifier", identifier)
                .detail("versionCriteria", versionCriteria)
                .detail("installType", type);
        }
        try {
            ZTL::TesselClient client;
            result = update ? client.UpdateContentByRegistry(&taskId, keepExisting, identifier,
                                                             versionCriteria, eventStreamRequestId)
                            : client.DeployContentByRegistry(&taskId, identifier, versionCriteria,
                                                             eventStreamRequestId);
        } catch (const std::exception& error) {
            logTo(logComponent, kLogError, "The " + word + " request failed: " + error.what());
            result = ZTL::kResultFailed;
        }
        if (!update) {
            actionEvent(word)
                .detail("productIdentifier", identifier)
                .detail("version", versionCriteria)
                .detail("taskId", std::to_string(taskId))
                .detail("installType", type);
        }
        SerializableJsonObject reply;
        if (result != 0) {
            // The status appears twice, in the body for the page's script and on the writer for
            // the reply itself. On success the body says 200 while kOk, being 0, leaves the
            // writer's default alone.
            reply.int32("status", kServerError).string("message", kInstallFailed);
            answer(request, kServerError, reply);
            return;
        }
        reply.int32("status", 200)
            .string("message", std::string("Successfully submitted ") + word + " request.")
            .int64("taskId", taskId);
        answer(request, kOk, reply);
    });
    // Tells the tree not to answer; the job does that later.
    return kAnswered;
}

void ActionResource::_configureInstall() {
    addAction("install",
              [this](const RefPtr<ServerRequest>& request) { return deploy(request, false); });
}

void ActionResource::_configureUpdate() {
    addAction("update",
              [this](const RefPtr<ServerRequest>& request) { return deploy(request, true); });
}

ActionResource::UninstallItem ActionResource::ReadUninstallItem(const json::Object& body) {
    UninstallItem read;
    // Tests for the key, not for the kind of its value: {"item": 5} gives present = true with both
    // strings empty, and the uninstall action goes on with them. A body without "item" is what
    // gets refused.
    read.present = hasKey(body, "item");
    const json::Object item = objectAt(body, "item");
    GetJsonType<json::String>("version", read.version, item);
    GetJsonType<json::String>("identifier", read.identifier, item);
    return read;
}

void ActionResource::_configureUninstall() {
    LoggingComponent* const logComponent = _log;
    addAction("uninstall", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        // Captures the request by reference, which is fine for calls made before the handler
        // returns; the job below must not use it and builds its own error reply.
        const auto fail = [&](const std::string& reason) {
            logTo(logComponent, kLogError, "Error with uninstall request: " + reason);
            answer(request, kBadRequest, message(reason));
        };
        json::Object body;
        if (!request->getJsonContent(body)) {
            fail("Must contain action and item details.");
            return kAnswered;
        }
        const UninstallItem item = ReadUninstallItem(body);
        if (!item.present) {
            fail("missing uninstall item");
            return kAnswered;
        }
        const std::string identifier = item.identifier;
        const std::string version = item.version;
        logTo(logComponent, kLogInfo, "Uninstall: " + identifier + " v: '" + version + "'");
        // Recorded before the job is queued, so it counts requests, not completed uninstalls.
        actionEvent("uninstall").detail("productIdentifier", identifier).detail("version", version);
        // The manager may wait on the privileged helper: not on the delivering thread.
        actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
            try {
                DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance();
                if (manager == nullptr) {
                    // Thrown so that an absent manager takes the same path as a failing uninstall:
                    // logged, then answered as 400 with this text as the message.
                    throw std::runtime_error("Platform not supported");
                }
                const int64_t taskId = manager->uninstallContent(identifier, version);
                SerializableJsonObject reply;
                reply.int32("status", 200).string("message", "submitted").int64("taskId", taskId);
                answer(request, kOk, reply);
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("Error with uninstall request: ") + error.what());
                answer(request, kBadRequest, message(error.what()));
            }
        });
        return kAnswered;
    });
}

// The whole action runs in the job, body parsing included, so even a malformed body is reported
// through the writer: the handler has already returned kAnswered. The captured request keeps the
// body available until then.
void ActionResource::_configureCancelTask() {
    addAction("cancel", [logComponent = _log](const RefPtr<ServerRequest>& request) -> int16_t {
        actions::continueOn(kTesselJobPool, kTesselJobStrand, logComponent, request, [request] {
            json::Object body;
            if (!request->getJsonContent(body)) {
                if (hasWriter(request)) {
                    request->getMessageWriter()->setError(kBadRequest);
                }
                return;
            }
            // An empty list is not treated as an error; the service is still called with it.
            const std::vector<int64_t> ids = CancelTaskIds(body);
            for (const int64_t id : ids) {
                actionEvent("canceltask").detail("taskId", std::to_string(id));
            }
            std::string reply;
            // Starts as failed, and an exception sets it back to failed, so a success reply needs
            // CancelTasks itself to return 0.
            int32_t result = ZTL::kResultFailed;
            try {
                ZTL::TesselClient client;
                result = client.CancelTasks(ids, reply);
            } catch (const std::exception&) {
                result = ZTL::kResultFailed;
            }
            // Checked after the service call because the writer may have gone while the job
            // waited; the cancellation has been requested by then either way.
            if (!hasWriter(request)) {
                return;
            }
            if (result != 0) {
                request->getMessageWriter()->setError(kBadRequest);
                return;
            }
            // The service's reply text goes to the page as it came, without being parsed or
            // wrapped.
            request->respond(reply);
        });
        return kAnswered;
    });
}

void ActionResource::_configureLaunchInstaller() {
    LoggingComponent* const logComponent = _log;
    // The checks run before any job is queued, so their statuses can simply be returned for the
    // tree to answer: 400 for a bad body or an empty path, 404 for a missing file, 403 for a
    // refused installer. Their order decides the answer, so a path that does not exist gives 404
    // even if it would also have been refused.
    addAction("launchinstaller", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        if (!request->getJsonContent(body)) {
            return kBadRequest;
        }
        std::string path;
        std::string identifier;
        GetJsonType<json::String>("pathToInstaller", path, body);
        GetJsonType<json::String>("identifier", identifier, body);
        actionEvent("launchinstaller").detail("productIdentifier", identifier).detail("path", path);
        if (path.empty()) {
            logTo(logComponent, kLogError, "Told of a ready installer but no path provided");
            return kBadRequest;
        }
        if (!FileActionHelper::DoesPathExist(path)) {
            logTo(logComponent, kLogError, "Ready installer not found at path: " + path);
            return kNotFound;
        }
        // The page names the path: only what the service announced, and nobody else can
        // change, is started.
        const std::string refusal = ReadyInstallers::Refusal(identifier, path);
        // An empty string means the installer was accepted; otherwise the text is the reason,
        // which goes to the log while the page gets just the status.
        if (!refusal.empty()) {
            logTo(logComponent, kLogError,
                  "Refusing the installer for '" + identifier + "' @ " + path + ": " + refusal);
            return kForbidden;
        }
        logTo(logComponent, kLogInfo, "installer ready for '" + identifier + "' @ " + path);
        actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
            try {
                DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance();
                if (manager == nullptr) {
                    throw std::runtime_error("Platform not supported");
                }
                manager->installProduct(identifier, path);
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      "The installer for '" + identifier + "' did not start: " + error.what());
                // The handler has already returned, so the failure goes through the writer. Status
                // and MIME type are set before respond, and the body is the plain exception text
                // rather than a JSON message.
                if (hasWriter(request)) {
                    request->getMessageWriter()->setError(kBadRequest);
                    request->getMessageWriter()->setMimeType("text/plain");
                    request->respond(std::string(error.what()));
                }
            }
        });
        return kAnswered;
    });
}

}  // namespace ZT
