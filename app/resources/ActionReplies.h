#pragma once

// Small helpers that the action files share: answering a request that may have lost its
// writer, the actions' analytics event, nested body objects and moving work to a pool.
// Internal to the action resource.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/analytics/QvAnalyticsEvent.h"
#include "app/resources/ActionResource.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"

namespace ZT {
namespace actions {

constexpr int16_t kAnswered = 0;
constexpr int16_t kBadRequest = 400;
constexpr int16_t kServerError = 500;

inline bool hasWriter(const RefPtr<ServerRequest>& request) {
    return static_cast<bool>(request->getMessageWriter());
}

// Sets a status other than 0 on the writer, then answers the body; nothing without a writer.
inline void answer(const RefPtr<ServerRequest>& request, int16_t status,
                   const SerializableJsonObject& body) {
    if (!hasWriter(request)) {
        return;
    }
    if (status != kAnswered) {
        request->getMessageWriter()->setError(status);
    }
    request->respond(body);
}

// Sets the status with no body.
inline void fail(const RefPtr<ServerRequest>& request, int16_t status) {
    if (hasWriter(request)) {
        request->getMessageWriter()->setError(status);
    }
}

// The event of one action word; submitted when the returned value goes.
inline QvAnalytics::QvAnalyticsEvent event(const std::string& word) {
    QvAnalytics::QvAnalyticsEvent recorded(std::string(ActionResource::kEventPrefix) + word);
    recorded.detail("action", word);
    return recorded;
}

// The member as an object: missing, or of another kind, gives an empty one.
inline json::Object objectAt(const json::Object& body, const std::string& key) {
    const auto found = body.Find(key);
    if (found != body.End()) {
        if (const json::Object* object = json_lookup::elementAs<json::Object>(found->element)) {
            return *object;
        }
    }
    return json::Object();
}

inline std::string stringAt(const json::Object& body, const std::string& key) {
    std::string value;
    GetJsonType<json::String>(key, value, body);
    return value;
}

// Runs the rest of an action on the pool (without a strand); the closure keeps what it holds,
// the request included, until it ran.
inline void continueOnPool(const std::string& pool, std::function<void()> work) {
    RefPtr<Job> job = makeLambdaJob([work = std::move(work)] {
        work();
        return eJobSuccess;
    });
    JobManager::getInstance().submitJob(job, pool, 0);
}

}  // namespace actions
}  // namespace ZT
