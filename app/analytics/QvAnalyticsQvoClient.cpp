/*
 * Moves analytics events from the submitting threads to the service through a queue and one worker
 * thread per session. Opening a session resets the shared state, starts the worker and only then
 * hands out the id; staging appends to the queue and signals; the worker sends until the queue is
 * empty or a send fails. Ending passes the closing request to the worker, waits a bounded time,
 * aborts if needed and joins. One mutex guards the queue and its cap, another the wake-up and
 * finished flags, and neither is held during a request.
 */
#include "app/analytics/QvAnalyticsQvoClient.h"

#include <system_error>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/client/ServiceClientBase.h"

namespace QvAnalytics {

namespace {

void logAnalytics(int level, const std::string& text) {
    ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent(
                  QvAnalyticsQvoClient::kLogComponent),
              level, text);
}

}  // namespace

QvAnalyticsQvoClient::QvAnalyticsQvoClient() = default;

QvAnalyticsQvoClient::~QvAnalyticsQvoClient() {
    // Destroying a std::thread that is still joinable terminates the process, so a live worker is
    // stopped and joined first.
    if (_worker.joinable()) {
        _endEventQueue(nullptr);
    }
}

// Matches whole values, not bits: 3, which is production and alpha combined, falls to the default.
const char* QvAnalyticsQvoClient::BuildTypeText(uint16_t buildType) {
    switch (buildType) {
        case kBuildUndefined:
            return "undefined";
        case kBuildProduction:
            return "production";
        case kBuildAlpha:
            return "alpha";
        case kBuildBeta:
            return "beta";
        case kBuildQA:
            return "qa";
        default:
            return "unknown build type";
    }
}

// Takes effect at the next trim: a queue already longer than the new cap keeps its events until
// another is staged or a failed one is put back.
void QvAnalyticsQvoClient::setMaxStagedEvents(size_t count) {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _maxStaged = count;
}

size_t QvAnalyticsQvoClient::stagedCount() {
    std::lock_guard<std::mutex> lock(_queueMutex);
    return _queue.size();
}

void QvAnalyticsQvoClient::sendInitSession(const ProductDescriptor& product,
                                           const std::string& hostSignature,
                                           std::string& sessionId) {
    if (_worker.joinable()) {
        // A previous session's worker that was never ended.
        _endEventQueue(nullptr);
    }
    const Plenora::ServiceClientBase client;
    const Plenora::FailableResponse<Plenora::QvAnalyticsResponse> response =
        client.initAnalyticsSession(product.productId, BuildTypeText(product.buildType),
                                    product.version.major, product.version.minor,
                                    product.version.bug, product.version.build,
                                    product.buildDescription, hostSignature,
                                    product.productLocale);
    Plenora::QVErrorResponse error;
    if (response.getError(error)) {
        logAnalytics(ZT::kLogWarning, "No analytics session: " + error.errorDomain + ": " +
                                          error.overview + " " + error.details);
        return;
    }
    if (response.getValue().sessionId.empty()) {
        // No session to send events in: a worker now would outlive the failed start.
        logAnalytics(ZT::kLogWarning, "No analytics session: the service gave no session id");
        return;
    }
    // From here to the thread start no worker exists, so its fields are reset without a lock; the
    // flags and queue that stageEvent also touches still need theirs.
    _stopRequested = false;
    _running = false;
    {
        std::lock_guard<std::mutex> lock(_sync.mutex);
        _workerFinished = false;
        _sync.signalled = false;
    }
    _end.reset();
    _undelivered = 0;
    {
        // Events that arrived after the last session ended belong to no session.
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.clear();
        _overflowWarned = false;
    }
    // A new handle for each session, so that an abort made while ending an earlier one does not
    // carry over.
    _abort = std::make_shared<Plenora::RequestAbort>();
    try {
        _worker = std::thread([this] { _primeEventQueue(); });
    } catch (const std::system_error& failure) {
        logAnalytics(ZT::kLogError, std::string("No analytics worker: ") + failure.what());
        return;
    }
    // Set last, so the caller learns of a session only when a worker is there to deliver its
    // events.
    sessionId = response.getValue().sessionId;
}

void QvAnalyticsQvoClient::stageEvent(std::unique_ptr<StagedEvent> event) {
    size_t dropped = 0;
    size_t cap = 0;
    bool firstOfOutage = false;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        _queue.push_back(std::move(event));
        // Read before trimming, because trimLocked sets the flag itself. With a cap of 1000 and
        // the flag clear, the 1001st event drops one and logs; the 1002nd also drops one but finds
        // the flag set and stays quiet.
        const bool warned = _overflowWarned;
        dropped = trimLocked();
        firstOfOutage = dropped != 0 && !warned;
        // Copied under the lock for the message below, which is logged after the lock is released
        // so that the worker and other submitters are not held up.
        cap = _maxStaged;
    }
    if (firstOfOutage) {
        logAnalytics(ZT::kLogWarning,
                     "The service takes no analytics events; keeping the newest " +
                         std::to_string(cap) + " and dropping older ones");
    }
    {
        // The event is in the queue before the signal is raised, so a worker that wakes finds it.
        // Setting the flag under the mutex keeps the wake-up from slipping between the worker's
        // check and its sleep.
        std::lock_guard<std::mutex> lock(_sync.mutex);
        _sync.signalled = true;
    }
    _sync.condition.notify_all();
}

size_t QvAnalyticsQvoClient::trimLocked() {
    size_t dropped = 0;
    while (_queue.size() > _maxStaged) {
        _queue.pop_front();
        ++dropped;
    }
    if (dropped != 0) {
        _overflowWarned = true;
    }
    return dropped;
}

void QvAnalyticsQvoClient::_primeEventQueue() {
    _running = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_sync.mutex);
            // The predicate covers spurious wake-ups and signals raised while the worker was busy
            // sending.
            _sync.condition.wait(lock, [this] { return _sync.signalled || _stopRequested; });
            // Cleared before the pass, so that an event queued during the pass ends the next
            // wait instead of waiting for one more event.
            _sync.signalled = false;
        }
        // Read once per round: a stop that arrives during a pass leaves that pass an ordinary one,
        // and the next round makes the final drain.
        const bool stopping = _stopRequested;
        deliverQueued(stopping);
        if (stopping) {
            break;
        }
    }
    // Reading this without a lock works because it is written before the atomic stop flag, which
    // the worker has just seen set.
    if (_end) {
        const Plenora::ServiceClientBase client = [this] {
            Plenora::ServiceClientBase made;
            // With the shared handle attached, a time-out in _endEventQueue can abort this request
            // as well as the event deliveries.
            made.setAbort(_abort);
            return made;
        }();
        // Its outcome changes nothing: the session is over either way.
        client.endAnalyticsSession(_end->sessionId, _end->params);
    }
    _running = false;
    {
        std::lock_guard<std::mutex> lock(_sync.mutex);
        _workerFinished = true;
    }
    // One condition variable serves both directions: here it wakes the thread in _endEventQueue
    // that waits for the worker to finish.
    _sync.condition.notify_all();
}

// An ordinary pass ends at the first failure, which keeps the order and spares a service that is
// away from the rest of the queue. The final drain goes on past failures until the queue is empty,
// as no later pass will come.
void QvAnalyticsQvoClient::deliverQueued(bool finalDrain) {
    for (;;) {
        // Taken out while it travels, so that trimming never touches the event on its way.
        std::unique_ptr<StagedEvent> event;
        {
            std::lock_guard<std::mutex> lock(_queueMutex);
            if (_queue.empty()) {
                return;
            }
            event = std::move(_queue.front());
            _queue.pop_front();
        }
        if (_sendStagedEvent(*event)) {
            std::lock_guard<std::mutex> lock(_queueMutex);
            // A delivery ends the outage, so the next overflow may be reported again.
            _overflowWarned = false;
            continue;
        }
        if (finalDrain) {
            ++_undelivered;
            continue;
        }
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Goes back to the head, as the oldest event. If the queue filled up meanwhile, it is the
        // first to be trimmed: 1000 newer events plus this one make 1001, and this one is dropped.
        _queue.push_front(std::move(event));
        trimLocked();
        return;
    }
}

bool QvAnalyticsQvoClient::_sendStagedEvent(const StagedEvent& event) {
    Plenora::ServiceClientBase client;
    client.setAbort(_abort);
    return client.submitAnalyticsEvent(event.sessionId, event.name, event.details).isValid();
}

void QvAnalyticsQvoClient::sendEndSession(const std::string& sessionId,
                                          const Plenora::EndSessionParams& params) {
    std::unique_ptr<EndRequest> end(new EndRequest{sessionId, params});
    // A live worker must send the request itself, after its final drain, so that the session is
    // not closed ahead of its queued events. Without a worker it goes out from the calling thread.
    if (_worker.joinable()) {
        _endEventQueue(std::move(end));
        return;
    }
    Plenora::ServiceClientBase().endAnalyticsSession(sessionId, params);
}

// Needs a joinable worker. The request is stored first, then the stop flag, then the signal, so
// that a worker seeing the stop also sees the request.
void QvAnalyticsQvoClient::_endEventQueue(std::unique_ptr<EndRequest> end) {
    _end = std::move(end);
    _stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(_sync.mutex);
        _sync.signalled = true;
    }
    _sync.condition.notify_all();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(_sync.mutex);
        finished = _sync.condition.wait_for(lock, _endTimeout, [this] { return _workerFinished; });
    }
    if (!finished) {
        // The service accepts but does not answer: abandon what is under way and the rest.
        _abort->abort();
    }
    // After the join the worker's own fields can be read here without a lock.
    _worker.join();
    size_t leftOver = 0;
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // The final drain leaves the queue empty, so these are events staged after it.
        leftOver = _queue.size();
        _queue.clear();
        _overflowWarned = false;
    }
    // If the drain fails on 2 of 5 events and 1 more is staged afterwards, 1 + 2 gives 3 unsent.
    const size_t unsent = leftOver + _undelivered;
    if (!finished || unsent != 0) {
        logAnalytics(ZT::kLogWarning,
                     std::to_string(unsent) + " analytics event(s) not delivered at the end of " +
                         "the session" + (finished ? "" : "; the service did not answer in time"));
    }
    _undelivered = 0;
    _end.reset();
}

}  // namespace QvAnalytics
