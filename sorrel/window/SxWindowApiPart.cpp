/*
 * Serves a page's requests about its window and stores the dialog result they bring. Each request
 * handler takes a lease from the holder, answers kWindowGone if no window is behind it, and keeps
 * the lease until it returns. POST fills the store that the getters read, with one mutex guarding
 * every access.
 */
#include "sorrel/window/SxWindowApiPart.h"

#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"

namespace SX_2_3 {

namespace {

constexpr const char* kModalKey = "modal";
constexpr const char* kResultKey = "result";
constexpr const char* kResultCodeKey = "resultCode";

}  // namespace

SxWindowApiPart::WindowHandler::WindowHandler() = default;

SxWindowApiPart::WindowHandler::~WindowHandler() {
    ZT::ScopedLock lock(_dialogResultMutex);
    _dialogResult.Clear();
}

void SxWindowApiPart::WindowHandler::setDialogResult(const json::Object& result) {
    ZT::ScopedLock lock(_dialogResultMutex);
    _dialogResult = result;
}

void SxWindowApiPart::WindowHandler::setDialogResultCode(int code) {
    ZT::ScopedLock lock(_dialogResultMutex);
    _dialogResultCode = code;
}

void SxWindowApiPart::WindowHandler::getDialogResult(json::Object& result) {
    ZT::ScopedLock lock(_dialogResultMutex);
    result = _dialogResult;
}

int SxWindowApiPart::WindowHandler::getDialogResultCode() {
    ZT::ScopedLock lock(_dialogResultMutex);
    return _dialogResultCode;
}

SxWindowApiPart::SxWindowApiPart(const RefPtr<HandlerHolder>& holder) : _holder(holder) {}

SxWindowApiPart::~SxWindowApiPart() = default;

int16_t SxWindowApiPart::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    RefPtr<HandlerHolder::ResourceWrapper> window = _holder->getResource();
    if (window->get() == nullptr) {
        return kWindowGone;
    }
    _JSON_BUILDER reply;
    reply.boolean(kModalKey, window->get()->isModal());
    request->getMessageWriter()->addToMessage(reply);
    return 0;
}

int16_t SxWindowApiPart::handlePostRequest(const RefPtr<ZT::ServerRequest>& request) {
    RefPtr<HandlerHolder::ResourceWrapper> window = _holder->getResource();
    if (window->get() == nullptr) {
        return kWindowGone;
    }
    json::Object content;
    if (!request->getJsonContent(content)) {
        return 0;
    }
    // An absent result leaves the stored one alone, while one of the wrong kind ends the request
    // before the code is read: {"result": 5, "resultCode": 2} stores neither.
    if (content.Find(kResultKey) != content.End()) {
        json::Object result;
        if (!GetJsonType<json::Object>(kResultKey, result, content)) {
            return kBadRequest;
        }
        window->get()->setDialogResult(result);
    }
    // Truncated toward zero; a code outside the int range is ignored like one of another kind.
    int code = 0;
    // The code stands on its own: {"resultCode": 3} sets 3 and keeps the result of an earlier
    // request.
    if (GetJsonType<json::Number>(kResultCodeKey, code, content)) {
        window->get()->setDialogResultCode(code);
    }
    return 0;
}

int16_t SxWindowApiPart::handleDeleteRequest(const RefPtr<ZT::ServerRequest>&) {
    RefPtr<HandlerHolder::ResourceWrapper> window = _holder->getResource();
    if (window->get() == nullptr) {
        return kWindowGone;
    }
    // Only passes the wish on, so the 0 below means that the window was asked, not that it has
    // closed.
    window->get()->closeRequested();
    return 0;
}

}  // namespace SX_2_3
