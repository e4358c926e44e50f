/*
 * Reports the status and context of tracked strategies, either all in one reply or one strategy
 * through its own part. Both handlers start the queries, arm a time-out job and then attach
 * promise handlers, returning 0 before the reply is necessarily written. Query and time-out share
 * one holder of the writer, and whichever takes it first decides the reply. Status changes can
 * also be forwarded as events through a dispatcher registered with the tracker.
 */
#include "app/resources/StatusTrackerResource.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/StatusTracker.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"

namespace ZT {

namespace {

// The writer of one pending reply, taken by whichever comes first: the settled query or the
// time-out. Taking it also lets the promise's handlers drop their hold on it, so the reply goes
// out even when the query never settles.
class PendingReply {
  public:
    explicit PendingReply(const RefPtr<MessageWriter>& writer) : _writer(writer) {}

    // Hands the writer out once: the first caller gets it and later callers get null, which they
    // must treat as already answered. Only the exchange happens under the lock; writing takes
    // place after it is released.
    RefPtr<MessageWriter> take() {
        std::lock_guard<std::mutex> lock(_mutex);
        RefPtr<MessageWriter> writer = _writer;
        _writer = RefPtr<MessageWriter>();
        return writer;
    }

  private:
    std::mutex _mutex;
    RefPtr<MessageWriter> _writer;
};

void answer(const std::shared_ptr<PendingReply>& pending, const Serializable& reply) {
    const RefPtr<MessageWriter> writer = pending->take();
    if (writer) {
        writer->setMimeType("application/json");
        writer->addToMessage(reply);
    }
}

void fail(const std::shared_ptr<PendingReply>& pending) {
    const RefPtr<MessageWriter> writer = pending->take();
    if (writer) {
        writer->setError(StatusTrackerResource::kNotFound);
    }
}

// Fails the reply when nothing answered it in time; false when the job could not be queued.
bool armTimeout(const std::shared_ptr<PendingReply>& pending, std::chrono::milliseconds limit) {
    // The job is not cancelled when the query answers first. It then runs at its time, finds no
    // writer and does nothing.
    RefPtr<Job> job = makeLambdaJob([pending]() {
        fail(pending);
        return eJobSuccess;
    });
    return JobManager::getInstance().submitJob(job, JobManager::kDefaultPool, limit.count());
}

SerializableJsonObject statusObject(eTrackedStatus status, const json::Object& context) {
    SerializableJsonObject object;
    object.string("status", StatusTracker::ToTextStatus(status));
    object.object("context", context);
    return object;
}

}  // namespace

// Adds one part for each strategy installed at this moment. Strategies installed later get no
// part, though the combined reply includes them because it reads the names anew.
StatusTrackerResource::StatusTrackerResource(const std::string& name,
                                             const RefPtr<StatusTracker>& tracker,
                                             std::chrono::milliseconds queryTimeout)
    : _name(name), _tracker(tracker), _queryTimeout(queryTimeout) {
    if (!_tracker) {
        return;
    }
    std::set<std::string> names;
    _tracker->getInstalledStratgies(names);
    for (const std::string& strategy : names) {
        addHandler(RefPtr<ServerResourceHandlerBase>(
            new StatusTrackerResourcePart(strategy, _tracker, _queryTimeout)));
    }
}

int16_t StatusTrackerResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    if (!_tracker) {
        return kInternalError;
    }
    std::set<std::string> names;
    _tracker->getInstalledStratgies(names);
    if (names.empty()) {
        return kNotFound;
    }
    std::vector<RefPtr<StatusTracker::StatusPromise>> queries;
    for (const std::string& name : names) {
        queries.push_back(_tracker->getStatus(name));
    }
    auto pending = std::make_shared<PendingReply>(request->getMessageWriter());
    // Armed before the handlers are attached, so a query that never settles cannot leave the reply
    // open. If queuing fails, the return value carries the error and no handler is added.
    if (!armTimeout(pending, _queryTimeout)) {
        return kInternalError;
    }
    // The handlers hold the strategies, not the tracker: the tracker keeps a pending query (and
    // so its handlers) until it settles, and must not keep itself alive through them.
    std::vector<std::pair<std::string, RefPtr<StatusTrackingStrategy>>> strategies;
    for (const std::string& name : names) {
        strategies.emplace_back(name, _tracker->getStrategy(name));
    }
    auto all = StatusTracker::StatusPromise::All(queries);
    // The fresh values only settle the queries; the reply reads the cached ones afterwards.
    all->then([pending, strategies](const std::vector<eTrackedStatus>&) {
        SerializableJsonObject reply;
        for (const auto& entry : strategies) {
            // A name whose strategy could not be found stays in the reply, with the error status
            // and an empty context.
            const eTrackedStatus status =
                entry.second ? entry.second->getStatus() : kTrackedStatusError;
            const json::Object context =
                entry.second ? json::Object(entry.second->getContext()) : json::Object();
            reply.object(entry.first, statusObject(status, context));
        }
        answer(pending, reply);
    });
    // One reply covers all strategies, so a failure of the combined promise gives 404 without
    // partial results.
    all->failure([pending](PromiseError) { fail(pending); });
    return 0;
}

// Returns what the tracker's registration gives, or -1 when there is no dispatcher or tracker. The
// callback keeps its own copies of the dispatcher and the event name, so the caller's may go away.
long StatusTrackerResource::InstallEventDispatcher(const Dispatcher& dispatcher,
                                                   const RefPtr<StatusTracker>& tracker,
                                                   const std::string& event) {
    if (!dispatcher || !tracker) {
        return -1;
    }
    return tracker->registerForNotifications(
        [dispatcher, event](StatusTracker*, const std::string& name, eTrackedStatus status,
                            const SerializableJsonObject& context) {
            SerializableJsonObject content;
            content.string("identifier", name);
            content.string("status", StatusTracker::ToTextStatus(status));
            content.object("context", context);
            dispatcher(event, content);
        });
}

StatusTrackerResourcePart::StatusTrackerResourcePart(const std::string& strategy,
                                                     const RefPtr<StatusTracker>& tracker,
                                                     std::chrono::milliseconds queryTimeout)
    : _strategy(strategy), _tracker(tracker), _queryTimeout(queryTimeout) {}

int16_t StatusTrackerResourcePart::handleGetRequest(const RefPtr<ServerRequest>& request) {
    if (!_tracker) {
        return kInternalError;
    }
    RefPtr<StatusTrackingStrategy> strategy = _tracker->getStrategy(_strategy);
    // Tested before the query and the timer are started, so an unknown strategy gets its 404 at
    // once.
    if (!strategy) {
        return StatusTrackerResource::kNotFound;
    }
    RefPtr<StatusTracker::StatusPromise> query = _tracker->getStatus(_strategy);
    auto pending = std::make_shared<PendingReply>(request->getMessageWriter());
    if (!armTimeout(pending, _queryTimeout)) {
        return kInternalError;
    }
    // Unlike the combined reply, this one uses the status the query settled with; the strategy is
    // held only to read its context.
    query->then([pending, strategy](const eTrackedStatus& status) {
        answer(pending, statusObject(status, strategy->getContext()));
    });
    query->failure([pending](PromiseError) { fail(pending); });
    return 0;
}

}  // namespace ZT
