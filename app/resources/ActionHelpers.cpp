/*
 * Carries an action from the delivering thread to a job pool and back to the page. runGuarded
 * wraps the synchronous part and turns an exception into a status to return; continueOn wraps the
 * later part, where no return value reaches the page, and so sets the status on the writer. The
 * body readers give empty values instead of failing, which lets callers read optional members
 * without checks.
 */
#include "app/resources/ActionHelpers.h"

#include <exception>
#include <utility>

#include "app/resources/ActionResource.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"

namespace ZT {
namespace actions {

namespace {

// Must be called from inside a catch block: the bare throw rethrows the exception being handled,
// and with none active it would end the program.
std::string currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

QvAnalytics::QvAnalyticsEvent actionEvent(const std::string& word) {
    QvAnalytics::QvAnalyticsEvent event(std::string(ActionResource::kEventPrefix) + word);
    event.detail("action", word);
    return event;
}

bool hasWriter(const RefPtr<ServerRequest>& request) {
    return static_cast<bool>(request->getMessageWriter());
}

void answer(const RefPtr<ServerRequest>& request, int16_t status,
            const SerializableJsonObject& body) {
    if (!hasWriter(request)) {
        return;
    }
    if (status != kOk) {
        // Set before respond, so the status is in place when the body goes out.
        request->getMessageWriter()->setError(status);
    }
    request->respond(body);
}

SerializableJsonObject message(const std::string& text) {
    SerializableJsonObject body;
    body.string("message", text);
    return body;
}

json::Object objectAt(const json::Object& body, const std::string& key) {
    const auto found = body.Find(key);
    if (found == body.End()) {
        return json::Object();
    }
    if (const json::Object* object = json_lookup::elementAs<json::Object>(found->element)) {
        // Returned as a copy, so the result does not depend on the lifetime of the body.
        return *object;
    }
    return json::Object();
}

bool hasKey(const json::Object& body, const std::string& key) {
    return body.Find(key) != body.End();
}

std::string stringAt(const json::Object& body, const std::string& key) {
    std::string value;
    GetJsonType<json::String>(key, value, body);
    return value;
}

void continueOn(const std::string& pool, const std::string& strand, LoggingComponent* log,
                const RefPtr<ServerRequest>& request, std::function<void()> work) {
    // The closure holds its own reference to the request and owns the work, since the caller has
    // usually returned by the time the job runs.
    RefPtr<Job> job = makeLambdaJob([log, request, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            logTo(log, kLogError, "An action failed: " + currentExceptionText());
            // The request is tested first because hasWriter dereferences it.
            if (request && hasWriter(request)) {
                request->getMessageWriter()->setError(kServerError);
            }
        }
        // Reported as success even after a caught exception, which has already been logged and
        // answered here.
        return eJobSuccess;
    });
    JobManager& jobs = JobManager::getInstance();
    if (strand.empty()) {
        jobs.submitJob(job, pool, 0);
    } else {
        jobs.submitJob(job, pool, strand, 0);
    }
}

int16_t runGuarded(const std::string& name, LoggingComponent* log,
                   const std::function<int16_t()>& action) {
    try {
        return action();
    } catch (...) {
        logTo(log, kLogError, "The action '" + name + "' failed: " + currentExceptionText());
        return kServerError;
    }
}

}  // namespace actions
}  // namespace ZT
