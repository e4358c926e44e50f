/*
 * Serves the system resource: an HTML info page on GET, plus child handlers for machine info,
 * client handshake, bezel events, drag and drop and, when their backing objects are supplied,
 * pasteboard and undo. The constructor registers that basic set, while the cursor and terminate
 * handlers are added later by separate calls. The children share the RPC client and web server
 * through plain pointers, so both must outlive them, whereas the product info is copied. A
 * handshake that matches the product version is also what tells the web server that clients are
 * connected.
 */
#include "service/resources/SystemResourceHandler.h"

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemInfo.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/DragDropResource.h"
#include "messaging/RPC_Client.h"
#include "messaging/RemoteEventDispatcher.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "service/desktop/UndoResource.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/host/WebAppServer.h"
#include "service/resources/PasteboardResource.h"

namespace ZT {

namespace {

constexpr int16_t kSystemNotFound = 404;
constexpr const char* kBezelEvent = "zt.bezel";
constexpr const char* kHandshakeLog = "App";

// Relays a posted JSON object to the web clients.
class BezelHandler : public ServerResourceHandlerBase {
  public:
    explicit BezelHandler(RPC_Client* rpcClient) : _rpcClient(rpcClient) {}
    const char* getResourceName() const override { return ServicePaths::Tessel::System::kBezel; }

    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override {
        json::Object content;
        if (!request->getJsonContent(content)) {
            return kBadRequest;
        }
        // The members are copied over because the RPC call is given a SerializableJsonObject, not
        // the parsed json::Object.
        SerializableJsonObject params;
        for (const json::Object::Member& member : content) {
            params[member.name] = member.element;
        }
        // params lives on the stack, so the pointer is good only for the length of this call.
        _rpcClient->performClientRPC(kBezelEvent, &params);
        return 0;
    }

  private:
    RPC_Client* _rpcClient;
};

// The machine and the service, as JSON.
class InfoHandler : public ServerResourceHandlerBase {
  public:
    explicit InfoHandler(const AppInfoBlock& info) : _info(info) {}
    const char* getResourceName() const override { return ServicePaths::Tessel::System::kInfo; }

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override {
        // Checked first, so that the system is not queried when no reply can be written.
        if (!request->getMessageWriter()) {
            return 0;
        }
        SystemInfo system;
        // queryInfo has to come before populateJsonObject, which writes out what the query
        // gathered.
        system.queryInfo();
        json::Object systemObject;
        system.populateJsonObject(systemObject);
        json::Object platform;
        platform["version"] = json::String(_info.versionText());
        platform["milestone"] = json::String(_info.milestone);
        platform["productName"] = json::String(_info.productName);
        SerializableJsonObject reply;
        reply["system"] = systemObject;
        reply["platform"] = platform;
        request->respond(reply);
        return 0;
    }

  private:
    AppInfoBlock _info;
};

// A web client checks that it was built for this service's product version.
class ClientHandshakeResource : public ServerResourceHandlerBase {
  public:
    ClientHandshakeResource(WebAppServer* server, const AppInfoBlock& info)
        : _server(server),
          _info(info),
          _log(Logger::getSharedInstance()->getLoggingComponent(kHandshakeLog)) {}
    const char* getResourceName() const override {
        return ServicePaths::Tessel::System::kHandshake;
    }

    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override {
        json::Object content;
        std::string clientName;
        std::string clientVersion;
        json::Object details;
        const bool readable = request->getJsonContent(content);
        // These reads are optional: a missing name or version stays empty and is only logged, and
        // missing details leave an empty object that fails the version check below.
        if (readable) {
            GetJsonType<json::String, std::string>("clientName", clientName, content);
            GetJsonType<json::String, std::string>("clientVersion", clientVersion, content);
            GetJsonType<json::Object, json::Object>("clientDetails", details, content);
        }
        // The connection is logged before anything is checked, so refused and unreadable
        // handshakes leave a trace too.
        const RequestPeer peer(*request);
        PeerLogThrottle& throttle = PeerLogThrottle::getInstance();
        throttle.log(_log, kLogInfo, peer,
                     "Client " + clientName + " (ZTClient version " + clientVersion +
                         ") connected.");

        int32_t version[3] = {0, 0, 0};
        const char* const parts[3] = {"major", "minor", "bug"};
        bool complete = readable;
        // Stops at the first part that cannot be read. With {"major": 3, "bug": 1} it reads 3,
        // fails at "minor" and never looks at "bug", so the handshake ends in kBadRequest.
        for (int i = 0; complete && i < 3; ++i) {
            complete = GetJsonType<json::Number, int32_t>(parts[i], version[i], details);
        }
        const std::string client = std::to_string(version[0]) + "." + std::to_string(version[1]) +
                                   "." + std::to_string(version[2]);
        if (!complete) {
            return kBadRequest;
        }
        // All three numbers must be equal; there is no notion of a compatible older client. A
        // 3.2.0 client against a 3.2.1 service is refused. Milestone and build number are not
        // compared, only reported in the reply.
        if (version[0] != _info.major || version[1] != _info.minor || version[2] != _info.bug) {
            throttle.log(_log, kLogError, peer,
                         "Client code has mismatched product version. Client: " + client +
                             ", Server: " + _info.versionNumbers());
            return kBadRequest;
        }
        throttle.log(_log, kLogInfo, peer,
                     "Client product version " + client + " validated successfully.");

        // svrVersion is an array in the order major, minor, bug, so a client has to read it by
        // position.
        if (request->getMessageWriter()) {
            json::Array svrVersion;
            svrVersion.Insert(json::Number(_info.major));
            svrVersion.Insert(json::Number(_info.minor));
            svrVersion.Insert(json::Number(_info.bug));
            SerializableJsonObject reply;
            reply["svrVersion"] = svrVersion;
            reply["svrMilestone"] = json::String(_info.milestone);
            reply["buildNumber"] = json::String(_info.buildNumber);
            request->respond(reply);
        }
        // Reached only after a version match, and also when there was no writer for the reply. A
        // null server just skips the notice.
        if (_server != nullptr) {
            _server->webClientsConnected();
        }
        return 0;
    }

  private:
    WebAppServer* _server;
    AppInfoBlock _info;
    LoggingComponent* _log;
};

// Ends the host process once the handler has returned.
class ExitProcessJob : public Job {
  public:
    explicit ExitProcessJob(WebAppServer* server) : _server(server) {}
    const char* getJobIdentifier() const override { return "zt.system.terminate"; }
    eJobResult executeJob() override {
        _server->exitProcess();
        return eJobSuccess;
    }

  private:
    WebAppServer* _server;
};

// Queues an ExitProcessJob and returns 0 instead of calling exitProcess itself, so that the
// process is not ended from inside the request that asked for it.
class TerminateHandler : public ServerResourceHandlerBase {
  public:
    explicit TerminateHandler(WebAppServer* server) : _server(server) {}
    const char* getResourceName() const override { return "terminate"; }
    int16_t handlePostRequest(const RefPtr<ServerRequest>&) override {
        JobManager::getInstance().submitJob(RefPtr<Job>(new ExitProcessJob(_server)), 0);
        return 0;
    }

  private:
    WebAppServer* _server;
};

// Leaves the table, div, body and html elements open; InfoPage adds the rows and then closes them
// in that order.
const char kPageHead[] =
    "<html><head><title>System Info</title><style>"
    "body{background-color:#121212;margin:40px;font-size:12px;color:#e6e6e6;"
    "font-family:Helvetica,Arial,sans-serif}"
    ".hi{color:#a0a0a0}.bar{display:inline-block;width:48px;height:6px}"
    ".c1{background-color:#261822}.c2{background-color:#40152A}"
    ".c3{background-color:#731630}.c4{background-color:#CC1E2C}"
    ".logo{position:fixed;right:40px;bottom:40px;width:100px}"
    "</style></head><body><div>"
    "<img class=\"logo\" src=\"/content/images/branding/logo.gif\" width=\"100\">"
    "<img src=\"/content/images/branding/goatchain.png\">"
    "<div><span class=\"bar c1\"></span><span class=\"bar c2\"></span>"
    "<span class=\"bar c3\"></span><span class=\"bar c4\"></span></div>"
    "<h1>SYSTEM INFO</h1><table width=\"300\">";

// Puts label and value into the markup as they are, so a caller must escape text that is not a
// fixed literal, as InfoPage does for version and milestone.
std::string row(const std::string& label, const std::string& value) {
    return "<tr><td class=\"hi\">" + label + "</td><td>" + value + "</td></tr><br>";
}

}  // namespace

SystemResourceHandler::SystemResourceHandler(WebAppServer* server, RPC_Client* rpcClient,
                                             const AppInfoBlock& info,
                                             std::shared_ptr<Pasteboard> pasteboard,
                                             const RefPtr<UndoManager>& undoManager)
    : _server(server), _rpcClient(rpcClient), _info(info) {
    addHandler(RefPtr<ServerResourceHandlerBase>(new BezelHandler(_rpcClient)));
    addHandler(RefPtr<ServerResourceHandlerBase>(new InfoHandler(_info)));
    addHandler(RefPtr<ServerResourceHandlerBase>(new ClientHandshakeResource(_server, _info)));
    // Without a pasteboard no such child is registered. The test must precede the std::move, which
    // leaves the local pointer empty.
    if (pasteboard) {
        addHandler(
            RefPtr<ServerResourceHandlerBase>(new PasteboardResource(std::move(pasteboard))));
    }
    // Undo and redo come as a pair working on the same manager; without one, neither is
    // registered.
    if (undoManager) {
        addHandler(RefPtr<ServerResourceHandlerBase>(new UndoResource(undoManager)));
        addHandler(RefPtr<ServerResourceHandlerBase>(new RedoResource(undoManager)));
    }
    RefPtr<DragDropResource> dragDrop(new DragDropResource());
    // _dragDrop is a plain pointer for later use and does not keep the object alive; that rests on
    // the reference handed to addHandler.
    _dragDrop = dragDrop.get();
    addHandler(dragDrop);
}

SystemResourceHandler::~SystemResourceHandler() = default;

std::string SystemResourceHandler::InfoPage(const AppInfoBlock& info) {
    return kPageHead + row("Version", EscapeMarkup(info.versionText())) +
           row("Milestone", EscapeMarkup(info.milestone)) + row("Platform", "Linux") +
           "</table></div></body></html>";
}

int16_t SystemResourceHandler::handleGetRequest(const RefPtr<ServerRequest>& request) {
    // Unlike the info child, which returns 0 in this case, the page answers 404 when there is no
    // writer.
    if (!request->getMessageWriter()) {
        return kSystemNotFound;
    }
    request->respond(InfoPage(_info));
    return 0;
}

// Cursor events need an RPC client that is also a RemoteEventDispatcher. For any other client, or
// a null one, the cast gives null and nothing is added, so a later getCursorAction finds no
// resource from here.
void SystemResourceHandler::addCursorResource(CustomCursorListener* provider) {
    auto* dispatcher = dynamic_cast<RemoteEventDispatcher*>(_rpcClient);
    if (dispatcher == nullptr) {
        return;
    }
    addHandler(RefPtr<ServerResourceHandlerBase>(new CursorResource(dispatcher, provider)));
}

// Returns null until a CursorResource is registered under "cursor", so callers must test the
// result.
std::shared_ptr<ActionType<RawCursorEvent>> SystemResourceHandler::getCursorAction() {
    RefPtr<ServerResourceHandlerBase> child;
    {
        // The lock covers just the lookup. Copying the RefPtr keeps the child alive after the lock
        // is released, so the action can be created without holding _mutex.
        ScopedLock lock(_mutex);
        const auto found = _children.find("cursor");
        if (found != _children.end()) {
            child = found->second;
        }
    }
    // One test covers both cases: the cast gives null for an absent child and for a child of
    // another type.
    auto* cursor = dynamic_cast<CursorResource*>(child.get());
    if (cursor == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<ActionType<RawCursorEvent>>(cursor->createRawCursorAction());
}

// Kept out of the constructor, so "terminate" can be requested only on a host that calls this. It
// needs a handler built with a non-null server, because the queued job calls exitProcess on it.
void SystemResourceHandler::addTerminateHandler() {
    addHandler(RefPtr<ServerResourceHandlerBase>(new TerminateHandler(_server)));
}

}  // namespace ZT
