#include "sorrel/api/SxApiRoot.h"

#include "foundation/Url.h"
#include "foundation/json/Writer.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxResponseHandler.h"
#include "sorrel/api/SxResponseWriter.h"
#include "sorrel/api/SxServerRequest.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

namespace {

ZT::_zt_server_request_methods actionForMethod(const std::string& method) {
    if (method == "GET") {
        return ZT::eServerRequestGet;
    }
    if (method == "PUT") {
        return ZT::eServerRequestUpdate;
    }
    if (method == "DELETE") {
        return ZT::eServerRequestDelete;
    }
    return ZT::eServerRequestPost;
}

// "/sx_api/router" is dispatched as "/router"; "/sx_api" itself stays as it is.
std::string treePath(const std::string& path) {
    const std::string root = SxApiRoot::kRootPath;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
        return path.substr(root.size());
    }
    return path;
}

}  // namespace

SxApiRoot::SxApiRoot(const std::string& endpointId, const std::string& remoteId)
    : SxEndpoint(endpointId), _remoteId(remoteId), _rootHolder(new RootHolder(this)) {
    setApiRoot(this);
}

SxApiRoot::~SxApiRoot() {
    _rootHolder->remove();
}

void SxApiRoot::onMessageFromTransport(const std::string& fromId, const std::string&,
                                       const std::string& text) {
    RefPtr<TransportHolder> transportHolder = getTransportHolder();
    RefPtr<SxFastLane> lane;
    RefPtr<ZT::MessageWriter> parked;
    SxApiMessage message;
    if (!message.initWithJson(text)) {
        return;
    }
    {
        RefPtr<TransportHolder::ResourceWrapper> transport =
            transportHolder.isNull() ? RefPtr<TransportHolder::ResourceWrapper>()
                                     : transportHolder->getResource();
        if (!transport.isNull() && transport->get() != nullptr) {
            lane = transport->get()->getFastLane();
            if (message.getConsumer() == kRootName) {
                parked = transport->get()->writerPool.getWriter(message.getMessageWriterId(), false);
            }
        }
    }
    std::string content;
    if (message.hasFastLaneData()) {
        // Taken out whether or not the message is served, so that nothing stays in the lane.
        message.getStringFromFastLane(lane, content, true);
    }
    if (message.getConsumer() != kRootName) {
        return;
    }
    try {
        if (!message.hasFastLaneData()) {
            content = json::Writer::ToString(message.getData());
        }
        RefPtr<ZT::ServerRequest> request(
            new SxServerRequest(actionForMethod(message.getMethod()), content, message.getTag()));
        request->setUrl(ZT::Url::CreateFromResourcePath(treePath(message.getPath())));
        RefPtr<ZT::MessageWriter> writer = parked;
        if (writer.isNull()) {
            RefPtr<SxResponseHandler> handler(new SxResponseHandler(
                _rootHolder, fromId, message.getResponsePath(), message.getTag()));
            writer = RefPtr<ZT::MessageWriter>(new SxResponseWriter(handler, lane));
        }
        request->setMessageWriter(writer);
        const int16_t status = handleRequest(request);
        if (status != 0) {
            writer->setError(status);
        }
    } catch (...) {
        // A message that cannot become a request is dropped, as an unreadable one is.
    }
}

bool SxApiRoot::sendMessage(const RefPtr<SxApiMessage>& message) {
    if (message.isNull()) {
        return false;
    }
    return SxEndpoint::sendMessage(_remoteId, message->toJson());
}

bool SxApiRoot::getPathForApiPart(const SxApiPart* part, std::string& path) {
    if (part == nullptr) {
        return false;
    }
    if (part == static_cast<const SxApiPart*>(this)) {
        path = kRootPath;
        return true;
    }
    ZT::ScopedLock lock(ZT::ServerResourceHandlerBase::_mutex);
    for (const auto& child : _children) {
        if (child.second.get() == static_cast<const ZT::ServerResourceHandlerBase*>(part)) {
            path = std::string(kRootPath) + "/" + child.first;
            return true;
        }
    }
    return false;
}

}  // namespace SX_2_3
