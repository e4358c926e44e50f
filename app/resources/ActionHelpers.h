#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/analytics/QvAnalyticsEvent.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Serializable.h"

namespace ZT {

class LoggingComponent;
class ServerRequest;

// What the actions of the action resource share: statuses, reply shapes, body readers and the
// hand-off of their work to other threads.
namespace actions {

// What an action returns once it has answered (or will, from its job); any other value is an
// error status that the tree answers for it. Not a status: a refusal the action answers itself
// carries its status in `answer` and returns kAnswered.
constexpr int16_t kAnswered = 0;
// The reply status of a success: the writer keeps its default.
constexpr int16_t kOk = 0;
constexpr int16_t kBadRequest = 400;
constexpr int16_t kForbidden = 403;
constexpr int16_t kNotFound = 404;
constexpr int16_t kServerError = 500;

// "net.veltro.app-manager.apprequest.<word>" with "action" = word first; submitted when the
// value goes out of scope.
QvAnalytics::QvAnalyticsEvent actionEvent(const std::string& word);

bool hasWriter(const RefPtr<ServerRequest>& request);

// Answers with a JSON object when the request has a writer; a status other than 0 is set on the
// writer first (for answers made after the action returned).
void answer(const RefPtr<ServerRequest>& request, int16_t status,
            const SerializableJsonObject& body);

// {"message": text}
SerializableJsonObject message(const std::string& text);

// The member's value as an object: missing, or not an object, gives an empty one.
json::Object objectAt(const json::Object& body, const std::string& key);
bool hasKey(const json::Object& body, const std::string& key);
// The member's string; empty when missing or of another kind.
std::string stringAt(const json::Object& body, const std::string& key);

// Runs the rest of an action on a pool (an empty strand: none), without delay. Whatever the work
// throws is logged and, while the request has its writer, answered as 500 without a body: the
// job system would otherwise let a foreign exception end the program.
void continueOn(const std::string& pool, const std::string& strand, LoggingComponent* log,
                const RefPtr<ServerRequest>& request, std::function<void()> work);

// Calls the action; an exception that leaves it is logged and becomes 500 with no body, so that
// its text (which may name paths or service internals) never reaches the page.
int16_t runGuarded(const std::string& name, LoggingComponent* log,
                   const std::function<int16_t()>& action);

}  // namespace actions
}  // namespace ZT
