#include "service/resources/PasteboardResource.h"

#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {
constexpr int16_t kNotFound = 404;
}  // namespace

PasteboardResource::PasteboardResource(std::shared_ptr<PasteboardState> pasteboard)
    : _pasteboard(std::move(pasteboard)) {}

int16_t PasteboardResource::updateTextFieldState(const RefPtr<ServerRequest>& request) {
    json::Object body;
    if (!request->getJsonContent(body)) {
        return kNotFound;
    }
    bool values[3] = {false, false, false};
    const char* const keys[3] = {"hasTextfieldSelection", "hasTextfieldFocus",
                                 "canPasteToTextField"};
    const bool* given[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if (GetJsonType<json::Boolean, bool>(keys[i], values[i], body)) {
            given[i] = &values[i];
        }
    }
    _pasteboard->setTextFieldState(given[0], given[1], given[2]);
    return 0;
}

int16_t PasteboardResource::handleRequest(const RefPtr<ServerRequest>& request) {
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
                return kNotFound;
            default:
                return kNotFound;
        }
    }
    if (request->getAction() == eServerRequestPost) {
        _pasteboard->setData(type, request->getContent());
        return 0;
    }
    if (request->getAction() == eServerRequestGet) {
        std::string json;
        if (!_pasteboard->getData(type, json)) {
            return kNotFound;
        }
        if (const RefPtr<MessageWriter>& writer = request->getMessageWriter()) {
            writer->setMimeType("application/json");
            writer->addToMessage(json);
        }
        return 0;
    }
    return kNotFound;
}

}  // namespace ZT
