/*
 * Turns analytics requests into controller calls and their results into replies. The constructor
 * registers four parts; the three update parts read the JSON content into a record, pass it to the
 * shared controller and attach a success and a failure reply to the promise they get back. Checks
 * run before the controller is called, and the first that fails ends the request. Starting a
 * session and storing an event must also be admitted by a limiter. The send-home part bypasses the
 * controller object and submits an upload job.
 */
#include "service/analytics/AnalyticsResource.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "model/AnalyticsRecords.h"
#include "service/analytics/AnalyticsControllerBase.h"
#include "service/analytics/DataUpload.h"
#include "service/analytics/Db2Jsonl.h"
#include "service/host/RequestPeer.h"
#include "service/tasks/TaskStartLimiter.h"

namespace Plenora {

namespace {

using ZT::ServerRequest;
using Handler = ZT::BasicServerHandlerPart::Handler;

constexpr const char* kStarted = "Analytics session has started";
// The reason is appended directly, so this prefix and the other two end in a colon and a space.
constexpr const char* kNotStartedPrefix = "Analytics session could not be started: ";
constexpr const char* kEnded = "Analytics session has ended";
constexpr const char* kNotEndedPrefix = "Analyrics session could not be ended: ";
constexpr const char* kStored = "Analytics event has been stored";
constexpr const char* kNotStored = "Analytics event was not stored";
constexpr const char* kStoreFailedPrefix = "Error encountered in storing analytics event: ";
constexpr const char* kSentHome = "Analyric events have been sent home";
constexpr const char* kNotAnObject = "the content is not a JSON object";
constexpr const char* kLogComponent = "Analytics";

// The sample that "sendhome" uploads.
constexpr const char* kSampleEventName = "com.sample.analytics.event";
// The sample is built from constants, so sending it neither reads nor marks any stored event.
constexpr const char* kSampleSessionId = "1";
constexpr int64_t kSampleTimeStamp = 1234;

// Writes the reply and lets the request go, which sends it.
void reply(const RefPtr<ServerRequest>& request, const std::string& sessionId, int64_t code,
           const std::string& description) {
    // This local reference keeps the writer usable until the function ends, even though the
    // request gives up its own below.
    const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
    // The writer is gone once a reply has been made, so a second reply to the same request does
    // nothing.
    if (!writer) {
        return;
    }
    QvAnalyticsResponse response;
    response.sessionId = sessionId;
    response.statusCode = code;
    response.statusDescription = description;
    writer->addToMessage(response);
    // Promise callbacks may still hold the request itself, so its writer has to be dropped here
    // explicitly for the reply to leave.
    request->setMessageWriter(RefPtr<ZT::MessageWriter>());
}

// The content as an object; an empty content reads as {}. False, with the reason, otherwise.
bool readContent(const ServerRequest& request, json::Object& content, std::string& error) {
    // Content made only of blanks and line ends counts as empty. The object is then left
    // untouched, so callers pass in a fresh one.
    if (request.getContent().find_first_not_of(" \t\r\n") == std::string::npos) {
        return true;
    }
    if (!request.getJsonContent(content)) {
        error = kNotAnObject;
        return false;
    }
    return true;
}

// Reads the record from the content; false, with the reader's error, when it cannot.
template <class Record>
bool readRecord(const ServerRequest& request, Record& record, std::string& error) {
    json::Object content;
    if (!readContent(request, content, error)) {
        return false;
    }
    // The record readers report bad members by throwing. The message is copied out because the
    // exception ends with the catch block, and the caller puts it behind its own failure prefix.
    try {
        record.initWithJsonObject(content);
        return true;
    } catch (const std::exception& reader) {
        error = reader.what();
        return false;
    }
}

// The handler goes into the last of the four places, the one for updates; the empty ones leave the
// part without a handler for the other kinds of request.
RefPtr<ZT::ServerResourceHandlerBase> updatePart(const char* name, Handler update) {
    return RefPtr<ZT::ServerResourceHandlerBase>(
        new ZT::BasicServerHandlerPart(name, Handler(), Handler(), Handler(), std::move(update)));
}

// Each stored session and event is a row of the analytics store: bounded per user. A refusal is
// answered as the request's own failure, with the limiter's reason.
bool admitted(ZT::TaskStartLimiter& limiter, const RefPtr<ServerRequest>& request,
              int64_t failureCode, const char* failurePrefix, const char* refusal) {
    ZT::LoggingComponent* log = ZT::Logger::getSharedInstance()->getLoggingComponent(kLogComponent);
    if (limiter.admit(ZT::RequestPeer(*request), log)) {
        return true;
    }
    // The refusal is already answered here, so a caller that gets false must return without
    // replying or starting work.
    reply(request, std::string(), failureCode, std::string(failurePrefix) + refusal);
    return false;
}

}  // namespace

// Registers all parts at construction; the handlers use the controller long after this returns.
AnalyticsResource::AnalyticsResource(const ZT::AnalyticsControllerBase& controller)
    : _controller(controller) {
    _configureStartSession();
    _configureEndSession();
    _configureStoreEvent();
    _configureSendHome();
}

void AnalyticsResource::_configureStartSession() {
    // Capturing this local reference binds the lambda to the controller itself and not to the
    // resource, so the handler needs no pointer to this object.
    const ZT::AnalyticsControllerBase& controller = _controller;
    using ZT::ServicePaths::Qvo::Analytics::kStartSession;
    addHandler(updatePart(kStartSession, [&controller](const RefPtr<ServerRequest>& request) {
        QvAnalyticsSession session;
        std::string error;
        if (!readRecord(*request, session, error)) {
            // Unreadable content is an ordinary reply, not an HTTP-style error: text that is no
            // JSON object gives statusCode -1 and "Analytics session could not be started: the
            // content is not a JSON object".
            reply(request, std::string(), kSessionNotStarted, kNotStartedPrefix + error);
            // The lambda states no return type, so its returns must agree with kForbidden, an
            // int16_t; a bare 0 would be an int and would not compile.
            return int16_t(0);
        }
        // An empty machine user skips this check. It stands before the limiter, so a start refused
        // with 403 does not use up any of the peer's allowance.
        if (!session.machineUser.empty() &&
            !ZT::RequestPeer(*request).mayActFor(session.machineUser)) {
            return kForbidden;
        }
        // Each start stores a session and its event (or logs why not).
        if (!admitted(ZT::TaskStartLimiter::analyticsSessions(), request, kSessionNotStarted,
                      kNotStartedPrefix, ZT::TaskStartLimiter::kAnalyticsSessionsRefusedMessage)) {
            return int16_t(0);
        }
        RefPtr<ZT::Promise<std::string>> started = controller.startSession(session);
        // The request is captured by value: that reference keeps it alive until the promise
        // settles, which may be after the handler has returned.
        started->then(
            [request](const std::string& sessionId) { reply(request, sessionId, 0, kStarted); });
        started->failure([request](ZT::PromiseError failure) {
            reply(request, std::string(), kSessionNotStarted, kNotStartedPrefix + failure.message);
        });
        return int16_t(0);
    }));
}

void AnalyticsResource::_configureEndSession() {
    const ZT::AnalyticsControllerBase& controller = _controller;
    using ZT::ServicePaths::Qvo::Analytics::kEndSession;
    addHandler(updatePart(kEndSession, [&controller](const RefPtr<ServerRequest>& request) {
        QvAnalyticsSessionEnd end;
        std::string error;
        if (!readRecord(*request, end, error)) {
            reply(request, std::string(), kSessionNotEnded, kNotEndedPrefix + error);
            return int16_t(0);
        }
        // The promise yields the session id, which goes back in the reply; a failed end answers
        // with an empty id and statusCode -2.
        RefPtr<ZT::Promise<std::string>> ended = controller.endSession(end);
        ended->then(
            [request](const std::string& sessionId) { reply(request, sessionId, 0, kEnded); });
        ended->failure([request](ZT::PromiseError failure) {
            reply(request, std::string(), kSessionNotEnded, kNotEndedPrefix + failure.message);
        });
        return int16_t(0);
    }));
}

void AnalyticsResource::_configureStoreEvent() {
    const ZT::AnalyticsControllerBase& controller = _controller;
    using ZT::ServicePaths::Qvo::Analytics::kStoreEvent;
    addHandler(updatePart(kStoreEvent, [&controller](const RefPtr<ServerRequest>& request) {
        QvoAnalyticsEvent event;
        std::string error;
        // The raw object is needed for checkParameters; readRecord then parses the content again
        // for itself. The checks stop at the first failure, so the error text belongs to that one.
        json::Object content;
        // Parameters that are not an array of objects are refused rather than read as empty.
        if (!readContent(*request, content, error) ||
            !QvoAnalyticsEvent::checkParameters(content, error) ||
            !readRecord(*request, event, error)) {
            reply(request, std::string(), kEventStoreFailed, kStoreFailedPrefix + error);
            return int16_t(0);
        }
        // Asked only after the content has been read in full, so a malformed event is not counted
        // against the peer.
        if (!admitted(ZT::TaskStartLimiter::analyticsEvents(), request, kEventStoreFailed,
                      kStoreFailedPrefix, ZT::TaskStartLimiter::kAnalyticsEventsRefusedMessage)) {
            return int16_t(0);
        }
        RefPtr<ZT::Promise<bool>> stored = controller.insertEvent(event);
        // Three outcomes are told apart: true gives 0, false gives -3 with a fixed text, and a
        // failed promise gives -4 with its message.
        stored->then([request](const bool& done) {
            if (done) {
                reply(request, std::string(), 0, kStored);
            } else {
                reply(request, std::string(), kEventNotStored, kNotStored);
            }
        });
        stored->failure([request](ZT::PromiseError failure) {
            reply(request, std::string(), kEventStoreFailed, kStoreFailedPrefix + failure.message);
        });
        return int16_t(0);
    }));
}

void AnalyticsResource::_configureSendHome() {
    Handler get = [](const RefPtr<ServerRequest>& request) {
        // The upload waits for the collector's answer: on the upload strand, not the I/O thread.
        ZT::JobManager::getInstance().submitJob(
            ZT::makeLambdaJob([request]() {
                // Built inside the job, so the upload lives entirely on the upload strand and the
                // job captures nothing but the request.
                DataUpload upload;
                upload.body =
                    Db2Jsonl::eventToJsonLine(kSampleSessionId, kSampleEventName, kSampleTimeStamp,
                                              {{"foo", "bar"}, {"abc", "def"}});
                // An exception leaving the job here would skip the reply below and leave the
                // client without its answer.
                try {
                    upload.send();
                } catch (const std::exception&) {
                    // The reply is the same whatever became of the upload.
                }
                reply(request, std::string(), 0, kSentHome);
                return ZT::eJobSuccess;
            }),
            ZT::AnalyticsControllerBase::kUploadPool, ZT::AnalyticsControllerBase::kUploadStrand,
            0);
        return int16_t(0);
    };
    // The two-argument form registers a GET handler only.
    addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::BasicServerHandlerPart(
        ZT::ServicePaths::Qvo::Analytics::kSendHome, std::move(get))));
}

}  // namespace Plenora
