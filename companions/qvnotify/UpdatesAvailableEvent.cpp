/*
 * Turns a named event with a JSON payload into an object that knows its switch in the settings and
 * its fixed texts. One table of factories serves both the name check and the creation, so the two
 * cannot disagree. The resulting event reads its switch in shouldPostEvent() and sends its texts
 * through the bridge in post().
 */
#include "companions/qvnotify/UpdatesAvailableEvent.h"

#include <functional>
#include <map>

#include "companions/qvnotify/NotificationBridge.h"
#include "companions/qvnotify/QvNotifyPrefs.h"

namespace {

using Factory = std::function<std::unique_ptr<UpdatesAvailableEvent>()>;

const std::map<std::string, Factory>& factories() {
    static const std::map<std::string, Factory> table{
        {UpdateAvailable::VeltroAppUpdate::kEventName,
         [] { return std::make_unique<UpdateAvailable::VeltroAppUpdate>(); }},
        {UpdateAvailable::ProductUpdate::kEventName,
         [] { return std::make_unique<UpdateAvailable::ProductUpdate>(); }},
    };
    return table;
}

}  // namespace

bool UpdatesAvailableEvent::handlesEventType(const std::string& name) {
    return factories().count(name) != 0;
}

std::unique_ptr<UpdatesAvailableEvent> UpdatesAvailableEvent::eventFromPayload(
    const std::string& name, const std::string& payload) {
    picojson::value value;
    // The parser returns its error text, empty on success. "{}" passes, while "[]" parses but is
    // no object and gives no event even for a known name.
    if (!picojson::parse(value, payload).empty() || !value.is<picojson::object>()) {
        return nullptr;
    }
    const auto found = factories().find(name);
    if (found == factories().end()) {
        return nullptr;
    }
    std::unique_ptr<UpdatesAvailableEvent> event = found->second();
    if (!event->initWithJsonObject(value.get<picojson::object>())) {
        return nullptr;
    }
    return event;
}

namespace UpdateAvailable {

void VeltroAppUpdate::post(const std::shared_ptr<ZT::NotificationBridge>& bridge) {
    // The bridge takes the body first, then the title.
    bridge->sendNotification(kBody, kTitle);
}

bool VeltroAppUpdate::shouldPostEvent(ZT::QvNotifyPrefs& prefs) {
    // Reads this kind's own switch, on by default; the master switch and the throttle are not
    // consulted here.
    return prefs.shouldDisplayNotification(kDisplayKey);
}

void ProductUpdate::post(const std::shared_ptr<ZT::NotificationBridge>& bridge) {
    bridge->sendNotification(kBody, kTitle);
}

bool ProductUpdate::shouldPostEvent(ZT::QvNotifyPrefs& prefs) {
    return prefs.shouldDisplayNotification(kDisplayKey);
}

}  // namespace UpdateAvailable
