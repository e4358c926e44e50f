// The page's questions about releases and packages before it installs, and its push messages.
// Each asks the service once; like the product actions, the call runs on the action pool and
// answers from there, so that the UI thread never waits on the service.
#include <exception>
#include <stdexcept>
#include <string>

#include "app/resources/ActionHelpers.h"
#include "app/resources/ActionResource.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Promise.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/TesselClient.h"
#include "model/PackageManifest.h"
#include "model/ProductRequirements.h"
#include "model/Version.h"

namespace ZT {

// Unity builds put several files into one unit: the helpers carry a name of their own.
namespace queries {

constexpr const char* kServiceFailure = "Error communicating with service";
constexpr const char* kInvalidManifest = "invalid manifest object";
constexpr const char* kNoReleaseNotesBody = "No information given to get release notes.";
constexpr const char* kEmptyProductId = "Empty product id.";
// Sent as the version when the page asks for release notes without naming one.
constexpr const char* kAnyVersion = "*";
constexpr const char* kDefaultLocale = "en";
// Joined to the page's locale to form the manifest's lookup key: "en" becomes "en_url".
constexpr const char* kLocaleKeySuffix = "_url";

// Each element of "versions" becomes an object whose "version" is the legacy form of what it
// held (an empty or missing version gives "0.0").
void rewriteVersions(json::Object& payload) {
    // A payload without "versions" stays as it is; no empty list is added.
    const auto found = payload.Find("versions");
    if (found == payload.End()) {
        return;
    }
    json::Array rewritten;
    // When "versions" holds something other than an array, the loop is skipped and the value is
    // replaced by an empty array below.
    if (const json::Array* versions = json_lookup::elementAs<json::Array>(found->element)) {
        for (const json::UnknownElement& element : *versions) {
            const json::Object* given = json_lookup::elementAs<json::Object>(element);
            // Works on a copy, so the other members of the element survive beside the rewritten
            // version. An element that is no object starts as an empty one, so it still yields an
            // entry and the list keeps its length.
            json::Object item = given != nullptr ? *given : json::Object();
            const std::string version = actions::stringAt(item, "version");
            item["version"] = json::String(Version(version).GetLegacyVersionString());
            rewritten.Insert(item);
        }
    }
    // Stored only after the loop, because `versions` points into this very element and must stay
    // intact while it is being walked.
    found->element = rewritten;
}

// The service's release manifest; throws when the text is no JSON object or no manifest.
PackageManifest manifestFrom(const std::string& replyText) {
    json::Object object;
    json::Reader::Read(object, replyText);
    PackageManifest manifest;
    if (!manifest.initWithJsonObject(object)) {
        throw std::runtime_error(kInvalidManifest);
    }
    return manifest;
}

SerializableJsonObject status(const char* value) {
    SerializableJsonObject body;
    body.string("status", value);
    return body;
}

SerializableJsonObject reason(const std::string& text) {
    SerializableJsonObject body;
    body.string("reason", text);
    return body;
}

}  // namespace queries

// The status follows `result` alone and the payload follows the text alone. A result of 0 with
// unreadable text therefore gives {"status": "valid", "payload": {}} and fills `parseError`; a
// result of 5 with readable text gives "invalid" together with the full payload. `parseError` is
// written only on failure, so the caller passes in an empty string and takes a non-empty one as
// the sign of a failed read.
json::Object ActionResource::QueryOutcome(int32_t result, const std::string& replyText,
                                          bool rewrite, std::string& parseError) {
    json::Object payload;
    try {
        json::Reader::Read(payload, replyText);
        if (rewrite) {
            queries::rewriteVersions(payload);
        }
    } catch (const std::exception& error) {
        parseError = error.what();
        // Drops whatever was read before the exception, so the payload is either complete or
        // empty.
        payload.Clear();
    }
    SerializableJsonObject outcome;
    outcome.string("status", result != 0 ? "invalid" : "valid").object("payload", payload);
    return outcome;
}

namespace queries {

// Runs one query on the service from the action pool and answers its outcome: {"status",
// "payload"} with 200, or the service failure's reason with 400. `ask` fills the reply text.
template <typename Ask>
void answerOutcome(const RefPtr<ServerRequest>& request, LoggingComponent* logComponent,
                   bool rewrite, Ask ask) {
    // The task runs after this function may have returned, so it captures everything by value,
    // including the request and `ask`. For the same reason `ask` must own what it uses and hold no
    // references to the caller's locals.
    actions::continueOn(ActionResource::kPoolName, std::string(), logComponent, request, [=] {
        try {
            std::string reply;
            const int32_t result = ask(reply);
            // Without a writer nobody can receive the answer, so the reply is not even parsed.
            if (!actions::hasWriter(request)) {
                return;
            }
            std::string parseError;
            const SerializableJsonObject outcome(
                ActionResource::QueryOutcome(result, reply, rewrite, parseError));
            // An unreadable reply is only logged here; the page still gets its 200 with an empty
            // payload.
            if (!parseError.empty()) {
                logTo(logComponent, kLogError, parseError);
            }
            actions::answer(request, actions::kOk, outcome);
        } catch (const std::exception& error) {
            // Reached only through an exception. A nonzero result from `ask` is an ordinary
            // answer: 200 with the status "invalid".
            actions::answer(request, actions::kBadRequest, reason(error.what()));
        }
    });
}

}  // namespace queries

// Parses the release manifest and looks up the address stored under `localeKey`, such as "en_url".
// A manifest without notes for that key gives an empty string; text that is no manifest throws,
// which the release notes action turns into its fallback address.
std::string ActionResource::ReleaseNotesAddress(const std::string& replyText,
                                                const std::string& localeKey) {
    const PackageManifest manifest = queries::manifestFrom(replyText);
    std::string address;
    if (!manifest.getReleaseNotesForLocale(address, localeKey)) {
        // Whatever a failed lookup may have left in the string must not pass for an address.
        address.clear();
    }
    return address;
}

// The body is read before the work moves to the pool, and the task carries only the two strings. A
// missing or non-object body leaves both empty, and the service is still asked with them. The
// payload is passed on without rewriting versions.
void ActionResource::_configureDetermineInstallationViability() {
    LoggingComponent* const logComponent = _log;
    addAction("installationViability",
              [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
                  json::Object body;
                  std::string productId;
                  std::string packageUUID;
                  if (request->getJsonContent(body)) {
                      productId = actions::stringAt(body, "productId");
                      packageUUID = actions::stringAt(body, "packageUUID");
                  }
                  queries::answerOutcome(request, logComponent, false, [=](std::string& reply) {
                      return ZTL::TesselClient().DetermineInstallationViability(productId,
                                                                                packageUUID, reply);
                  });
                  // Tells the caller that the reply is taken care of; the task on the pool sends
                  // it, possibly after this return.
                  return actions::kAnswered;
              });
}

void ActionResource::_configureQueryPackageVersions() {
    LoggingComponent* const logComponent = _log;
    addAction("productPackages", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        std::string productId;
        if (request->getJsonContent(body)) {
            productId = actions::stringAt(body, "productId");
        }
        // Here the versions are rewritten, so the page sees each entry of "versions" in the legacy
        // form.
        queries::answerOutcome(request, logComponent, true, [=](std::string& reply) {
            return ZTL::TesselClient().GetInstallableProductPackages(productId, reply);
        });
        return actions::kAnswered;
    });
}

// The page can tell two kinds of failure apart. A failed service call gives 400 with the status
// "invalid" and a reason; an unreadable manifest or a failed requirements check gives 200 with
// "invalid" alone. Success gives 200 with "valid", the manifest, "meetsRequirements" and the
// validation.
void ActionResource::_configureProductReleaseManifest() {
    LoggingComponent* const logComponent = _log;
    addAction("releaseManifest", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        std::string productId;
        std::string version;
        if (request->getJsonContent(body)) {
            productId = actions::stringAt(body, "productId");
            version = actions::stringAt(body, "version");
        }
        actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
            std::string reply;
            // Starts as a failure, so that an exception from the client ends in the same branch as
            // a nonzero result.
            int32_t result = ZTL::kResultFailed;
            try {
                // The version goes out as the page gave it, even when empty; only the release
                // notes action replaces an empty one with "*".
                result = ZTL::TesselClient().QueryReleasesByProduct(productId, version, reply, "");
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("The release manifest query failed: ") + error.what());
            }
            if (result != 0) {
                SerializableJsonObject failure = queries::status("invalid");
                failure.string("reason", queries::kServiceFailure);
                actions::answer(request, actions::kBadRequest, failure);
                return;
            }
            if (!actions::hasWriter(request)) {
                return;
            }
            try {
                const PackageManifest manifest = queries::manifestFrom(reply);
                // The check answers through a promise, so from here on the reply is sent by one of
                // the two handlers. They hold copies of the request and, for success, the
                // manifest, since this task's locals may be gone when they run.
                RefPtr<Promise<RequirementsValidation>> check =
                    ProductRequirements::satisfiesRequirementsForManifest(manifest);
                check->then([request, manifest](const RequirementsValidation& validation) {
                    SerializableJsonObject valid = queries::status("valid");
                    // The handler needs its own guard, because it may run after the surrounding
                    // try block has been left.
                    try {
                        valid.object("manifest", manifest)
                            .boolean("meetsRequirements", validation.meetsRequirements())
                            .object("validation", validation);
                    } catch (const std::exception&) {
                        // Replaces the whole object, so members added before the exception do not
                        // reach the page beside "invalid".
                        valid = queries::status("invalid");
                    }
                    actions::answer(request, actions::kOk, valid);
                });
                check->failure([request](PromiseError) {
                    actions::answer(request, actions::kOk, queries::status("invalid"));
                });
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("Error parsing json response for QueryReleasedByProduct: ") +
                          error.what());
                actions::answer(request, actions::kOk, queries::status("invalid"));
            }
        });
        return actions::kAnswered;
    });
}

// Failures never show as an error status here: each exception inside the task is logged and
// answered with 200 and the fallback address. An empty address from a manifest without notes for
// the locale is no exception and is sent as it is.
void ActionResource::_configureReleaseNotes() {
    LoggingComponent* const logComponent = _log;
    addAction("releaseNotes", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object body;
        const bool isObject = request->getJsonContent(body);
        actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
            try {
                // Checked inside the task rather than before it, so that a missing body takes the
                // same path to the fallback as the other failures.
                if (!isObject) {
                    throw std::runtime_error(queries::kNoReleaseNotesBody);
                }
                const std::string productId = actions::stringAt(body, "productId");
                std::string version = actions::stringAt(body, "version");
                std::string locale = actions::stringAt(body, "locale");
                if (productId.empty()) {
                    throw std::runtime_error(queries::kEmptyProductId);
                }
                // A body of {"productId": "p"} thus asks for version "*" and looks up the key
                // "en_url". Only the product id has no default, and the service is not asked
                // without it.
                if (version.empty()) {
                    version = queries::kAnyVersion;
                }
                if (locale.empty()) {
                    locale = queries::kDefaultLocale;
                }
                std::string reply;
                if (ZTL::TesselClient().QueryReleasesByProduct(productId, version, reply, "") !=
                    0) {
                    throw std::runtime_error(queries::kServiceFailure);
                }
                if (!actions::hasWriter(request)) {
                    return;
                }
                const std::string address =
                    ReleaseNotesAddress(reply, locale + queries::kLocaleKeySuffix);
                actions::actionEvent("releasenotes")
                    .detail("productIdentifier", productId)
                    .detail("url", address);
                SerializableJsonObject answer;
                answer.string("url", address);
                actions::answer(request, actions::kOk, answer);
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("Unable to get release notes url: ") + error.what());
                SerializableJsonObject fallback;
                fallback.string("url", kReleaseNotesFallbackUrl);
                actions::answer(request, actions::kOk, fallback);
            }
        });
        return actions::kAnswered;
    });
}

void ActionResource::_configureGetPushMessages() {
    LoggingComponent* const logComponent = _log;
    addAction("getPushMessages", [logComponent](const RefPtr<ServerRequest>& request) -> int16_t {
        actions::continueOn(kPoolName, std::string(), logComponent, request, [=] {
            std::string reply;
            int32_t result = ZTL::kResultFailed;
            // The client library lets a broken connection through as an exception: it is a
            // failure like any other, never the end of the program.
            try {
                result = ZTL::TesselClient().GetPushMessages(reply);
            } catch (const std::exception& error) {
                logTo(logComponent, kLogError,
                      std::string("Push messages could not be fetched: ") + error.what());
            }
            if (result != 0) {
                actions::answer(request, actions::kServerError, queries::status("failed"));
                return;
            }
            if (actions::hasWriter(request)) {
                // The service's text goes out as it came, without being parsed or wrapped in a
                // "status" object as the failure above is.
                request->respond(reply);
            }
        });
        return actions::kAnswered;
    });
}

}  // namespace ZT
