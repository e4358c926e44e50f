/*
 * Receives events from the service over a local socket and passes them on inside this process.
 * initWithNotifier starts a socket server, then registers its path with the service, which answers
 * with an id and a uuid. Incoming requests reach handleClientRequest, which takes the event name
 * from the URL, offers the event to handleSystemEvent and posts what that declines to the
 * notifier. reset undoes the start-up in reverse and also serves the destructor and a repeated
 * initialization.
 */
#include "messaging/TesselEventStreamRelay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/AppControllerInterface.h"
#include "messaging/DeploymentManagerInterface.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/SerializableCajunJsonObj.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TarnbyAppNotifier.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "messaging/TesselConnection.h"

namespace ZT {

// The process id follows this prefix, so process 4242 listens on a file named "zta_4242".
const char TesselEventStreamRelay::kChannelPrefix[] = "zta_";

namespace {

const char kLogComponent[] = "TesselEventStreamRelay";
const char kListenerCommand[] = "/tessel/v1/eventstream/listener";
const char kValidateCommand[] = "/tessel/v1/eventstream/validate";
const char kChannelType[] = "local_ipc";

const char kShutdownEvent[] = "sys.tessel.request-shutdown";
const char kReloadEvent[] = "sys.tessel.reload";
const char kToolProgressEvent[] = "sys.helpertool.progress";
const char kToolCompletionEvent[] = "sys.helpertool.completion";

const char kNoServerError[] = "eventStreamListener: Could not create responder service";
const char kNotRegisteredError[] = "eventStreamListener: Could not connect to Tessel";

// The event name: what follows the last "/" of the URL's path. The scheme's "//" and the host
// never count, so a resource without a leading "/" names no event.
bool eventNameOf(const std::string& url, std::string& name) {
    std::string path = url;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = url.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : url.substr(slash);
    }
    const size_t last = path.rfind('/');
    // A trailing slash names no event either, and the caller's string stays untouched.
    if (last == std::string::npos || last + 1 == path.size()) {
        return false;
    }
    name = path.substr(last + 1);
    return true;
}

std::string channelFolder() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder;
}

// One request to the service on a fresh connection.
std::unique_ptr<TesselCommandResponse> sendToService(const char* command,
                                                     const KXSerializable& content,
                                                     int32_t action) {
    TesselConnection connection(ServiceSocketPath());
    connection.connect();
    return connection.send(TesselCommand(command), content, action, nullptr, false);
}

// Removes what the server left at the path, when it is still a socket.
void removeChannelFile(const std::string& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is left alone even when it points to a
    // socket.
    if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

}  // namespace

TesselEventStreamRelay::TesselEventStreamRelay()
    : _requestId(0), _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {}

TesselEventStreamRelay::~TesselEventStreamRelay() {
    reset();
}

void TesselEventStreamRelay::initWithNotifier(const RefPtr<TarnbyAppNotifier>& notifier) {
    if (_service) {
        // A start-up retried after the server had started but registration failed.
        reset();
    }
    logTo(_log, kLogInfo, "Initializing tessel event stream relay...");
    _channelPath = channelFolder() + "/" + kChannelPrefix + std::to_string(::getpid());

    logTo(_log, kLogInfo, "Creating event responder service");
    auto service = std::make_unique<DomainSocketServer>(_channelPath);
    service->setSocketFileMode(kChannelFileMode);
    // The filter captures the user id and the log pointer by value, so it needs nothing from the
    // relay when a peer connects.
    const uid_t self = ::geteuid();
    LoggingComponent* log = _log;
    service->setPeerFilter([self, log](const DomainSocketServer::PeerCredentials& peer) {
        // Only root and the relay's own effective user may deliver events: a relay running as 501
        // accepts 0 and 501 and refuses 502.
        if (peer.uid == 0 || peer.uid == self) {
            return true;
        }
        logTo(log, kLogWarning,
              "Refused event connection from uid " + std::to_string(peer.uid) + " (pid " +
                  std::to_string(peer.pid) + ")");
        return false;
    });

    // Stored before the server starts, so an event sent during registration reaches the page.
    _notifier = notifier;
    service->setServerListener(this);
    // On failure _service is still null, so the members set above are put back by hand; the local
    // server goes away with the exception.
    if (!service->start()) {
        _notifier = RefPtr<TarnbyAppNotifier>();
        _channelPath.clear();
        throw std::runtime_error(kNoServerError);
    }
    _service = std::move(service);

    // Registration comes after the start because the service is given a path that must already
    // accept connections.
    registerListener();
    // The server keeps running after this throw, until the next initWithNotifier or reset() takes
    // it down.
    if (_requestId < 1) {
        throw std::runtime_error(kNotRegisteredError);
    }
}

void TesselEventStreamRelay::registerListener() {
    KXSerializableObj content;
    content.string("channelPath", _channelPath).string("channelType", kChannelType);
    logTo(_log, kLogInfo, "Creating Tessel connection.");

    std::unique_ptr<TesselCommandResponse> reply =
        sendToService(kListenerCommand, content, kx_action_post);
    logTo(_log, kLogInfo, "Checking for response to event stream listener request");

    logTo(_log, kLogInfo, "Parsing Tessel response");
    TesselAddEventStreamListener_Response response;
    // Returning here leaves _requestId at 0, which initWithNotifier turns into its exception.
    if (!reply || !response.initWithJson(reply->getText())) {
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

// The validation reply isn't read: a request that completes counts as active, and one that throws
// counts as inactive.
bool TesselEventStreamRelay::hasActiveConnection() const {
    if (!_service) {
        return false;
    }
    // Without a uuid there is nothing to validate, so a running server is enough.
    if (_uuid.empty()) {
        return true;
    }
    try {
        KXSerializableObj content;
        content.string("eventStreamUuid", _uuid);
        sendToService(kValidateCommand, content, kx_action_post);
        return true;
    } catch (const std::exception&) {
        logTo(_log, kLogInfo, "Tessel failed to validate eventStreamUuid " + _uuid);
        return false;
    }
}

// Can be called repeatedly, since each step checks whether there is anything to undo. It must not
// run on the server's own I/O thread, which stop() joins.
void TesselEventStreamRelay::reset() {
    if (_requestId > 0) {
        try {
            KXSerializableObj content;
            content.int64("eventStreamRequestId", _requestId);
            // Same command as the registration; the delete action and the id make it a removal.
            sendToService(kListenerCommand, content, kx_action_delete);
        } catch (...) {
            // The service drops a listener it can no longer reach anyway.
        }
    }
    if (_service) {
        // Joins the I/O thread: no event is being handled once it returns.
        _service->stop();
        _service.reset();
        removeChannelFile(_channelPath);
    }
    // The path is cleared only now because removing the socket file needed it. The notifier goes
    // after the join, so a running handler keeps it.
    _channelPath.clear();
    _requestId = 0;
    _uuid.clear();
    _notifier = RefPtr<TarnbyAppNotifier>();
}

// The result is 0 on every path, whether the event was delivered, ignored or failed.
int16_t TesselEventStreamRelay::handleClientRequest(const RefPtr<ServerRequest>& request) {
    if (!_notifier || !request) {
        return 0;
    }
    std::string eventName;
    if (!eventNameOf(request->getUrl().getUrlString(), eventName)) {
        return 0;
    }
    json::Object object;
    // An event without readable JSON is still delivered, with an empty object as content.
    if (!request->getJsonContent(object)) {
        object = json::Object();
    }
    const SerializableCajunJsonObj content(object);
    try {
        // System events get the first look; false means the notifier receives the event.
        if (!handleSystemEvent(eventName, content)) {
            _notifier->post(eventName, content);
        }
    } catch (const std::exception& error) {
        // The server's thread must survive whatever one event does.
        logTo(_log, kLogError, "Event " + eventName + " failed: " + error.what());
    }
    return 0;
}

bool TesselEventStreamRelay::handleSystemEvent(const std::string& eventName,
                                               const Serializable& content) {
    if (eventName == kShutdownEvent) {
        json::Object object;
        std::string reason;
        // A missing reason doesn't stop the shutdown: the request then carries an empty string.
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
        // Progress is consumed even without a manager, so it never reaches the notifier.
        if (DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance()) {
            manager->processExternalToolProgress(content);
        }
        return true;
    }
    if (eventName == kToolCompletionEvent) {
        DeploymentManagerInterface* manager = DeploymentManagerInterface::getInstance();
        // Unlike progress, a completion that no manager accepts returns false and is posted to the
        // notifier.
        return manager != nullptr && manager->processExternalToolCompletion(content);
    }
    return false;
}

}  // namespace ZT
