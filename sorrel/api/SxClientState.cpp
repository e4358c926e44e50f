/*
 * Keeps client state as two maps behind one mutex, bools in one and strings in the other. An
 * update request rewrites them key by key, and the two get overloads read one map each, so a key
 * is in at most one map at a time.
 */
#include "sorrel/api/SxClientState.h"

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/ServerRequest.h"

namespace SX_2_3 {

SxClientState::SxClientState()
    : _flags{{kTextEntryFocus, false}, {kWindowFocus, true}, {kViewFocus, true}} {}

SxClientState::~SxClientState() = default;

bool SxClientState::get(const std::string& key) {
    ZT::ScopedLock lock(_stateMutex);
    const auto found = _flags.find(key);
    return found != _flags.end() && found->second;
}

void SxClientState::get(const std::string& key, std::string& out) {
    ZT::ScopedLock lock(_stateMutex);
    const auto found = _texts.find(key);
    out = found != _texts.end() ? found->second : std::string();
}

int16_t SxClientState::handleUpdateRequest(const RefPtr<ZT::ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    // Taken after parsing and held for the whole loop, so a reader sees either none or all of a
    // request's members.
    ZT::ScopedLock lock(_stateMutex);
    for (auto member = content.Begin(); member != content.End(); ++member) {
        const std::string& key = member->name;
        // Both maps are cleared first because a key may change kind: after {"windowFocus": "x"}
        // the flag is gone and only the text remains.
        _flags.erase(key);
        _texts.erase(key);
        bool flag = false;
        std::string text;
        if (GetJsonType<json::Boolean>(flag, member->element)) {
            _flags[key] = flag;
        } else if (GetJsonType<json::String>(text, member->element)) {
            _texts[key] = text;
        }
    }
    return 0;
}

}  // namespace SX_2_3
