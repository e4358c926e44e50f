/*
 * Runs a DomainSocketServer whose requests are answered from a resource tree built out of canned
 * replies. addReply and addHandler grow the tree through nodeAt, which makes the inner nodes on
 * the way. Each request comes in at handleClientRequest, which records it, has it answered from
 * _root and, on a held path, keeps a handle so that the reply does not leave yet. One mutex guards
 * the record, the held paths and the held requests, and _changed wakes the tests that wait on
 * them.
 */
#include "testing/FakeService.h"

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/ServiceSocket.h"

namespace ZT {
namespace test {

namespace {

// An inner node of the canned tree; the root has an empty name.
class PathNode : public ServerResourceHandlerBase {
  public:
    explicit PathNode(const std::string& name) : _name(name) {}
    const char* getResourceName() const override { return _name.c_str(); }
    RefPtr<ServerResourceHandlerBase> child(const std::string& name) {
        // Lookup and insertion share one lock, so two callers asking for the same name get the
        // same node.
        ScopedLock lock(_mutex);
        const auto found = _children.find(name);
        if (found != _children.end()) {
            return found->second;
        }
        RefPtr<ServerResourceHandlerBase> node(new PathNode(name));
        _children[name] = node;
        return node;
    }

  private:
    std::string _name;
};

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    // Only the path matters; scheme and host just make it a whole URL that Url can split.
    Url("ds://localhost" + path).getPathComponents(parts, true);
    return parts;
}

}  // namespace

FakeService::FakeService(const std::vector<CannedReply>& replies)
    : FakeService(replies, ServiceSocketPath()) {}

FakeService::FakeService(const std::vector<CannedReply>& replies, const std::string& socketPath)
    : _socketPath(socketPath),
      _server(new DomainSocketServer(socketPath)),
      _root(new PathNode("")) {
    for (const CannedReply& reply : replies) {
        addReply(reply);
    }
    _server->setServerListener(this);
}

FakeService::~FakeService() {
    // _server is declared before _mutex and _held and so is destroyed after them; it has to be
    // stopped while they still exist, since it calls handleClientRequest.
    stop();
}

bool FakeService::start() {
    return _server->start();
}

void FakeService::stop() {
    // While the server's threads still run: a reply released later would find no one to send it.
    releaseHeld();
    _server->stop();
}

RefPtr<ServerResourceHandlerBase> FakeService::nodeAt(const std::string& path) {
    RefPtr<ServerResourceHandlerBase> node = _root;
    for (const std::string& part : componentsOf(path)) {
        // Only a PathNode can make children. Where the path runs on below another kind of node the
        // result is null, and addHandler and addReply then add nothing.
        auto* inner = dynamic_cast<PathNode*>(node.get());
        if (inner == nullptr) {
            return RefPtr<ServerResourceHandlerBase>();
        }
        node = inner->child(part);
    }
    return node;
}

void FakeService::addHandler(const std::string& parentPath,
                             const RefPtr<ServerResourceHandlerBase>& node) {
    RefPtr<ServerResourceHandlerBase> parent = nodeAt(parentPath);
    if (parent) {
        parent->addHandler(node);
    }
}

void FakeService::addReply(const CannedReply& reply) {
    std::vector<std::string> parts = componentsOf(reply.path);
    if (parts.empty()) {
        return;
    }
    const std::string leafName = parts.back();
    std::string parentPath;
    // Joins all parts but the last: "/tessel/v1/products/list" gives the parent
    // "/tessel/v1/products" and the leaf "list".
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parentPath += "/" + parts[i];
    }
    RefPtr<ServerResourceHandlerBase> parent = nodeAt(parentPath);
    if (!parent) {
        return;
    }
    // Several actions on one path share one leaf.
    RefPtr<BasicServerHandlerPart>& leaf = _leaves[reply.path];
    if (!leaf) {
        leaf = RefPtr<BasicServerHandlerPart>(new BasicServerHandlerPart(leafName));
        parent->addHandler(leaf);
    }
    // Copied, because the handler outlives this call and perhaps the caller's reply too.
    const std::string text = reply.reply;
    const int16_t status = reply.status;
    BasicServerHandlerPart::Handler handler = [text, status](const RefPtr<ServerRequest>& r) {
        r->respond(text);
        return status;
    };
    switch (reply.action) {
        case eServerRequestGet:
            leaf->setGetHandler(handler);
            break;
        case eServerRequestDelete:
            leaf->setDeleteHandler(handler);
            break;
        case eServerRequestPost:
            leaf->setPostHandler(handler);
            break;
        case eServerRequestUpdate:
            leaf->setUpdateHandler(handler);
            break;
    }
}

std::vector<ReceivedRequest> FakeService::received() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

bool FakeService::waitForRequests(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _received.size() >= count; });
}

void FakeService::holdReplies(const std::string& path, bool hold) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (hold) {
        _heldPaths.insert(path);
    } else {
        _heldPaths.erase(path);
    }
}

void FakeService::releaseHeld() {
    std::vector<RefPtr<ServerRequest>> held;
    {
        // Only the swap is done under the lock; the handles go after it is freed, so sending
        // replies does not block received() or new requests.
        std::lock_guard<std::mutex> lock(_mutex);
        held.swap(_held);
    }
    // Each reply goes out as its request's last handle is released, here.
}

bool FakeService::waitForHeld(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _held.size() >= count; });
}

int16_t FakeService::handleClientRequest(const RefPtr<ServerRequest>& request) {
    Url url = request->getUrl();
    const std::string path = url.getPath();
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_records) {
            _received.push_back(ReceivedRequest{path, request->getAction(), request->getContent(),
                                                request->getHeaders()});
        }
        // Settled before the request is answered: a holdReplies call made after this point no
        // longer affects it.
        hold = _heldPaths.count(path) != 0;
    }
    _changed.notify_all();
    // Called without _mutex, which is not recursive: a handler added by a test may itself call
    // received() or holdReplies.
    const int16_t status = answer(request);
    if (hold) {
        std::lock_guard<std::mutex> lock(_mutex);
        _held.push_back(request);
    }
    // The first notification serves waitForRequests, this one waitForHeld, whose count has only
    // now grown.
    _changed.notify_all();
    return status;
}

int16_t FakeService::answer(const RefPtr<ServerRequest>& request) {
    const int16_t status = _root->handleRequest(request);
    if (status == 0) {
        return status;
    }
    const RefPtr<MessageWriter>& writer = request->getMessageWriter();
    if (writer) {
        // A handler's 409 reaches the client as 404 unless _passThrough is set, yet the caller of
        // answer still gets 409.
        const bool passes =
            _passThrough || status == 400 || status == 401 || status == 403 || status == 500;
        writer->setError(passes ? status : 404);
    }
    return status;
}

}  // namespace test
}  // namespace ZT
