#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/analytics/QvAnalyticsAPI.h"
#include "messaging/client/Analytics.h"

namespace Plenora {
class RequestAbort;
}  // namespace Plenora

namespace QvAnalytics {

// A queued copy of an event, with the session it was submitted in.
struct StagedEvent {
    std::string sessionId;
    std::string name;
    std::vector<std::pair<std::string, std::string>> details;
};

// The worker's wake-up signal.
struct EventSynchronization {
    bool signalled = false;
    std::mutex mutex;
    std::condition_variable condition;
};

// Sends a session's events to the service, one by one and in submission order, from a worker
// thread of its own, so that submitting never waits on the service. An event the service does
// not take stays at the head of the queue until the next wake-up (the next event or the end
// of the session). While the service is away the queue keeps the newest kMaxStagedEvents.
// Ending the session delivers what is queued, then ends it at the service, all within
// kEndSessionTimeout; what is left then is freed unsent.
class QvAnalyticsQvoClient {
  public:
    static constexpr size_t kMaxStagedEvents = 1000;
    static constexpr std::chrono::milliseconds kEndSessionTimeout{4000};
    static constexpr const char* kLogComponent = "QvAnalytics";

    QvAnalyticsQvoClient();
    // Ends the worker as the end of a session would, without ending the session.
    ~QvAnalyticsQvoClient();
    QvAnalyticsQvoClient(const QvAnalyticsQvoClient&) = delete;
    QvAnalyticsQvoClient& operator=(const QvAnalyticsQvoClient&) = delete;

    // "production", "qa", ... for the build types; "unknown build type" for any other value.
    static const char* BuildTypeText(uint16_t buildType);

    // Opens a session at the service; on success stores its id in `sessionId` and starts the
    // worker. On failure `sessionId` is left as it was.
    void sendInitSession(const ProductDescriptor& product, const std::string& hostSignature,
                         std::string& sessionId);
    // Queues the event and wakes the worker.
    void stageEvent(std::unique_ptr<StagedEvent> event);
    // Delivers the queue, stops the worker and ends the session at the service.
    void sendEndSession(const std::string& sessionId, const Plenora::EndSessionParams& params);

    // Settings for callers that need other bounds than the defaults (tests among them).
    void setEndSessionTimeout(std::chrono::milliseconds timeout) { _endTimeout = timeout; }
    void setMaxStagedEvents(size_t count);

    bool isRunning() const { return _running; }
    size_t stagedCount();

  private:
    struct EndRequest {
        std::string sessionId;
        Plenora::EndSessionParams params;
    };

    void _primeEventQueue();
    // One pass over the queue; during the final drain every event gets one attempt.
    void deliverQueued(bool finalDrain);
    bool _sendStagedEvent(const StagedEvent& event);
    // Stops the worker within the time-out (sending `end` after the drain when given) and
    // frees what is still queued.
    void _endEventQueue(std::unique_ptr<EndRequest> end);
    // Under _queueMutex: drops the oldest beyond the cap; answers how many went.
    size_t trimLocked();

    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _running{false};
    EventSynchronization _sync;
    bool _workerFinished = false;  // under _sync.mutex
    std::thread _worker;
    std::mutex _queueMutex;
    std::deque<std::unique_ptr<StagedEvent>> _queue;
    size_t _maxStaged = kMaxStagedEvents;  // under _queueMutex
    bool _overflowWarned = false;          // under _queueMutex; once per outage
    size_t _undelivered = 0;               // worker only: dropped by the final drain
    std::unique_ptr<EndRequest> _end;      // set before the stop, read by the worker
    std::shared_ptr<Plenora::RequestAbort> _abort;
    std::chrono::milliseconds _endTimeout = kEndSessionTimeout;
};

}  // namespace QvAnalytics
