// The actions through which the page starts the application's own work: client start-up, the
// service's update check, reloads, the sign-in abort, the service repair, the database reset and
// the interface language.

#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/controller/AppControllerApi.h"
#include "app/controller/DeploymentManagerInterface.h"
#include "app/controller/TesselServiceWebConfig.h"
#include "app/resources/ActionHelpers.h"
#include "app/resources/ActionResource.h"
#include "app/resources/AppStartupRequest.h"
#include "app/resources/TesselStrand.h"
#include "foundation/AppPreferences.h"
#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Preferences.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/ResultCodes.h"
#include "messaging/client/TesselClient.h"

namespace ZT {

namespace {

using actions::answer;
using actions::continueOn;
using actions::hasWriter;
using actions::kAnswered;
using actions::kOk;

// The text reaches the log only, because the page gets the bare "failed" outcome when loadLanguage
// throws it.
constexpr const char* kNoLanguage = "No language provided for loading language.";
constexpr const char* kCheckAccepted = "check for updates job was accepted.";
// Written as a number into the JSON body of the update-check reply, whereas outcome() puts a word
// under the same "status" key.
constexpr int32_t kAcceptedStatus = 200;
constexpr uint32_t kForbiddenStatus = 403;

// loadLanguage sends both forms under kOk, so the page has to tell a failure by this field and not
// by the reply's own status.
SerializableJsonObject outcome(bool success) {
    SerializableJsonObject body;
    body.string("status", success ? "success" : "failed");
    return body;
}

// A job on "pool.ui" that calls the controller; the request completes once it has run.
ActionResource::Action onMainThread(LoggingComponent* log, void (*call)(AppControllerApi&)) {
    // Both captures are plain pointers copied into the lambda, so it keeps no reference to the
    // resource. Callers must pass lambdas without captures, as only those convert to a function
    // pointer; an action that needs the request's data has to be written out like the longer ones
    // below.
    return [log, call](const RefPtr<ServerRequest>& request) -> int16_t {
        continueOn(JobManager::kUIPool, std::string(), log, request, [call] {
            // The controller is looked up when the job runs, not when the request arrives, and
            // read once so that the test and the call use the same pointer. With no controller the
            // job does nothing and the request still completes.
            if (AppControllerApi* controller = app) {
                call(*controller);
            }
        });
        return kAnswered;
    };
}

}  // namespace

// The reply goes out first and the start-up follows as a job on the tessel strand, so the page has
// the service configuration without waiting for handleClientStartup(). "accepted" therefore means
// that the request was taken, not that start-up has finished.
void ActionResource::_configureClientStartup() {
    // A local copy lets the lambda capture the pointer itself; naming _log inside it would capture
    // this and tie the handler to the resource. The other actions do the same.
    LoggingComponent* const logComponent = _log;
    addAction("appstartup", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        // Read for its shape only: neither value changes what the application does.
        AppStartupRequest startup;
        json::Object body;
        // A body that cannot be read is no error here: start-up goes on just the same.
        if (request->getJsonContent(body)) {
            startup.initWithJsonObject(body);
        }
        // Without a writer there is nobody to reply to, but the job below is queued all the same.
        if (hasWriter(request)) {
            // The configuration's JSON form leaves out the client secret and the token.
            const TesselServiceWebConfig config =
                app != nullptr ? app->getWebConfig() : TesselServiceWebConfig();
            json::Object configJson;
            config.populateJsonObject(configJson);
            SerializableJsonObject reply;
            // "accepted" is true even with no controller, in which case the configuration sent is
            // a default-built one.
            reply.boolean("accepted", true).object("serviceWebConfig", configJson);
            request->respond(reply);
        }
        continueOn(kTesselJobPool, kTesselJobStrand, logComponent, request, [] {
            if (AppControllerApi* controller = app) {
                controller->handleClientStartup();
            }
        });
        return kAnswered;
    });
}

void ActionResource::_configureCheckForUpdates() {
    LoggingComponent* const logComponent = _log;
    // The reply is written before the check runs and only says that the job was accepted. A check
    // that succeeds shows in the stored time instead, and an exception shows in the log.
    addAction("checkforupdates", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        if (hasWriter(request)) {
            SerializableJsonObject reply;
            reply.int32("status", kAcceptedStatus).string("message", kCheckAccepted);
            request->respond(reply);
        }
        continueOn(kTesselJobPool, kTesselJobStrand, logComponent, request,
                   [request, logComponent] {
                       // Stays empty when the body cannot be read, and the check is made anyway.
                       std::string requestContext;
                       json::Object body;
                       if (request->getJsonContent(body)) {
                           GetJsonType<json::String>("requestContext", requestContext, body);
                       }
                       // Starts as a failure, so a client that throws leaves by the same early
                       // return as a check that failed, and the time of the last check stays as it
                       // was.
                       int32_t result = ZTL::kResultFailed;
                       try {
                           ZTL::TesselClient client;
                           result = client.CheckForUpdates(requestContext);
                       } catch (const std::exception& error) {
                           logTo(logComponent, kLogError,
                                 std::string("The update check failed: ") + error.what());
                       }
                       if (result != 0) {
                           return;
                       }
                       AppControllerApi* controller = app;
                       // Each link is tested before the next one is used, since || stops at the
                       // first that holds. If one is missing, only the timestamp is lost.
                       if (controller == nullptr || !controller->getPreferences() ||
                           !controller->getPreferences()->getClientPrefs()) {
                           return;
                       }
                       // Stored as whole seconds, and only after a check that returned 0, so the
                       // key holds the last successful check and not the last attempt.
                       controller->getPreferences()->getClientPrefs()->setIntForKey(
                           kLastCheckedTimeKey, static_cast<int>(std::time(nullptr)));
                   });
        return kAnswered;
    });
}

void ActionResource::_configureUpdateFrequency() {
    // The person's choice governs this application's own checks (the page keeps it in
    // "zta.updates.frequency"); the service's machine-wide check follows it only when this
    // user may set it. {"frequency"} gives {"frequency", "machine": whether the service took it}.
    LoggingComponent* const logComponent = _log;
    // Unlike the update check, this action replies from inside its job, because "machine" is known
    // only once the service has answered.
    addAction("updatefrequency", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        // An unreadable body becomes an empty string, so it meets the same refusal as an empty
        // frequency.
        const std::string frequency =
            request->getJsonContent(body) ? actions::stringAt(body, "frequency") : std::string();
        // Refused before a job is queued. Only emptiness is tested here; other text goes to the
        // service as it came.
        if (frequency.empty()) {
            answer(request, actions::kBadRequest, actions::message("No update frequency given"));
            return kAnswered;
        }
        // The job takes its own copies of the request and the frequency, because the handler may
        // have returned before it runs.
        continueOn(kTesselJobPool, kTesselJobStrand, logComponent, request,
                   [request, logComponent, frequency] {
                       // If the client throws, this value stands and the page is told "machine":
                       // false. An exception let through here would skip the answer at the end of
                       // the job.
                       int32_t result = ZTL::kResultFailed;
                       try {
                           ZTL::TesselClient client;
                           result = client.SetUpdateFrequency(frequency);
                       } catch (const std::exception& error) {
                           logTo(logComponent, kLogError,
                                 std::string("The update frequency was not passed on: ") +
                                     error.what());
                       }
                       // The client reports its own result codes, so the HTTP status is converted
                       // before the comparison. This refusal is expected for a user without the
                       // right, hence an information line where other failures get a warning.
                       if (result == ZTL::ResultCodeForStatus(kForbiddenStatus)) {
                           logTo(logComponent, kLogInfo,
                                 "The update frequency " + frequency +
                                     " holds for this application: the service's check is an "
                                     "administrator's");
                       } else if (result != 0) {
                           logTo(logComponent, kLogWarning,
                                 "The service did not take the update frequency " + frequency +
                                     " (" + std::to_string(result) + ")");
                       }
                       // The reply is kOk whether or not the service agreed, since the choice
                       // still holds for this application. A refused "weekly", for example, gives
                       // {"frequency": "weekly", "machine": false}.
                       SerializableJsonObject reply;
                       reply.string("frequency", frequency).boolean("machine", result == 0);
                       answer(request, kOk, reply);
                   });
        return kAnswered;
    });
}

void ActionResource::_configureCheckForChanges() {
    LoggingComponent* const logComponent = _log;
    addAction("checkForChanges", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        continueOn(kTesselJobPool, kTesselJobStrand, logComponent, request, [logComponent] {
            logTo(logComponent, kLogInfo, "Checking for changes on service side...");
        });
        return kAnswered;
    });
}

// The controller call behind this action is reload(), and the request completes after it returns.
void ActionResource::_configureRestart() {
    addAction("restart",
              onMainThread(_log, [](AppControllerApi& controller) { controller.reload(); }));
}

void ActionResource::_configureRefreshLoginPage() {
    addAction("refreshLoginPage",
              onMainThread(_log, [](AppControllerApi& controller) { controller.abortLogin(); }));
}

void ActionResource::_configureSignInWithBrowser() {
    // The page's own control, after the person said yes: never an address's doing.
    addAction("signInWithBrowser", onMainThread(_log, [](AppControllerApi& controller) {
                  controller.startBrowserSignIn();
              }));
}

// onMainThread() passes no result back, so the completed request does not tell the page how the
// repair went.
void ActionResource::_configureRestartService() {
    addAction("restartservice", onMainThread(_log, [](AppControllerApi& controller) {
                  controller.attemptServiceRepair();
              }));
}

void ActionResource::_configureResetDb() {
    LoggingComponent* const logComponent = _log;
    addAction("resetDb", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        // Recorded before the job is queued, so the event counts requests for a reset, not resets
        // carried out.
        actions::actionEvent("resetdb");
        // The reply does not wait for the reset, so the job does not hold the request.
        continueOn(JobManager::kUIPool, std::string(), logComponent, RefPtr<ServerRequest>(),
                   [logComponent] {
                       DeploymentManagerInterface* manager =
                           DeploymentManagerInterface::getInstance();
                       // The throw ends the job alone. The reply below is written independently of
                       // it.
                       if (manager == nullptr) {
                           throw std::runtime_error("Platform not supported");
                       }
                       manager->resetDatabase();
                       logTo(logComponent, kLogInfo, "Database reset requested");
                   });
        // "success" stands for a reset that was requested; what the job meets later does not reach
        // this reply.
        answer(request, kOk, outcome(true));
        return kAnswered;
    });
}

void ActionResource::_configureLoadLanguage() {
    LoggingComponent* const logComponent = _log;
    addAction("loadLanguage", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        // This action runs in the handler itself with no job, so the outcome is known when the
        // reply is written. Failures are thrown to reach the one catch block that logs the reason
        // and answers "failed".
        try {
            json::Object body;
            if (!request->getJsonContent(body)) {
                throw std::runtime_error(kNoLanguage);
            }
            std::string language;
            GetJsonType<json::String>("language", language, body);
            AppControllerApi* controller = app;
            if (controller == nullptr) {
                throw std::runtime_error("No application to load the language into");
            }
            // The language is handed over unchecked; a std::exception thrown by the load ends in
            // the catch block as well.
            controller->LoadLanguage(language);
            answer(request, kOk, outcome(true));
        } catch (const std::exception& error) {
            logTo(logComponent, kLogError, error.what());
            answer(request, kOk, outcome(false));
        }
        return kAnswered;
    });
}

}  // namespace ZT
