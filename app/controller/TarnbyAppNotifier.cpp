/*
 * Forwards events to a target fixed at construction, holding a mutex for the whole delivery so
 * that deliveries do not overlap.
 */
#include "app/controller/TarnbyAppNotifier.h"

#include <utility>

#include "foundation/json/Serializable.h"

namespace ZT {

TarnbyAppNotifier::TarnbyAppNotifier() = default;

TarnbyAppNotifier::TarnbyAppNotifier(PostTarget target) : _target(std::move(target)) {}

TarnbyAppNotifier::~TarnbyAppNotifier() = default;

int TarnbyAppNotifier::post(const std::string& eventName, const Serializable& body) {
    ScopedLock lock(_mutex);
    // Without a target the event is dropped, and the result is still 0.
    if (_target) {
        _target(eventName, body);
    }
    return 0;
}

void TarnbyAppNotifier::reloadProducts() {
    post(kReloadProductsEvent, SerializableJsonObject());
}

}  // namespace ZT
