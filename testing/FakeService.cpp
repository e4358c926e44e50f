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
    stop();
}

bool FakeService::start() {
    return _server->start();
}

void FakeService::stop() {
    _server->stop();
}

RefPtr<ServerResourceHandlerBase> FakeService::nodeAt(const std::string& path) {
    RefPtr<ServerResourceHandlerBase> node = _root;
    for (const std::string& part : componentsOf(path)) {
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

int16_t FakeService::handleClientRequest(const RefPtr<ServerRequest>& request) {
    if (_records) {
        std::lock_guard<std::mutex> lock(_mutex);
        Url url = request->getUrl();
        _received.push_back(ReceivedRequest{url.getPath(), request->getAction(),
                                            request->getContent(), request->getHeaders()});
    }
    const int16_t status = _root->handleRequest(request);
    if (status == 0) {
        return status;
    }
    const RefPtr<MessageWriter>& writer = request->getMessageWriter();
    if (writer) {
        const bool passes =
            _passThrough || status == 400 || status == 401 || status == 403 || status == 500;
        writer->setError(passes ? status : 404);
    }
    return status;
}

}  // namespace test
}  // namespace ZT
