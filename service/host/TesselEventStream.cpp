/*
 * Keeps a table of event listeners by id and delivers named JSON events to them from jobs on one
 * strand. A caller of broadcast, postEvent or emit only has the content copied and a job
 * submitted; the job later runs deliverToAll or deliverToListener, which do the talking. The table
 * and the id counter are shared by callers and the strand under one mutex, which is released
 * before a listener is sent to. A listener that throws while being sent to is logged and taken off
 * the table, so one lost client does not keep the event from the rest.
 */
#include "service/host/TesselEventStream.h"

#include <exception>
#include <memory>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace ZT {

namespace {
const char kEventStreamLogComponent[] = "EventStream";
}  // namespace

// A source that reports failure may already have filled part of the object, so the copy is reset
// to {}; the event still goes out, with empty content.
SerializableSnapshot::SerializableSnapshot(const Serializable& source) {
    if (!source.populateJsonObject(_object)) {
        _object = json::Object();
    }
}

bool SerializableSnapshot::populateJsonObject(json::Object& object) const {
    if (&object != &_object) {
        object = _object;
    }
    return true;
}

// The stream is never deleted because queued delivery jobs hold a plain `this`. The language runs
// the initialiser of a local static once, even when several threads make the first call together.
TesselEventStream& TesselEventStream::getInstance() {
    static TesselEventStream* stream = new TesselEventStream();  // lives until the process ends
    return *stream;
}

TesselEventStream::TesselEventStream()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kEventStreamLogComponent)) {}

TesselEventStream::~TesselEventStream() = default;

// The job captures the name by value and the snapshot by shared pointer, since both arguments may
// be gone by the time the strand runs it.
void TesselEventStream::broadcast(const std::string& eventName, const Serializable& content) {
    auto snapshot = std::make_shared<SerializableSnapshot>(content);
    submitDelivery(makeLambdaJob([this, eventName, snapshot] {
        deliverToAll(eventName, *snapshot);
        return eJobSuccess;
    }));
}

void TesselEventStream::postEvent(const std::string& eventName, const Serializable& content,
                                  int64_t eventStreamRequestId) {
    auto snapshot = std::make_shared<SerializableSnapshot>(content);
    submitDelivery(makeLambdaJob([this, eventName, snapshot, eventStreamRequestId] {
        deliverToListener(eventName, *snapshot, eventStreamRequestId);
        return eJobSuccess;
    }));
}

// With id 0 or -3 the event goes to every listener; with id 101 it goes to listener 101 alone.
void TesselEventStream::emit(const std::string& eventName, const Serializable& content,
                             int64_t eventStreamRequestId) {
    if (eventStreamRequestId < 1) {
        broadcast(eventName, content);
    } else {
        postEvent(eventName, content, eventStreamRequestId);
    }
}

void TesselEventStream::submitDelivery(const RefPtr<Job>& job) {
    JobManager::getInstance().submitJob(job, kDeliveryPool, kDeliveryStrand, 0);
}

// The counter starts at 100, so the first call gives 101; if a client already holds 102, the next
// call gives 103. Nothing is stored here, but the counter only moves up, so two calls before
// either addListener still get different ids.
int64_t TesselEventStream::nextListenerId() {
    std::lock_guard<std::mutex> lock(_mutex);
    // A client may have chosen an id the counter reaches; it keeps its listener.
    do {
        ++_counter;
    } while (_listeners.count(_counter) != 0);
    return _counter;
}

// The listener's id must be set before this call and stay unchanged, because the table is keyed by
// it and a removal by handle looks the id up again. For a new id the slot starts as an empty
// handle, and `replaced` is then empty too.
void TesselEventStream::addListener(const RefPtr<TesselEventStreamListener>& listener) {
    if (listener.isNull()) {
        return;
    }
    RefPtr<TesselEventStreamListener> replaced;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        RefPtr<TesselEventStreamListener>& slot = _listeners[listener->id];
        replaced = slot;
        slot = listener;
    }
    logTo(_log, kLogDebug, "Added listener w/ id: " + std::to_string(listener->id));
    // `replaced` closes its connection here, outside the lock.
}

// `removed` is declared outside the locked block so that, if it is the last reference, the
// listener is destroyed on return with the mutex already free. An unknown id gives false and logs
// nothing.
bool TesselEventStream::removeListener(int64_t id) {
    RefPtr<TesselEventStreamListener> removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _listeners.find(id);
        if (it == _listeners.end()) {
            return false;
        }
        removed = it->second;
        _listeners.erase(it);
    }
    logTo(_log, kLogDebug, "Remove listener w/ id: " + std::to_string(id));
    return true;
}

bool TesselEventStream::removeListener(const RefPtr<TesselEventStreamListener>& listener) {
    return !listener.isNull() && removeListener(listener->id);
}

void TesselEventStream::removeIfCurrent(const RefPtr<TesselEventStreamListener>& listener) {
    {
        // std::mutex is not recursive, so this lock has to end with its block before
        // removeListener takes it again.
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _listeners.find(listener->id);
        if (it == _listeners.end() || it->second.get() != listener.get()) {
            return;  // replaced or removed meanwhile: the newcomer stays
        }
    }
    removeListener(listener->id);
}

// An empty uuid is what a listener has when none was set, so it is refused as a search key instead
// of matching such listeners.
bool TesselEventStream::hasListenerWithUuid(const std::string& uuid) {
    if (uuid.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& entry : _listeners) {
        if (entry.second->uuid == uuid) {
            return true;
        }
    }
    return false;
}

RefPtr<TesselEventStreamListener> TesselEventStream::findListener(int64_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _listeners.find(id);
    return it != _listeners.end() ? it->second : RefPtr<TesselEventStreamListener>();
}

// Listeners whose owner was not established are counted together under kUnknownUid.
size_t TesselEventStream::listenerCountForUid(int64_t uid) {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t count = 0;
    for (const auto& entry : _listeners) {
        count += entry.second->ownerUid == uid ? 1 : 0;
    }
    return count;
}

std::vector<int64_t> TesselEventStream::listenerIds() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<int64_t> ids;
    for (const auto& entry : _listeners) {
        ids.push_back(entry.first);
    }
    return ids;
}

void TesselEventStream::dropUnreachable(const RefPtr<TesselEventStreamListener>& listener,
                                        const std::exception& error) {
    logTo(_log, kLogWarning,
          "Removing listener [" + std::to_string(listener->id) + "] due to: " + error.what());
    removeIfCurrent(listener);
}

// An exception gives true, not false: the broken listener is dropped and the broadcast goes on.
// Only a false returned by the listener itself ends it.
bool TesselEventStream::sendTo(const RefPtr<TesselEventStreamListener>& listener,
                               const std::string& eventName, const Serializable& content) {
    try {
        return listener->send(eventName, content);
    } catch (const std::exception& error) {
        dropUnreachable(listener, error);
        return true;
    }
}

// The list is emptied at the end because deliverToAll calls this several times with the same
// vector, and an answer must not be awaited twice.
void TesselEventStream::finishSends(std::vector<RefPtr<TesselEventStreamListener>>& awaiting) {
    for (const auto& listener : awaiting) {
        try {
            listener->finishSend();
        } catch (const std::exception& error) {
            dropUnreachable(listener, error);
        }
    }
    awaiting.clear();
}

// Say 101, 102 and 104 send ahead and 103 does not: the event is written to 101 and 102, both
// answers are awaited, then 103 is sent to. If 103 returns false, 104 never hears the event. The
// copied handles keep a listener alive even if it is removed meanwhile, and one added after the
// copy misses this event.
void TesselEventStream::deliverToAll(const std::string& eventName, const Serializable& content) {
    std::vector<RefPtr<TesselEventStreamListener>> snapshot;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        snapshot.reserve(_listeners.size());
        for (const auto& entry : _listeners) {
            snapshot.push_back(entry.second);
        }
    }
    TesselEventDelivery event{eventName, content, {}};
    std::vector<RefPtr<TesselEventStreamListener>> awaiting;
    awaiting.reserve(snapshot.size());
    for (const auto& listener : snapshot) {
        if (listener->sendsAhead()) {
            try {
                if (listener->startSend(event)) {
                    awaiting.push_back(listener);
                }
            } catch (const std::exception& error) {
                dropUnreachable(listener, error);
            }
            continue;
        }
        // One that may end the broadcast hears the event once all before it have answered.
        finishSends(awaiting);
        if (!sendTo(listener, eventName, content)) {
            break;
        }
    }
    finishSends(awaiting);
}

// The id is looked up when the job runs, not when the event was posted, so the event reaches
// whoever holds the id by then. The result of sendTo is ignored, as there is no broadcast to end.
void TesselEventStream::deliverToListener(const std::string& eventName, const Serializable& content,
                                          int64_t id) {
    const RefPtr<TesselEventStreamListener> listener = findListener(id);
    if (!listener.isNull()) {
        sendTo(listener, eventName, content);
    }
}

}  // namespace ZT
