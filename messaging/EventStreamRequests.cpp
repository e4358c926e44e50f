/*
 * Wraps the service's event stream commands in small stateless helpers, so a subscriber need not
 * build requests itself. The order that fits the code is to start a server on a path in
 * ChannelFolder, pass that path to Register, check the uuid with Validate or RegistrationHolds,
 * and finish with Unregister and RemoveChannelFile. Connection failures leave Register and
 * Validate as exceptions, whereas RegistrationHolds and Unregister absorb them.
 */
#include "messaging/EventStreamRequests.h"

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselAddEventStreamListener_Response.h"
#include "messaging/TesselConnection.h"

namespace ZT {

const char EventStreamRequests::kChannelType[] = "local_ipc";
const char EventStreamRequests::kNoServerError[] =
    "eventStreamListener: Could not create responder service";
const char EventStreamRequests::kNotRegisteredError[] =
    "eventStreamListener: Could not connect to Tessel";

namespace {

std::unique_ptr<TesselCommandResponse> sendToService(const char* command,
                                                     const KXSerializable& content,
                                                     int32_t action) {
    TesselConnection connection(ServiceSocketPath());
    connection.connect();
    return connection.send(TesselCommand(std::string(command)), content, action, nullptr, false);
}

}  // namespace

std::string EventStreamRequests::ChannelFolder() {
    std::string folder;
    if (!PlatformLocations::getSocketDir(folder)) {
        folder = PlatformLocations::getSystemPath("/tmp");
    }
    return folder;
}

std::unique_ptr<DomainSocketServer> EventStreamRequests::StartChannelServer(
    const std::string& path, ServerListener* listener, LoggingComponent* log) {
    auto server = std::make_unique<DomainSocketServer>(path);
    // Mode and filter are set before start, so no peer can connect while the defaults still apply.
    server->setSocketFileMode(kChannelFileMode);
    const uid_t self = ::geteuid();
    // The filter keeps the raw log pointer and the user id read above, so the log must outlive the
    // server, and a later change of effective user goes unnoticed.
    server->setPeerFilter([self, log](const DomainSocketServer::PeerCredentials& peer) {
        if (peer.uid == 0 || peer.uid == self) {
            return true;
        }
        logTo(log, kLogWarning,
              "Refused event connection from uid " + std::to_string(peer.uid) + " (pid " +
                  std::to_string(peer.pid) + ")");
        return false;
    });
    server->setServerListener(listener);
    if (!server->start()) {
        return nullptr;
    }
    return server;
}

void EventStreamRequests::RemoveChannelFile(const std::string& path) {
    // lstat looks at the name itself, so a symbolic link or an ordinary file at the path is left
    // alone.
    struct stat info {};
    if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

bool EventStreamRequests::Register(const std::string& channelPath,
                                   TesselAddEventStreamListener_Response& response) {
    KXSerializableObj content;
    content.string("channelPath", channelPath).string("channelType", kChannelType);
    const std::unique_ptr<TesselCommandResponse> reply =
        sendToService(kListenerCommand, content, kx_action_post);
    return reply && response.initWithJson(reply->getText());
}

void EventStreamRequests::Validate(const std::string& uuid) {
    KXSerializableObj content;
    content.string("eventStreamUuid", uuid);
    // The reply is dropped: the answer lies in whether this call throws.
    sendToService(kValidateCommand, content, kx_action_post);
}

bool EventStreamRequests::RegistrationHolds(const std::string& uuid) {
    if (uuid.empty()) {
        return true;
    }
    try {
        Validate(uuid);
        return true;
    } catch (...) {
        return false;
    }
}

void EventStreamRequests::Unregister(int64_t requestId) noexcept {
    try {
        // Built inside the try as well, since an exception leaving a noexcept function ends the
        // process.
        KXSerializableObj content;
        content.int64("eventStreamRequestId", requestId);
        sendToService(kListenerCommand, content, kx_action_delete);
    } catch (...) {
    }
}

bool EventStreamRequests::EventNameOf(const std::string& url, std::string& name) {
    std::string path = url;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = url.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : url.substr(slash);
    }
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last + 1 == path.size()) {
        return false;
    }
    name = path.substr(last + 1);
    return true;
}

}  // namespace ZT
