/*
 * Does the store work for events and sessions and uploads unsent events in batches. Public
 * operations return a promise and do their store access in a job on the store strand. The periodic
 * sweep and the fill-level check both gather unsent events there into an UploadBatch, which an
 * upload job sends from its own strand before a follow-up job returns to the store strand to mark
 * the events. Ids of events under way sit in an in-flight set that is changed on the store strand,
 * which keeps an event out of a second batch while its upload is pending.
 */
#include "service/analytics/AnalyticsControllerBase.h"

#include <exception>
#include <utility>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/TaskClock.h"
#include "model/AnalyticsRecords.h"
#include "model/QueryResults.h"
#include "model/Utils.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/analytics/AnalyticsWriter.h"
#include "service/analytics/DataUpload.h"
#include "service/analytics/Db2Jsonl.h"

namespace ZT {

namespace {

const char* const kControllerBaseLogComponent = "ZT::AnalyticsControllerBase";
const char* const kEndSessionLogComponent = "AnalyticsControllerBase";

void logControllerBase(int level, const std::string& text,
                       const char* component = kControllerBaseLogComponent) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(component), level, text);
}

void warnJobFailed(const char* operation) {
    logControllerBase(kLogWarning, std::string("Unable to complete job: ") + operation + "()");
}

// A job on the store's strand.
void submitBaseStoreJob(_LambdaJob::Body body) {
    // Sharing one strand is what lets the in-flight set and the sweep's window step go without a
    // lock.
    JobManager::getInstance().submitJob(makeLambdaJob(std::move(body)),
                                        AnalyticsControllerBase::kStorePool,
                                        AnalyticsControllerBase::kStoreStrand, 0);
}

// One line per event and a line feed after each, for the events not already in flight.
void appendLines(const std::string& sessionId, const std::vector<int64_t>& eventIds,
                 AnalyticsDb& store, std::string& payload) {
    // Reads each event and its parameters separately; lines follow the order of eventIds.
    for (int64_t eventId : eventIds) {
        AnalyticsEventDetails event;
        AnalyticsDbReader::getEventDetails(static_cast<uint64_t>(eventId), event, store);
        AnalyticsDbReader::EventParams params;
        AnalyticsDbReader::getEventParams(static_cast<uint64_t>(eventId), params, store);
        payload +=
            Db2Jsonl::eventToJsonLine(sessionId, event.eventName, event.eventTimestamp, params);
        // Written after the last line as well, so the next session's lines can be appended to the
        // same payload directly.
        payload += '\n';
    }
}

}  // namespace

AnalyticsControllerBase::AnalyticsControllerBase() = default;

AnalyticsControllerBase::~AnalyticsControllerBase() = default;

RefPtr<Promise<bool>> AnalyticsControllerBase::insertEvent(
    const Plenora::QvoAnalyticsEvent& event) const {
    RefPtr<Promise<bool>> promise = Promise<bool>::Create();
    // The event is captured by value because the job runs after this method has returned.
    submitBaseStoreJob([promise, event]() {
        try {
            // A missing session id is a fault of the input, not of the job: the promise gets false
            // while the job itself reports success.
            if (event.sessionId.empty()) {
                logControllerBase(kLogWarning,
                                  "Cannot insert an analytics event without a session id");
                promise->resolve(false);
                return eJobSuccess;
            }
            promise->resolve(AnalyticsWriter::insertEvent(event, AnalyticsDb::getInstance()));
            return eJobSuccess;
        } catch (const std::exception&) {
            // Store errors come back as false rather than as a rejection, so callers need to look
            // at the value.
            warnJobFailed("insertEvent");
            promise->resolve(false);
            return eJobFailed;
        }
    });
    return promise;
}

RefPtr<Promise<std::string>> AnalyticsControllerBase::endSession(
    const Plenora::QvAnalyticsSessionEnd& end) const {
    logControllerBase(kLogInfo, "AnalyticsControllerBase::endSession(), entering",
                      kEndSessionLogComponent);
    RefPtr<Promise<std::string>> promise = Promise<std::string>::Create();
    // Goes through the critical job sync instead of the usual helper, but to the same pool and
    // strand as the other store work.
    RefPtr<Job> job = makeLambdaJob([promise, end]() {
        logControllerBase(kLogInfo, "AnalyticsControllerBase::endSession(), starting job",
                          kEndSessionLogComponent);
        // Leaving the session open touches nothing in the store: no end is recorded and no end
        // event is written.
        if (end.leaveSessionOpen) {
            promise->resolve(end.sessionId);
            return eJobSuccess;
        }
        try {
            AnalyticsDb& store = AnalyticsDb::getInstance();
            if (!AnalyticsWriter::endAnalyticSession(end.sessionId, store)) {
                promise->reject("Unable to end session in the db");
            }
            if (!AnalyticsWriter::insertEvent(toQvSessionEndEvent(end), store)) {
                promise->reject("Unable to insert endSession in db");
            }
            promise->resolve(end.sessionId);
            logControllerBase(kLogInfo, "AnalyticsControllerBase::endSession(), completed job",
                              kEndSessionLogComponent);
            return eJobSuccess;
        } catch (const std::exception&) {
            logControllerBase(kLogWarning, "Unable to complete job: endSession()",
                              kEndSessionLogComponent);
            // When the store throws, the caller still gets the session id; the failure shows only
            // in the log and in the job's result.
            promise->resolve(end.sessionId);
            return eJobFailed;
        }
    });
    // After the job system has shut down the job is refused and the promise stays unsettled
    // until released ("Promise Went Out of Scope").
    JobManager::getInstance().getCriticalJobSync().submitJob(job, kStorePool, kStoreStrand, 0);
    logControllerBase(kLogInfo, "AnalyticsControllerBase::endSession(), leaving",
                      kEndSessionLogComponent);
    return promise;
}

RefPtr<Promise<bool>> AnalyticsControllerBase::updateSessionUserId(
    const std::string& userId, const std::string& sessionId) const {
    RefPtr<Promise<bool>> promise = Promise<bool>::Create();
    // Both ids are captured by value, since the caller's references may be gone when the job runs.
    submitBaseStoreJob([promise, userId, sessionId]() {
        try {
            promise->resolve(AnalyticsWriter::updateSessionUserId(userId, sessionId,
                                                                  AnalyticsDb::getInstance()));
            return eJobSuccess;
        } catch (const std::exception&) {
            warnJobFailed("updateSessionUserId");
            promise->resolve(false);
            return eJobFailed;
        }
    });
    return promise;
}

RefPtr<Promise<std::string>> AnalyticsControllerBase::_findSessionForHostSignature(
    const std::string& hostSignature) const {
    // An empty signature identifies no host, so the answer is "no open session" without a store
    // job.
    if (hostSignature.empty()) {
        return Promise<std::string>::Resolved(std::string());
    }
    RefPtr<Promise<std::string>> promise = Promise<std::string>::Create();
    submitBaseStoreJob([promise, hostSignature]() {
        // Declared outside the try block, so the single resolve below serves both the found and
        // the failed case.
        std::string sessionId;
        try {
            AnalyticsDbReader::getSessionIdsForHostSignature(sessionId, hostSignature,
                                                             AnalyticsDb::getInstance());
        } catch (const std::exception&) {
            warnJobFailed("_findSessionForHostSignature");
        }
        // A failed lookup reads as no open session.
        promise->resolve(sessionId);
        return eJobSuccess;
    });
    return promise;
}

RefPtr<Promise<bool>> AnalyticsControllerBase::sendUnsentEventData() {
    RefPtr<Promise<bool>> promise = Promise<bool>::Create();
    // The promise resolves true once the upload has been queued, or when there was nothing to
    // send; it says nothing about whether the upload succeeded.
    submitBaseStoreJob([this, promise]() {
        try {
            std::vector<std::string> sessionIds;
            AnalyticsDbReader::getSessionIdsWithUnsentEventData(sessionIds,
                                                                AnalyticsDb::getInstance());
            // With nothing unsent, sendData() is not called, so the sweep's window step stays
            // where it is.
            if (!sessionIds.empty()) {
                sendData(sessionIds);
            }
            promise->resolve(true);
            return eJobSuccess;
        } catch (const std::exception&) {
            warnJobFailed("sendUnsentEventData");
            promise->resolve(false);
            return eJobFailed;
        }
    });
    return promise;
}

RefPtr<Promise<bool>> AnalyticsControllerBase::checkSessionFillLevel() {
    RefPtr<Promise<bool>> promise = Promise<bool>::Create();
    submitBaseStoreJob([this, promise]() {
        try {
            // Held for the rest of the job, including the sendData() calls below, which do not
            // take this mutex themselves.
            ScopedLock lock(_unsentCountsMutex);
            // The counts are rebuilt from the store on each check, so sessions that have nothing
            // unsent any more drop out.
            _unsentCounts.clear();
            ZTL::QueryResults results;
            AnalyticsDbReader::getSessionIdsWithUnsentEventCount(results,
                                                                 AnalyticsDb::getInstance());
            for (const auto& row : results.rows) {
                long long count = 0;
                // A row holds the session id and then the count as text. A missing or unreadable
                // count becomes 0, which keeps the session out of this check's uploads but does
                // not stop the others.
                if (row.size() < 2 || !ZTL::Utils::TryStringToNumber(row[1], count)) {
                    count = 0;
                }
                _unsentCounts[row.empty() ? std::string() : row[0]] = count;
            }
            for (const auto& entry : _unsentCounts) {
                // Strictly above: a session holding exactly kFillLevel unsent events is left to
                // the sweep.
                if (entry.second > kFillLevel) {
                    // The single-session overload applies no age limit, so a full session is sent
                    // however long ago it started.
                    sendData(entry.first);
                }
            }
            promise->resolve(true);
            return eJobSuccess;
        } catch (const std::exception&) {
            warnJobFailed("checkSessionFillLevel");
            promise->resolve(false);
            return eJobFailed;
        }
    });
    return promise;
}

RefPtr<Promise<bool>> AnalyticsControllerBase::cleanSentEventData() {
    RefPtr<Promise<bool>> promise = Promise<bool>::Create();
    submitBaseStoreJob([promise]() {
        try {
            // The three removals share one job, and an exception in one skips those after it.
            // Orphans are looked for last, against the sessions that remain after the stale ones
            // have been removed.
            AnalyticsDb& store = AnalyticsDb::getInstance();
            AnalyticsWriter::removeSentAnalyticEvents(store);
            AnalyticsWriter::removeStaleSessions(store);
            AnalyticsWriter::removeOrphanedEvents(store);
            promise->resolve(true);
            return eJobSuccess;
        } catch (const std::exception&) {
            warnJobFailed("cleanSentEventData");
            promise->resolve(false);
            return eJobFailed;
        }
    });
    return promise;
}

// Adds one session's lines and event ids together. A session with nothing to add gets no entry, so
// an empty eventIds map means an empty payload; submitUpload() relies on that.
void AnalyticsControllerBase::addSessionToBatch(const std::string& sessionId, UploadBatch& batch) {
    AnalyticsDb& store = AnalyticsDb::getInstance();
    std::vector<int64_t> unsent;
    AnalyticsDbReader::getUnsentEvents(sessionId, unsent, store);
    std::vector<int64_t> eventIds;
    eventIds.reserve(unsent.size());
    for (int64_t eventId : unsent) {
        // Events under way still read as unsent in the store. Example: with 4, 5 and 6 unsent and
        // 5 in flight, the batch gets 4 and 6.
        if (_inFlight.count(eventId) == 0) {
            eventIds.push_back(eventId);
        }
    }
    if (eventIds.empty()) {
        return;
    }
    // Has to precede the move below, which takes the ids out of the local vector.
    appendLines(sessionId, eventIds, store, batch.payload);
    batch.eventIds[sessionId] = std::move(eventIds);
}

void AnalyticsControllerBase::sendData(const std::string& sessionId) {
    logControllerBase(kLogDebug, "sendData");
    AnalyticsSessionDetails details;
    AnalyticsDbReader::getSessionDetails(sessionId, details, AnalyticsDb::getInstance());
    // Details without an id mean the session is not in the store, so there is nothing to send.
    if (details.sessionId.empty()) {
        return;
    }
    UploadBatch batch;
    addSessionToBatch(sessionId, batch);
    submitUpload(std::move(batch));
}

void AnalyticsControllerBase::sendData(const std::vector<std::string>& sessionIds) {
    // The window reaches further back with each step: at step 0 it covers the base window, at step
    // 2 the base window plus two step widths. The 64-bit conversion comes before the
    // multiplication.
    const int64_t cutoff = TaskClock::current()->nowSeconds() - kSweepBaseWindowSeconds -
                           int64_t(_windowStep) * kSweepWindowStepSeconds;
    UploadBatch batch;
    for (const std::string& sessionId : sessionIds) {
        AnalyticsSessionDetails details;
        AnalyticsDbReader::getSessionDetails(sessionId, details, AnalyticsDb::getInstance());
        // A session that started before the cutoff is passed over in this sweep; its events stay
        // unsent, and a sweep at a wider step may reach it.
        if (details.sessionId.empty() || details.sessionStartTime < cutoff) {
            continue;
        }
        addSessionToBatch(sessionId, batch);
    }
    submitUpload(std::move(batch));
    // Runs from 0 to kSweepWindowSteps - 1 and then starts again at 0. It advances even if the
    // batch was empty, and without waiting for the upload's outcome.
    _windowStep = static_cast<uint8_t>((_windowStep + 1) % kSweepWindowSteps);
}

// Needed after success and failure alike. Erasing an id that is not in the set does nothing.
void AnalyticsControllerBase::releaseInFlight(const UploadBatch& batch) {
    for (const auto& session : batch.eventIds) {
        for (int64_t eventId : session.second) {
            _inFlight.erase(eventId);
        }
    }
}

void AnalyticsControllerBase::submitUpload(UploadBatch batch) {
    // An upload without lines would be declined anyway.
    if (batch.eventIds.empty()) {
        return;
    }
    for (const auto& session : batch.eventIds) {
        // Done before the upload job is submitted and while still on the store strand, so the next
        // batch built there already leaves these events out.
        _inFlight.insert(session.second.begin(), session.second.end());
    }
    // Shared because two jobs need it: the upload reads the payload, and the follow-up on the
    // store strand reads the ids.
    auto shared = std::make_shared<UploadBatch>(std::move(batch));
    // Captured now, so a later setProduction() does not redirect an upload that is already queued.
    const bool production = _production;
    RefPtr<Job> upload = makeLambdaJob([this, shared, production]() {
        bool sent = false;
        eJobResult result = eJobSuccess;
        try {
            DataUpload request;
            request.production = production;
            request.mode = DataUpload::kModeGzip;
            request.body = shared->payload;
            // A false return means the data was not taken. The job still counts as successful
            // then; only an exception makes it fail.
            sent = request.send();
        } catch (const std::exception&) {
            warnJobFailed("sendData");
            result = eJobFailed;
        }
        // Marks the events once they were taken (sessions in ascending id order), or lets later
        // uploads take them again; either way on the store's strand, where the set lives.
        submitBaseStoreJob([this, shared, sent]() {
            eJobResult result = eJobSuccess;
            if (sent) {
                try {
                    AnalyticsDb& store = AnalyticsDb::getInstance();
                    for (const auto& session : shared->eventIds) {
                        // If this throws part way, sessions marked before it stay marked, while
                        // the rest remain unsent and can be uploaded again.
                        AnalyticsWriter::markEventsSubmitted(session.first, session.second, store);
                    }
                } catch (const std::exception&) {
                    warnJobFailed("sendData");
                    result = eJobFailed;
                }
            }
            // Reached whether the upload was taken, declined or threw. Without it the ids would
            // stay in the set, and events not marked as submitted would be left out of later
            // batches.
            releaseInFlight(*shared);
            return result;
        });
        return result;
    });
    // Sending on the upload strand leaves the store strand free for other jobs while the request
    // is under way.
    JobManager::getInstance().submitJob(upload, kUploadPool, kUploadStrand, 0);
}

}  // namespace ZT
