#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class Job;
class LoggingComponent;

// One event on its way to the listeners, with the frame that listeners at a socket are sent:
// made by the first of them that needs it, the same bytes for all.
struct TesselEventDelivery {
    const std::string& name;
    const Serializable& content;
    std::string frame;
};

// One registered receiver of events. `send` runs only on the delivery strand.
class TesselEventStreamListener {
  public:
    // The registering peer's user when the transport did not say.
    static constexpr int64_t kUnknownUid = -1;

    virtual ~TesselEventStreamListener() = default;
    // True when the listener took the event; false ends the current broadcast at this listener.
    // Throws (a std::exception) when the listener can no longer be reached.
    virtual bool send(const std::string& eventName, const Serializable& content) = 0;

    // A listener that sends ahead is sent a broadcast event before any answer of the others is
    // awaited, so that the clients take it at once rather than one after the other; it never ends
    // a broadcast. startSend sends and says whether an answer is to be awaited by finishSend;
    // both throw as send does.
    virtual bool sendsAhead() const { return false; }
    virtual bool startSend(TesselEventDelivery& event) { return false; }
    virtual void finishSend() {}

    int64_t id = 0;
    std::string uuid;
    int64_t ownerUid = kUnknownUid;
};

// A copy of a Serializable's JSON, taken at once, so that what is sent later is what the
// content was when the event was posted.
class SerializableSnapshot : public Serializable {
  public:
    explicit SerializableSnapshot(const Serializable& source);
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new SerializableSnapshot(*this); }

  private:
    json::Object _object;
};

// The service's event sink: listeners by id, and the delivery jobs on pool "kx.s.p", strand
// "kx.s.n", which keep events in the order they were posted.
//
// Delivery sends from a snapshot of the listener table, never under its lock, so a listener
// that is slow to answer holds up only the strand, never a registration; each exchange is
// bounded by the listener's reply time-out, after which the listener is removed.
class TesselEventStream {
  public:
    static constexpr const char* kDeliveryPool = "kx.s.p";
    static constexpr const char* kDeliveryStrand = "kx.s.n";
    static constexpr int64_t kFirstCounterId = 100;  // the first id handed out is 101

    static TesselEventStream& getInstance();

    // To every listener, in ascending id order.
    virtual void broadcast(const std::string& eventName, const Serializable& content);
    // To the listener registered under the id only; dropped when there is none.
    virtual void postEvent(const std::string& eventName, const Serializable& content,
                           int64_t eventStreamRequestId);
    // Broadcast when the id is below 1, else post to it: the emitters' rule.
    void emit(const std::string& eventName, const Serializable& content,
              int64_t eventStreamRequestId);

    // The next counter id not held by a listener (101, 102, ...).
    int64_t nextListenerId();
    // Stores the listener under its id, replacing (and releasing) any listener there.
    void addListener(const RefPtr<TesselEventStreamListener>& listener);
    bool removeListener(int64_t id);
    bool removeListener(const RefPtr<TesselEventStreamListener>& listener);
    bool hasListenerWithUuid(const std::string& uuid);
    // The listener under the id, or an empty handle.
    RefPtr<TesselEventStreamListener> findListener(int64_t id);
    size_t listenerCountForUid(int64_t uid);
    std::vector<int64_t> listenerIds();

    // Runs on the strand.
    virtual void deliverToAll(const std::string& eventName, const Serializable& content);
    virtual void deliverToListener(const std::string& eventName, const Serializable& content,
                                   int64_t id);

    TesselEventStream();
    virtual ~TesselEventStream();
    TesselEventStream(const TesselEventStream&) = delete;
    TesselEventStream& operator=(const TesselEventStream&) = delete;

  protected:
    virtual void submitDelivery(const RefPtr<Job>& job);

  private:
    // Sends; false when the listener ended the broadcast. A listener that cannot be reached is
    // removed.
    bool sendTo(const RefPtr<TesselEventStreamListener>& listener, const std::string& eventName,
                const Serializable& content);
    // The listeners sent ahead, each answer awaited in turn; those that cannot be reached are
    // removed.
    void finishSends(std::vector<RefPtr<TesselEventStreamListener>>& awaiting);
    void dropUnreachable(const RefPtr<TesselEventStreamListener>& listener,
                         const std::exception& error);
    // Removes the listener only if the table still holds that very listener under its id.
    void removeIfCurrent(const RefPtr<TesselEventStreamListener>& listener);

    std::mutex _mutex;  // the table and the counter
    std::map<int64_t, RefPtr<TesselEventStreamListener>> _listeners;
    int64_t _counter = kFirstCounterId;
    LoggingComponent* _log;
};

}  // namespace ZT
