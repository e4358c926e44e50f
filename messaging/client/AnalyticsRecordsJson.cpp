/*
 * Converts the analytics records and the error record to and from picojson objects. The WriteJson
 * overloads set one member per field, and the ReadStrict overloads pass each expected member
 * through a StrictObjectReader. That reader stores whatever fits and keeps a single success flag,
 * which can only go from true to false. A ReadStrict call therefore carries on after a bad member,
 * and a false result can come with a partly filled record.
 */
#include "messaging/client/AnalyticsRecordsJson.h"

#include <cmath>
#include <utility>

namespace Plenora {

namespace {

// Reads the members of one object, remembering whether every rule held.
class StrictObjectReader {
  public:
    // Keeps a pointer into the given value, so that value must outlive the reader and stay
    // unchanged. For anything but an object the pointer is null and the flag starts false, so
    // every later read leaves its field alone.
    explicit StrictObjectReader(const picojson::value& json)
        : _object(json.is<picojson::object>() ? &json.get<picojson::object>() : nullptr),
          _ok(_object != nullptr) {}

    bool ok() const { return _ok; }

    // A member of the wrong type fails the read even when it is optional, and the field keeps its
    // earlier content. An explicit JSON null counts as a wrong type, not as a missing member.
    void text(const char* name, std::string& field, bool required) {
        if (const picojson::value* member = find(name, required)) {
            if (member->is<std::string>()) {
                field = member->get<std::string>();
            } else {
                _ok = false;
            }
        }
    }

    void integer(const char* name, int64_t& field, bool required) {
        if (const picojson::value* member = find(name, required)) {
            // 2^63 is exact as a double; anything at or beyond it (either sign) does not fit.
            constexpr double kLimit = 9223372036854775808.0;
            // NAN stands in for a member that is not a number: it fails both comparisons below, so
            // one test covers wrong type and out of range alike.
            const double number = member->is<double>() ? member->get<double>() : NAN;
            // The range has to be checked before the cast, because converting a double that does
            // not fit into int64_t is undefined behaviour. So 7.9 is stored as 7 and -7.9 as -7,
            // while 1e19 leaves the field alone and clears the flag.
            if (number > -kLimit && number < kLimit) {
                field = static_cast<int64_t>(number);
            } else {
                _ok = false;
            }
        }
    }

    void boolean(const char* name, bool& field, bool required) {
        if (const picojson::value* member = find(name, required)) {
            if (member->is<bool>()) {
                field = member->get<bool>();
            } else {
                _ok = false;
            }
        }
    }

    // The member itself when present (null when missing; a missing required one fails).
    const picojson::value* find(const char* name, bool required) {
        // The flag needs no change here, since the constructor already cleared it for a
        // non-object.
        if (_object == nullptr) {
            return nullptr;
        }
        const auto found = _object->find(name);
        if (found == _object->end()) {
            // Combining with the old flag keeps an earlier failure. A missing required member
            // gives true && false, which is false; a missing optional one gives _ok && true, which
            // leaves the flag as it was.
            _ok = _ok && !required;
            return nullptr;
        }
        // The type is not checked here; that is up to the caller. The pointer leads into the
        // parsed value and is good only as long as that value is.
        return &found->second;
    }

    // For callers that inspect a member from find() themselves, as the event reader does with its
    // array.
    void fail() { _ok = false; }

  private:
    const picojson::object* _object;
    bool _ok;
};

// JSON numbers are held as doubles here, which represent every integer exactly only up to 2^53 in
// magnitude. Beyond that the nearest double is written: 9007199254740993 goes out as
// 9007199254740992.
picojson::value jsonInteger(int64_t value) {
    return picojson::value(static_cast<double>(value));
}

}  // namespace

// Like the other writers, this replaces members of the same name and leaves the rest of the object
// untouched, so a caller may add further members before or after. The names must match those in
// the ReadStrict overload for the same record.
void WriteJson(const QvAnalyticsSession& record, picojson::object& object) {
    object["buildDescription"] = picojson::value(record.buildDescription);
    object["buildType"] = picojson::value(record.buildType);
    object["hostSignature"] = picojson::value(record.hostSignature);
    object["machineUser"] = picojson::value(record.machineUser);
    object["productId"] = picojson::value(record.productId);
    object["productLocale"] = picojson::value(record.productLocale);
    object["versionBug"] = jsonInteger(record.versionBug);
    object["versionBuild"] = jsonInteger(record.versionBuild);
    object["versionMajor"] = jsonInteger(record.versionMajor);
    object["versionMinor"] = jsonInteger(record.versionMinor);
}

void WriteJson(const QvAnalyticsSessionEnd& record, picojson::object& object) {
    object["isPellix"] = picojson::value(record.isPellix);
    object["leaveSessionOpen"] = picojson::value(record.leaveSessionOpen);
    object["pellixFeaturesUsed"] = jsonInteger(record.pellixFeaturesUsed);
    object["sessionId"] = picojson::value(record.sessionId);
}

void WriteJson(const QvoAnalyticsEvent& record, picojson::object& object) {
    picojson::array parameters;
    parameters.reserve(record.parameters.size());
    // Parameters are written as an array of key/value objects rather than as one object, which
    // keeps their order and any repeated key. The pairs (a, 1) and (a, 2) become
    // [{"key":"a","value":"1"},{"key":"a","value":"2"}].
    for (const QvoAnalyticsEvent::ParametersItem& item : record.parameters) {
        picojson::object pair;
        pair["key"] = picojson::value(item.key);
        pair["value"] = picojson::value(item.value);
        parameters.emplace_back(std::move(pair));
    }
    object["eventName"] = picojson::value(record.eventName);
    object["parameters"] = picojson::value(std::move(parameters));
    object["sessionId"] = picojson::value(record.sessionId);
}

void WriteJson(const QvAnalyticsResponse& record, picojson::object& object) {
    object["sessionId"] = picojson::value(record.sessionId);
    object["statusCode"] = jsonInteger(record.statusCode);
    object["statusDescription"] = picojson::value(record.statusDescription);
}

void WriteJson(const QVErrorResponse& record, picojson::object& object) {
    object["context"] = picojson::value(record.context);
    object["details"] = picojson::value(record.details);
    object["errorCode"] = jsonInteger(record.errorCode);
    object["errorDomain"] = picojson::value(record.errorDomain);
    object["identifier"] = picojson::value(record.identifier);
    object["overview"] = picojson::value(record.overview);
}

// With every member optional, {} succeeds and leaves the record as it was, while [] or a text
// fails. A caller that reuses a record therefore keeps old values for members the input lacks.
bool ReadStrict(const picojson::value& json, QvAnalyticsSession& record) {
    StrictObjectReader reader(json);
    reader.text("buildDescription", record.buildDescription, false);
    reader.text("buildType", record.buildType, false);
    reader.text("hostSignature", record.hostSignature, false);
    reader.text("machineUser", record.machineUser, false);
    reader.text("productId", record.productId, false);
    reader.text("productLocale", record.productLocale, false);
    reader.integer("versionBug", record.versionBug, false);
    reader.integer("versionBuild", record.versionBuild, false);
    reader.integer("versionMajor", record.versionMajor, false);
    reader.integer("versionMinor", record.versionMinor, false);
    return reader.ok();
}

bool ReadStrict(const picojson::value& json, QvAnalyticsSessionEnd& record) {
    StrictObjectReader reader(json);
    reader.integer("pellixFeaturesUsed", record.pellixFeaturesUsed, false);
    reader.boolean("isPellix", record.isPellix, false);
    reader.boolean("leaveSessionOpen", record.leaveSessionOpen, false);
    reader.text("sessionId", record.sessionId, false);
    return reader.ok();
}

bool ReadStrict(const picojson::value& json, QvoAnalyticsEvent& record) {
    StrictObjectReader reader(json);
    reader.text("eventName", record.eventName, true);
    // An absent array gives null here and is no failure; the record's parameters then stay as they
    // are.
    if (const picojson::value* parameters = reader.find("parameters", false)) {
        if (parameters->is<picojson::array>()) {
            for (const picojson::value& element : parameters->get<picojson::array>()) {
                // Each element gets a fresh item and its own reader, so nothing carries over from
                // the element before. An element such as 5 still adds an item, with neither field
                // read.
                QvoAnalyticsEvent::ParametersItem item;
                StrictObjectReader itemReader(element);
                itemReader.text("key", item.key, true);
                itemReader.text("value", item.value, true);
                // Items are added behind those the record already holds, so pass a fresh record to
                // get just the input's parameters.
                record.parameters.push_back(std::move(item));
            }
        } else {
            reader.fail();
        }
    }
    reader.text("sessionId", record.sessionId, true);
    return reader.ok();
}

// Analytics::request relies on each field being read regardless of the others: it ignores the
// result and looks at the status and description stored here.
bool ReadStrict(const picojson::value& json, QvAnalyticsResponse& record) {
    StrictObjectReader reader(json);
    reader.text("sessionId", record.sessionId, true);
    reader.integer("statusCode", record.statusCode, true);
    reader.text("statusDescription", record.statusDescription, true);
    return reader.ok();
}

bool ReadStrict(const picojson::value& json, QVErrorResponse& record) {
    StrictObjectReader reader(json);
    reader.text("context", record.context, true);
    reader.text("details", record.details, true);
    reader.integer("errorCode", record.errorCode, true);
    reader.text("errorDomain", record.errorDomain, true);
    reader.text("identifier", record.identifier, true);
    reader.text("overview", record.overview, true);
    return reader.ok();
}

}  // namespace Plenora
