/*
 * At startup the recorded version is compared with the running one, and a difference goes to the
 * log, analytics and the page. While the application runs, the page's requests are checked on the
 * delivering thread and then queued on the tessel strand, where the blocking service calls are
 * made. A FINISH request leaves the installer's path in a field guarded by a mutex, and shutdown
 * reads that field to decide whether to start a program. Handlers and queued jobs reach the
 * controller through leases from a shared holder, which the destructor closes.
 */
#include "app/shell/TarnbyAppSelfUpdateController.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/controller/AppControllerApi.h"
#include "app/controller/ReadyInstallers.h"
#include "app/controller/TarnbyAppNotifier.h"
#include "app/resources/ActionHelpers.h"
#include "app/resources/ActionResource.h"
#include "app/resources/TesselStrand.h"
#include "app/shell/AppController.h"
#include "foundation/AppPreferences.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Preferences.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"
#include "model/BundleInfo.h"

namespace ZT {

namespace {

using actions::kAnswered;
using actions::kBadRequest;
using actions::kNotFound;
using actions::kOk;
using actions::kServerError;

// The service's actions for the page's request types.
constexpr int32_t kServiceDelete = 0;
constexpr int32_t kServiceGet = 1;
constexpr int32_t kServicePost = 3;
constexpr int32_t kServiceUpdate = 4;

struct Version {
    int major = 0;
    int minor = 0;
    int bug = 0;
    int build = 0;
};

constexpr Version kRunningVersion{AppController::kVersionMajor, AppController::kVersionMinor,
                                  AppController::kVersionBug, AppController::kVersionBuild};
// In the order of the fields array in readVersion, which pairs the two by index. versionObject and
// the record written by onAppStartup use the same names, otherwise a stored version could not be
// read back.
const char* const kVersionKeys[] = {"major", "minor", "bug", "build"};

std::string versionText(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.bug) + "." + std::to_string(version.build);
}

json::Object versionObject(const Version& version) {
    json::Object object;
    object["major"] = json::Number(version.major);
    object["minor"] = json::Number(version.minor);
    object["bug"] = json::Number(version.bug);
    object["build"] = json::Number(version.build);
    return object;
}

// Equality is the only comparison made, so a change to a lower version is reported just like one
// to a higher version.
bool sameVersion(const Version& a, const Version& b) {
    return a.major == b.major && a.minor == b.minor && a.bug == b.bug && a.build == b.build;
}

// False unless all four members are whole numbers within the int range.
bool readVersion(const json::Object& object, Version& version) {
    // The fields are filled one by one, so after a false return some may already be overwritten;
    // use the version only when the result is true.
    int* const fields[] = {&version.major, &version.minor, &version.bug, &version.build};
    for (size_t i = 0; i < 4; ++i) {
        const auto found = object.Find(kVersionKeys[i]);
        if (found == object.End()) {
            return false;
        }
        const json::Number* number = json_lookup::elementAs<json::Number>(found->element);
        if (number == nullptr) {
            return false;
        }
        const double value = number->Value();
        // The range is tested first because converting a double outside the int range is
        // undefined; the negated form also turns away NaN. The second test finds fractions: 3.5
        // becomes 3, and 3.0 differs from 3.5.
        if (!(value >= -2147483648.0 && value <= 2147483647.0) ||
            value != static_cast<double>(static_cast<int>(value))) {
            return false;
        }
        *fields[i] = static_cast<int>(value);
    }
    return true;
}

// Starts the program with no arguments in a session of its own, as nobody's child here, so that
// it outlives this process and is reaped by the system. An empty text when it started, else why.
std::string launchDetached(const std::string& program) {
    // The argument array is built before the fork, because the child of a process with several
    // threads may only make async-signal-safe calls, and allocating memory is not one. execv also
    // wants a writable, null-terminated text.
    std::vector<char> path(program.begin(), program.end());
    path.push_back('\0');
    char* const argv[] = {path.data(), nullptr};
    int errors[2];
    // The pipe reports whether execv worked. With O_CLOEXEC a successful execv closes the write
    // end and the parent reads end of file; a failed one leaves errno in the pipe.
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        ::close(errors[0]);
        ::close(errors[1]);
        return "cannot fork";
    }
    if (intermediate == 0) {
        ::close(errors[0]);
        ::setsid();
        // The second fork makes the program a grandchild: the intermediate process exits at once
        // and the system adopts the program. As it does not lead the new session, it also does not
        // gain a controlling terminal by opening one.
        const pid_t child = ::fork();
        if (child != 0) {
            ::_exit(child > 0 ? 0 : 1);
        }
        // Only standard input is replaced; output and errors still go where this process sends
        // them. If /dev/null cannot be opened, the launch goes on with the inherited input.
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
        }
        ::execv(argv[0], argv);
        // Saved before the write, which may change errno itself.
        const int error = errno;
        (void)!::write(errors[1], &error, sizeof(error));
        ::_exit(127);
    }
    ::close(errors[1]);
    int status = 0;
    // Reaps the intermediate process, which ends right after its fork, so this wait is short. A
    // signal only restarts it.
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    // Blocks until the program has been executed or has failed. The parent's own write end had to
    // be closed before this, or end of file would never arrive.
    do {
        got = ::read(errors[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    ::close(errors[0]);
    // Tested before the pipe's result: when the second fork failed nobody wrote an errno, and the
    // empty pipe would look like a successful start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "cannot fork";
    }
    if (got == static_cast<ssize_t>(sizeof(error))) {
        return std::string("cannot run it: ") + std::strerror(error);
    }
    return std::string();
}

}  // namespace

TarnbyAppSelfUpdateController::TarnbyAppSelfUpdateController(AppControllerApi* appController)
    : _appController(appController),
      _holder(new Holder(this)),
      _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    assert(appController != nullptr && "__appController != NULL");
}

// Handlers and queued jobs share ownership of the holder, so it can outlive this object; they test
// each lease for null before using the controller.
TarnbyAppSelfUpdateController::~TarnbyAppSelfUpdateController() {
    // Waits for the requests that still hold a lease.
    _holder->remove();
}

void TarnbyAppSelfUpdateController::log(int level, const std::string& text) const {
    logTo(_log, level, text);
}

// Returns a copy made under the lock, so the caller can use it while the strand stores another
// path.
std::string TarnbyAppSelfUpdateController::getInstallerPath() const {
    std::lock_guard<std::mutex> lock(_pathMutex);
    return _installerPath;
}

// An empty path means that shutdown has nothing to start.
void TarnbyAppSelfUpdateController::setInstallerPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(_pathMutex);
    _installerPath = path;
}

void TarnbyAppSelfUpdateController::onAppStartup() {
    const RefPtr<AppPreferences> prefs = _appController->getPreferences();
    if (!prefs || !prefs->getClientPrefs()) {
        return;
    }
    const RefPtr<Preferences> client = prefs->getClientPrefs();
    const json::Object running = versionObject(kRunningVersion);
    try {
        const json::Object stored = client->getObjectForKey(kLastRunKey, true, json::Object());
        Version last;
        // A record that lacks one of the numbers counts as this version.
        if (readVersion(stored, last) && !sameVersion(last, kRunningVersion)) {
            log(kLogInfo, "App was updated from v" + versionText(last) + " to v" +
                              versionText(kRunningVersion));
            QvAnalytics::QvAnalyticsEvent(kUpdateCompleteEvent)
                .detail("action", "updatecomplete")
                .detail("fromVersion", versionText(last))
                .detail("toVersion", versionText(kRunningVersion));
            // The log and analytics entries do not depend on the notifier; without one, only the
            // page goes uninformed.
            if (const RefPtr<TarnbyAppNotifier> notifier = _appController->getNotifier()) {
                SerializableJsonObject body;
                body.object("version", running).object("priorVersion", stored);
                notifier->post(kUpdateFoundEvent, body);
            }
        }
    } catch (const std::exception&) {
        // No record yet, or not an object: nothing to report.
    }
    // Outside the try block, so this version is recorded even when reading the old record or
    // reporting the update threw. Otherwise an unreadable record would never be replaced.
    client->setObjectForKey(kLastRunKey, SerializableJsonObject()
                                             .int32("major", kRunningVersion.major)
                                             .int32("minor", kRunningVersion.minor)
                                             .int32("bug", kRunningVersion.bug)
                                             .int32("build", kRunningVersion.build));
}

RefPtr<BasicServerHandlerPart> TarnbyAppSelfUpdateController::createHandler() {
    // Each request's service calls wait on the tessel strand, not on the thread delivering it.
    JobManager::getInstance().addStrandToPool(kTesselJobPool, kTesselJobStrand, 0);
    RefPtr<BasicServerHandlerPart> handler(new BasicServerHandlerPart(kHandlerName));
    const RefPtr<Holder> holder = _holder;
    LoggingComponent* const log = _log;
    // Captures the holder and the log instead of this, because the handler may still be called
    // after the controller is gone.
    handler->setPostHandler([holder, log](const RefPtr<ServerRequest>& request) -> int16_t {
        return actions::runGuarded(kHandlerName, log, [&]() -> int16_t {
            // Parsed here only to turn away malformed content with a message; handleRequest reads
            // the content again for its type.
            json::Object body;
            if (!request->getJsonContent(body)) {
                if (actions::hasWriter(request)) {
                    request->respond(actions::message(ActionResource::kInvalidBody));
                }
                return kBadRequest;
            }
            // The lease lasts until handleRequest returns, which keeps the destructor waiting
            // meanwhile.
            const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
            if (lease->get() == nullptr) {
                return kNotFound;
            }
            return lease->get()->handleRequest(request);
        });
    });
    return handler;
}

// Checks the type and queues the work. The returned status says only that the job will answer; the
// service's outcome is written later, on the strand.
int16_t TarnbyAppSelfUpdateController::handleRequest(const RefPtr<ServerRequest>& request) {
    json::Object body;
    request->getJsonContent(body);
    std::string type;
    GetJsonType<json::String>("type", type, body);
    // Stays -1 for FINISH, which is no single service action; the job tests for a negative value.
    // Types are compared exactly, so "PUT" gives 4 while "put" is a bad request, as is an absent
    // type.
    int32_t serviceAction = -1;
    if (type == "GET") {
        serviceAction = kServiceGet;
    } else if (type == "PUT") {
        serviceAction = kServiceUpdate;
    } else if (type == "POST") {
        serviceAction = kServicePost;
    } else if (type == "DELETE") {
        serviceAction = kServiceDelete;
    } else if (type != "FINISH") {
        return kBadRequest;
    }
    const RefPtr<Holder> holder = _holder;
    actions::continueOn(
        kTesselJobPool, kTesselJobStrand, _log, request, [holder, request, serviceAction] {
            // Taken when the job runs, not when it is queued, since the controller may go away in
            // between. It is held across the service call, so destruction waits for that call.
            const RefPtr<Holder::ResourceWrapper> lease = holder->getResource();
            const bool withWriter = actions::hasWriter(request);
            if (lease->get() == nullptr) {
                if (withWriter) {
                    request->getMessageWriter()->setError(kNotFound);
                }
                return;
            }
            if (serviceAction < 0) {
                // On failure _finishSelfUpdate writes nothing and returns a status, which is set
                // as the error here; on success it has written the reply itself.
                const int16_t status = lease->get()->_finishSelfUpdate(request);
                if (status != kOk && withWriter) {
                    request->getMessageWriter()->setError(status);
                }
                return;
            }
            std::string reply;
            int32_t result = ZTL::kResultFailed;
            try {
                ZTL::TesselClient client;
                // Only the path and the action go to the service; the page's body is not passed
                // on.
                result = client.DoSimpleRequest(kServicePath, reply, serviceAction);
            } catch (const std::exception& error) {
                lease->get()->log(kLogError,
                                  std::string("The self-update request failed: ") + error.what());
                result = ZTL::kResultFailed;
            }
            // The service call has been made by now; without a writer only its reply is dropped.
            if (!withWriter) {
                return;
            }
            // Any failure, a thrown one included, reaches the page as a bad request with an empty
            // body, so a partial reply is not shown.
            if (result != 0) {
                reply.clear();
                request->getMessageWriter()->setError(kBadRequest);
            }
            request->respond(reply);
        });
    return kAnswered;
}

// Makes two service calls in order: a GET to learn whether an update is prepared and where its
// installer lies, then a POST as the go-ahead.
int16_t TarnbyAppSelfUpdateController::_finishSelfUpdate(const RefPtr<ServerRequest>& request) {
    log(kLogInfo, "User asked to finish a self-update");
    std::string state;
    try {
        ZTL::TesselClient client;
        if (client.DoSimpleRequest(kServicePath, state, kServiceGet) != 0) {
            return kServerError;
        }
    } catch (const std::exception&) {
        return kServerError;
    }
    bool prepared = false;
    std::string installer;
    try {
        json::Object answer;
        // The part of the answer used here has the form {"updatePrepared": true, "info":
        // {"installer": "/some/path"}}. The installer is looked up only when the update is
        // prepared.
        json::Reader::Read(answer, state);
        GetJsonType<json::Boolean>("updatePrepared", prepared, answer);
        if (prepared) {
            GetJsonType<json::String>("installer", installer, actions::objectAt(answer, "info"));
        }
    } catch (const std::exception&) {
        return kServerError;
    }
    if (!prepared) {
        log(kLogWarning, "No self-update is available right now.");
        return kBadRequest;
    }
    // Stored before the go-ahead, so the path is already in place when the service accepts; a
    // failed go-ahead clears it again below.
    setInstallerPath(installer);
    std::string goAhead;
    int32_t result = ZTL::kResultFailed;
    try {
        ZTL::TesselClient client;
        result = client.DoSimpleRequest(kServicePath, goAhead, kServicePost);
    } catch (const std::exception&) {
        result = ZTL::kResultFailed;
    }
    if (result != 0) {
        setInstallerPath(std::string());
        return kServerError;
    }
    if (actions::hasWriter(request)) {
        request->respond(goAhead);
    }
    return kAnswered;
}

// Each check leaves its reason in refusal, and an empty text lets the next step run. A refusal is
// logged but does not hold up closing.
int TarnbyAppSelfUpdateController::onAppShutdown() {
    const std::string path = getInstallerPath();
    if (path.empty()) {
        return 0;
    }
    log(kLogInfo, "Launching self-update installer at " + path);
    // Sent before the checks, so the event counts attempts, including those refused below.
    QvAnalytics::QvAnalyticsEvent(kLaunchInstallerEvent)
        .detail("action", "launchselfupdateinstaller");
    // The path came from a socket reply: only an installer that nobody but root or the service
    // could have put there or changed is started.
    std::string refusal = path.front() == '/' ? ReadyInstallers::FileRefusal(path)
                                              : std::string("the path is not absolute");
    std::string program;
    if (refusal.empty()) {
        program = ZTL::BundleProgram(path);
        if (program.empty()) {
            refusal = "the bundle names no program";
        } else if (program != path) {
            refusal = ReadyInstallers::FileRefusal(program);
        }
    }
    if (refusal.empty()) {
        // launchDetached returns its failure in the same form, so one log line serves both refused
        // and failed starts.
        refusal = launchDetached(program);
    }
    if (!refusal.empty()) {
        log(kLogError, "The self-update installer was not started: " + refusal);
    }
    return 0;
}

}  // namespace ZT
