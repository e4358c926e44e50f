// The JSON forms of replying, kept apart from the writer's core.
#include <sstream>

#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {
const char kJsonMimeType[] = "application/json";
}  // namespace

void MessageWriter::addToMessage(const Serializable& object) {
    setMimeType(kJsonMimeType);
    std::ostringstream out;
    object.serializeToJson(out);
    // The temporary string selects the rvalue overload, which lets a writer keep the text without
    // copying it.
    addToMessage(out.str());
}

void ServerRequest::respond(const Serializable& object) {
    _messageWriter->addToMessage(object);
}

// Empty content and any exception while reading both give false, so callers see one kind of
// failure; PreferenceResource::updateKey answers it with 400.
bool ServerRequest::getJsonContent(json::Object& object) const {
    if (_content.empty()) {
        return false;
    }
    try {
        json::Reader::Read(object, _content);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace ZT
