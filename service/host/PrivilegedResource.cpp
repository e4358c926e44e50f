/*
 * Wraps a resource handler and decides for each request whether to pass it on or to answer it with
 * a refusal. The constructor is private, so wrappers are made through the Guard functions, and the
 * handler and its guarded actions stay fixed afterwards.
 */
#include "service/host/PrivilegedResource.h"

#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "service/host/RequestPeer.h"

namespace ZT {

RefPtr<ServerResourceHandlerBase> PrivilegedResource::Guard(
    const RefPtr<ServerResourceHandlerBase>& inner) {
    return Guard(inner, {eServerRequestDelete, eServerRequestGet, eServerRequestPost,
                         eServerRequestUpdate});
}

RefPtr<ServerResourceHandlerBase> PrivilegedResource::Guard(
    const RefPtr<ServerResourceHandlerBase>& inner,
    std::initializer_list<_zt_server_request_methods> actions) {
    // Null is handed back unwrapped, so the methods below can use the inner handler without
    // checking it.
    if (!inner) {
        return inner;
    }
    return RefPtr<ServerResourceHandlerBase>(new PrivilegedResource(inner, actions));
}

PrivilegedResource::PrivilegedResource(const RefPtr<ServerResourceHandlerBase>& inner,
                                       std::set<_zt_server_request_methods> actions)
    : _inner(inner), _actions(std::move(actions)) {}

const char* PrivilegedResource::getResourceName() const {
    return _inner->getResourceName();
}

int16_t PrivilegedResource::handleRequest(const RefPtr<ServerRequest>& request) {
    // The action is tested first, so the peer is looked up only for guarded actions.
    if (_actions.count(request->getAction()) != 0 && !RequestPeer(*request).isPrivileged()) {
        // Without a writer no body is sent, but the 403 is still returned and the inner handler is
        // not reached.
        if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
            SerializableJsonObject body;
            body.int32("status", kForbidden).string("message", kNotPermitted);
            writer->setError(kForbidden);
            writer->addToMessage(body);
        }
        return kForbidden;
    }
    return _inner->handleRequest(request);
}

}  // namespace ZT
