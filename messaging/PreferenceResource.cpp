/*
 * Exposes a preference store as JSON: without a key in the path the whole set is returned, with a
 * key one entry is read or replaced. handleRequest picks the path and turns exceptions into a
 * status; getKey and updateKey do the work, and successful replies go out through replyWith.
 */
#include "messaging/PreferenceResource.h"

#include <sstream>

#include "foundation/Preferences.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

constexpr const char* kPreferenceMimeType = "application/json";

int16_t replyWith(const RefPtr<ServerRequest>& request, const json::Object& object) {
    const RefPtr<MessageWriter>& writer = request->getMessageWriter();
    // Without a writer nothing is written, yet the result is still 0.
    if (writer) {
        std::ostringstream text;
        json::Writer::Write(object, text);
        writer->setMimeType(kPreferenceMimeType);
        writer->addToMessage(text.str());
    }
    return 0;
}

}  // namespace

PreferenceResource::PreferenceResource(const std::string& name,
                                       const RefPtr<Preferences>& preferences)
    : _name(name), _preferences(preferences) {}

int16_t PreferenceResource::handleRequest(const RefPtr<ServerRequest>& request) {
    if (request.isNull()) {
        return kNotImplemented;
    }
    if (!_preferences) {
        return kBadRequest;
    }
    try {
        std::string key;
        // No further path component means no key, and the full set is returned whatever the action
        // is.
        if (!request->atPathComponent(key)) {
            json::Object all;
            _preferences->populateJsonObject(all);
            return replyWith(request, all);
        }
        switch (request->getAction()) {
            case eServerRequestGet:
                return getKey(request, key);
            case eServerRequestUpdate:
                return updateKey(request, key);
            default:
                // Nothing else is offered on a key; say so rather than answer nothing.
                return kNotImplemented;
        }
    } catch (...) {
        // Called inside the catch block, while the exception is still the current one.
        return statusForCurrentException(*request);
    }
}

int16_t PreferenceResource::getKey(const RefPtr<ServerRequest>& request, const std::string& key) {
    RefPtr<Preference> preference;
    // A lookup that reports success but leaves the handle null also counts as not found.
    if (!_preferences->getPreferenceForKey(key, preference) || !preference) {
        return kNotFound;
    }
    json::Object object;
    preference->populateJsonObject(object);
    return replyWith(request, object);
}

int16_t PreferenceResource::updateKey(const RefPtr<ServerRequest>& request,
                                      const std::string& key) {
    // Asked before the body is parsed, so a refused request gets 403 even if its content is
    // malformed. With no guard set, the update goes ahead.
    if (_updateGuard && !_updateGuard(*request)) {
        return kForbidden;
    }
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;
    }
    RefPtr<Preference> preference;
    // This inner try keeps parse failures away from the handler in handleRequest, which would
    // choose the status itself.
    try {
        preference = Preferences::CreatePrefFromJsonObject(content);
    } catch (...) {
        // A member of the wrong kind or a value out of range: the body is at fault.
        return kBadRequest;
    }
    if (!preference) {
        return kBadRequest;
    }
    // Reached only after all the checks, so a refused update leaves the store as it was. The reply
    // below is written from the parsed preference, not read back from the store.
    _preferences->setPreferenceForKey(key, preference);
    json::Object object;
    preference->populateJsonObject(object);
    return replyWith(request, object);
}

}  // namespace ZT
