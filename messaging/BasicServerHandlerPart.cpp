/*
 * Passes each kind of request to the function object stored for it and returns that function's
 * result. The four overrides share one helper, so an action without a function gives the same
 * status everywhere.
 */
#include "messaging/BasicServerHandlerPart.h"

namespace ZT {

namespace {
// The handler is tested first because calling an empty std::function throws
// std::bad_function_call.
int16_t call(const BasicServerHandlerPart::Handler& handler, const RefPtr<ServerRequest>& request) {
    return handler ? handler(request) : ServerResourceHandlerBase::kNotImplemented;
}
}  // namespace

BasicServerHandlerPart::BasicServerHandlerPart(const std::string& name, Handler get, Handler del,
                                               Handler post, Handler update)
    : _name(name),
      _get(std::move(get)),
      _delete(std::move(del)),
      _post(std::move(post)),
      _update(std::move(update)) {}

int16_t BasicServerHandlerPart::handleGetRequest(const RefPtr<ServerRequest>& request) {
    return call(_get, request);
}

int16_t BasicServerHandlerPart::handleUpdateRequest(const RefPtr<ServerRequest>& request) {
    return call(_update, request);
}

int16_t BasicServerHandlerPart::handlePostRequest(const RefPtr<ServerRequest>& request) {
    return call(_post, request);
}

int16_t BasicServerHandlerPart::handleDeleteRequest(const RefPtr<ServerRequest>& request) {
    return call(_delete, request);
}

}  // namespace ZT
