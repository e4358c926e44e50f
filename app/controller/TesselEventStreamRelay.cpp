/*
 * Receives the service's events on a socket server of its own and sends each to where it is acted
 * on. initWithNotifier starts the server and then registers its channel path, keeping the request
 * id and uuid that come back; hasActiveConnection later checks that uuid, and reset uses the id to
 * unregister. An arriving event enters at handleClientRequest on the I/O thread, is offered to
 * handleSystemEvent, and is posted to the notifier if that declines it. The notifier is shared
 * with that thread without a lock, so it is set before the server starts and dropped after it
 * stops.
 */
#include "app/controller/TesselEventStreamRelay.h"

#include <unistd.h>

#include <stdexcept>

#include "app/controller/AppControllerInterface.h"
#include "app/controller/DeploymentManagerInterface.h"
#include "app/controller/ReadyInstallers.h"
#include "app/controller/TarnbyAppNotifier.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/EventStreamRequests.h"
#include "messaging/SerializableCajunJsonObj.h"
#include "messaging/ServerRequest.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "messaging/TesselConnection.h"

namespace ZT {

const char TesselEventStreamRelay::kChannelPrefix[] = "zta_";

namespace {

const char kRelayLogComponent[] = "TesselEventStreamRelay";

const char kShutdownEvent[] = "sys.tessel.request-shutdown";
const char kReloadEvent[] = "sys.tessel.reload";
const char kToolProgressEvent[] = "sys.helpertool.progress";
const char kToolCompletionEvent[] = "sys.helpertool.completion";


}  // namespace

TesselEventStreamRelay::TesselEventStreamRelay()
    : _requestId(0), _log(Logger::getSharedInstance()->getLoggingComponent(kRelayLogComponent)) {}

TesselEventStreamRelay::~TesselEventStreamRelay() {
    reset();
}

void TesselEventStreamRelay::initWithNotifier(const RefPtr<TarnbyAppNotifier>& notifier) {
    if (_service) {
        // A start-up retried after the server had started but registration failed.
        reset();
    }
    logTo(_log, kLogInfo, "Initializing tessel event stream relay...");
    // Process 4321 gets a file named "zta_4321", so applications running at the same time use
    // different paths.
    _channelPath = EventStreamRequests::ChannelFolder() + "/" + kChannelPrefix +
                   std::to_string(::getpid());

    logTo(_log, kLogInfo, "Creating event responder service");
    // Stored before the server starts, so an event sent during registration reaches the page.
    _notifier = notifier;
    _service = EventStreamRequests::StartChannelServer(_channelPath, this, _log);
    // The notifier and path are cleared before the throw, which leaves the relay as it was before
    // the attempt.
    if (!_service) {
        _notifier = RefPtr<TarnbyAppNotifier>();
        _channelPath.clear();
        throw std::runtime_error(EventStreamRequests::kNoServerError);
    }

    registerListener();
    // The id is still 0 when the response could not be parsed or carried an id below 1. The server
    // stays up after this throw, until a retry, reset or the destructor stops it.
    if (_requestId < 1) {
        throw std::runtime_error(EventStreamRequests::kNotRegisteredError);
    }
}

void TesselEventStreamRelay::registerListener() {
    logTo(_log, kLogInfo, "Creating Tessel connection.");
    TesselAddEventStreamListener_Response response;
    const bool parsed = EventStreamRequests::Register(_channelPath, response);
    logTo(_log, kLogInfo, "Parsing Tessel response");
    if (!parsed) {
        logTo(_log, kLogError, "Error parsing event stream response");
        return;
    }
    logTo(_log, kLogInfo,
          "Received event stream request id: " + std::to_string(response.eventStreamRequestId) +
              " (uuid: " + response.eventStreamUuid + ")");
    // An id below 1 registers nothing: the relay stays unregistered, without a uuid.
    if (response.eventStreamRequestId >= 1) {
        _requestId = response.eventStreamRequestId;
        _uuid = response.eventStreamUuid;
    }
}

bool TesselEventStreamRelay::hasActiveConnection() const {
    // Without a server no event could arrive, so the service is not even asked about the uuid.
    if (!_service) {
        return false;
    }
    if (EventStreamRequests::RegistrationHolds(_uuid)) {
        return true;
    }
    logTo(_log, kLogInfo, "Tessel failed to validate eventStreamUuid " + _uuid);
    return false;
}

void TesselEventStreamRelay::reset() {
    // Unregistering comes first, while the channel still exists, so the service is told to stop
    // before its destination disappears. After a complete reset the id is 0 and the server is
    // gone, so another call, such as the destructor's, skips both blocks.
    if (_requestId > 0) {
        EventStreamRequests::Unregister(_requestId);
    }
    if (_service) {
        // Joins the I/O thread: no event is being handled once it returns.
        _service->stop();
        _service.reset();
        EventStreamRequests::RemoveChannelFile(_channelPath);
    }
    _channelPath.clear();
    _requestId = 0;
    _uuid.clear();
    // Dropped only after the server has stopped, because handleClientRequest uses the notifier on
    // the I/O thread.
    _notifier = RefPtr<TarnbyAppNotifier>();
}

int16_t TesselEventStreamRelay::handleClientRequest(const RefPtr<ServerRequest>& request) {
    if (!_notifier || !request) {
        return 0;
    }
    std::string eventName;
    // A request whose URL yields no event name is ignored. Each return of this method is 0, so the
    // result does not tell the sender whether the event was handled.
    if (!EventStreamRequests::EventNameOf(request->getUrl().getUrlString(), eventName)) {
        return 0;
    }
    json::Object object;
    // Unreadable content does not drop the event: it goes on with an empty object, since events
    // such as reload need only their name.
    if (!request->getJsonContent(object)) {
        object = json::Object();
    }
    if (eventName == ReadyInstallers::kReadyEvent) {
        // Passed on to the page as well; "launchinstaller" starts only what was announced.
        ReadyInstallers::noteReadyEvent(object);
    }
    const SerializableCajunJsonObj content(object);
    try {
        if (!handleSystemEvent(eventName, content)) {
            _notifier->post(eventName, content);
        }
    } catch (const std::exception& error) {
        // The server's thread must survive whatever one event does.
        logTo(_log, kLogError, "Event " + eventName + " failed: " + error.what());
    }
    return 0;
}

// True means consumed, not necessarily acted on: shutdown, reload and progress events return true
// even when no controller or manager is there to take them.
bool TesselEventStreamRelay::handleSystemEvent(const std::string& eventName,
                                               const Serializable& content) {
    if (eventName == kShutdownEvent) {
        json::Object object;
        std::string reason;
        // The reason stays empty when the content has none, and termination is requested all the
        // same.
        if (content.populateJsonObject(object)) {
            GetJsonType<json::String>("reason", reason, object);
        }
        if (AppControllerInterface* app = AppControllerInterface::running()) {
            app->requestTermination(reason);
        } else {
            logTo(_log, kLogWarning, "Shutdown requested while no application runs");
        }
        return true;
    }
    if (eventName == kReloadEvent) {
        if (AppControllerInterface* app = AppControllerInterface::running()) {
            app->reload();
        } else {
            logTo(_log, kLogWarning, "Reload requested while no application runs");
        }
        return true;
    }
    if (eventName == kToolProgressEvent) {
        if (DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance()) {
            manager->processExternalToolProgress(content);
        }
        return true;
    }
    if (eventName == kToolCompletionEvent) {
        DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance();
        // Unlike progress, a completion that the manager could not read or match, or that found no
        // manager, returns false, and handleClientRequest then posts it to the page.
        return manager != nullptr && manager->processExternalToolCompletion(content);
    }
    return false;
}

}  // namespace ZT
