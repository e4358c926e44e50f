/*
 * Routes requests by whether a type follows the resource name in the path. With a type, POST
 * stores the request's raw content under it and GET writes the stored JSON back. Without one, the
 * request concerns the pasteboard as a whole: its text-field flags or its clearing. The state
 * lives in the shared Pasteboard, and combinations not handled here end in 404.
 */
#include "service/resources/PasteboardResource.h"

#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/Pasteboard.h"

namespace ZT {

namespace {
constexpr int16_t kPasteboardNotFound = 404;
}  // namespace

PasteboardResource::PasteboardResource(std::shared_ptr<Pasteboard> pasteboard)
    : _pasteboard(std::move(pasteboard)) {}

int16_t PasteboardResource::updateTextFieldState(const RefPtr<ServerRequest>& request) {
    json::Object body;
    if (!request->getJsonContent(body)) {
        return kPasteboardNotFound;
    }
    // Each flag that is given is stored; the others keep their state.
    bool value = false;
    // One variable serves the three flags, so it may be used only after its own read succeeded;
    // otherwise the previous flag's value would be stored under the next name.
    if (GetJsonType<json::Boolean, bool>("hasTextfieldSelection", value, body)) {
        _pasteboard->setHasTextfieldSelection(value);
    }
    if (GetJsonType<json::Boolean, bool>("hasTextfieldFocus", value, body)) {
        _pasteboard->setHasTextfieldFocus(value);
    }
    if (GetJsonType<json::Boolean, bool>("canPasteToTextField", value, body)) {
        _pasteboard->setCanPasteToTextField(value);
    }
    return 0;
}

int16_t PasteboardResource::handleRequest(const RefPtr<ServerRequest>& request) {
    // Without a pasteboard object there is nothing to dereference below, so this test has to come
    // first.
    if (!_pasteboard) {
        return kInternalError;
    }
    std::string type;
    if (!request->atPathComponent(type)) {
        switch (request->getAction()) {
            case eServerRequestUpdate:
                return updateTextFieldState(request);
            case eServerRequestDelete:
                _pasteboard->clear();
                return kPasteboardNotFound;
            default:
                return kPasteboardNotFound;
        }
    }
    if (request->getAction() == eServerRequestPost) {
        _pasteboard->setContents(type, request->getContent());
        return 0;
    }
    if (request->getAction() == eServerRequestGet) {
        std::string json;
        // A type without contents is a 404, decided before anything is written to the reply.
        if (!_pasteboard->getContents(type, json)) {
            return kPasteboardNotFound;
        }
        if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
            writer->setMimeType("application/json");
            writer->addToMessage(json);
        }
        return 0;
    }
    return kPasteboardNotFound;
}

}  // namespace ZT
