/*
 * Passes typed events to native listeners and mirrors native posts to the page. A native post is
 * written as JSON and broadcast through the API root, then goes to the local listeners; a post
 * arriving as a request skips the broadcast. Both routes end in _postLocalNotification, which
 * copies the listeners of the type under the lock and calls them after releasing it.
 */
#include "sorrel/api/SxNotifier.h"

#include "foundation/json/Elements.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxNotification.h"

namespace SX_2_3 {

SxNotifier::SxNotifier() : _registrationCounter(0) {}

SxNotifier::~SxNotifier() = default;

void SxNotifier::postNotification(const std::string& type, const Serializable& data) {
    RefPtr<SxNotification> notification(new SxNotification(type));
    notification->setData(data);
    postNotification(notification);
}

void SxNotifier::postNotification(const RefPtr<SxNotification>& notification) {
    if (notification.isNull()) {
        return;
    }
    json::Object object;
    // Without a root, or when the notification yields no JSON, just the broadcast is skipped; the
    // local listeners are still called.
    if (notification->populateJsonObject(object) && getApiRoot() != nullptr) {
        RefPtr<SxApiMessage> message = createMessageToCounterpart();
        message->setDataElement(object);
        getApiRoot()->broadcastMessage(message);
    }
    _postLocalNotification(notification);
}

int32_t SxNotifier::registerForNotifications(const std::string& type, Listener listener) {
    ZT::ScopedLock lock(_listenersMutex);
    // One counter serves all types, so registering for "a" and then "b" gives ids 1 and 2.
    const int32_t id = ++_registrationCounter;
    _listeners[type].emplace_back(id, std::move(listener));
    return id;
}

void SxNotifier::deregisterForNotifications(const std::string& type, int32_t id) {
    Listener removed;  // destroyed after unlocking: it may own anything
    ZT::ScopedLock lock(_listenersMutex);
    const auto found = _listeners.find(type);
    if (found == _listeners.end()) {
        return;
    }
    Registrations& registrations = found->second;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            // Erasing invalidates the iterator, so the loop must end here; ids are unique, so no
            // second match is missed.
            registrations.erase(it);
            return;
        }
    }
}

int16_t SxNotifier::handlePostRequest(const RefPtr<ZT::ServerRequest>& request) {
    RefPtr<SxNotification> notification(new SxNotification(std::string()));
    if (!notification->initWithJson(request->getContent())) {
        return kBadRequest;
    }
    // Goes straight to the local step, since postNotification would broadcast the page's own event
    // back to it.
    _postLocalNotification(notification);
    return 0;
}

void SxNotifier::_postLocalNotification(const RefPtr<SxNotification>& notification) {
    Registrations listeners;
    {
        ZT::ScopedLock lock(_listenersMutex);
        const auto found = _listeners.find(notification->getType());
        if (found == _listeners.end()) {
            return;
        }
        // A listener deregistered after this copy can still be called for this event, so what it
        // refers to must stay valid that long.
        listeners = found->second;
    }
    for (const auto& registration : listeners) {
        try {
            if (registration.second) {
                registration.second(notification);
            }
        } catch (...) {
            // One listener's failure must not keep the event from the others.
        }
    }
}

}  // namespace SX_2_3
