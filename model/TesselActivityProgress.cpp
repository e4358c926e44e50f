/*
 * Turns an activity's type, position, total and context into the JSON clients read, and forwards
 * its reports to the one attached listener. Each emit method here copies the listener handle under
 * the mutex, then calls the listener on the emitting thread with the mutex free. A listener can
 * therefore attach or detach listeners from inside its callback without a deadlock.
 */
#include "model/TesselActivityProgress.h"

namespace ZT {

TesselActivityListener::~TesselActivityListener() = default;

TesselActivityProgress::TesselActivityProgress() = default;
TesselActivityProgress::~TesselActivityProgress() = default;

bool TesselActivityProgress::populateJsonObject(json::Object& object) const {
    const char* type = getActivityType();
    if (type == nullptr) {
        return false;
    }
    object["type"] = json::String(type);
    object["progress"] = json::Number(getProgressPosition());
    object["total"] = json::Number(getProgressTotal());
    object["percentComplete"] = json::Number(getProgressPercentage());
    json::Object context;
    populateProgressContext(context);
    object["context"] = context;
    return true;
}

float TesselActivityProgress::getProgressPercentage() const {
    const float total = getProgressTotal();
    // Tested before dividing, so a zero total gives -1 rather than infinity or NaN; position 1 of
    // 4 gives 0.25.
    if (total == 0.0f) {
        return -1.0f;
    }
    return getProgressPosition() / total;
}

void TesselActivityProgress::setActivityListener(const RefPtr<TesselActivityListener>& listener) {
    RefPtr<TesselActivityListener> previous;
    {
        std::lock_guard<std::mutex> lock(_listenerMutex);
        previous = _listener;
        _listener = listener;
    }
    // `previous` goes last, outside the lock: it may hold the last reference to its listener.
}

// Returns a counted copy, so the listener stays alive through the callback even if another thread
// detaches it meanwhile.
RefPtr<TesselActivityListener> TesselActivityProgress::listener() const {
    std::lock_guard<std::mutex> lock(_listenerMutex);
    return _listener;
}

void TesselActivityProgress::emitProgress() {
    if (RefPtr<TesselActivityListener> target = listener()) {
        target->onProgressReceived(*this);
    }
}

void TesselActivityProgress::emitCompleted() {
    if (RefPtr<TesselActivityListener> target = listener()) {
        target->onActivityCompleted(*this);
    }
}

void TesselActivityProgress::emitFailure(const TesselActivityError& error) {
    if (RefPtr<TesselActivityListener> target = listener()) {
        target->onActivityError(*this, error);
    }
}

void TesselActivityProgress::emitCancellation(const Serializable& context) {
    if (RefPtr<TesselActivityListener> target = listener()) {
        target->onActivityCancellation(*this, context);
    }
}

}  // namespace ZT
