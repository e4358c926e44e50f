/*
 * Converts client sessions and their client info to and from JSON. Session values are stored by
 * key and written as string members, with the client info nested under "clientInfo". Reading
 * accepts missing members but fails on strings of the wrong kind, and exceptions raised in the
 * session's own two methods become false.
 */
#include "service/host/TesselClientSession.h"

#include <cmath>
#include <limits>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {

// The member as a string; a member of another kind is an error of the whole
// object.
bool readSessionString(const json::Object& object, const char* name, std::string& out) {
    return object.Find(name) == object.End() ||
           GetJsonType<json::String, std::string>(name, out, object);
}

// A number truncated toward zero into 32 bits; 0 when it does not fit.
int32_t toInt32(double value) {
    const double whole = std::trunc(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // gives 0. For example, 12.9 becomes 12 and -12.9 becomes -12, while 2147483648 is one too
    // large and gives 0.
    if (!(whole >= std::numeric_limits<int32_t>::min() &&
          whole <= std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    return static_cast<int32_t>(whole);
}

}  // namespace

bool TesselClientInfo::populateJsonObject(json::Object& object) const {
    object["application"] = json::String(application);
    object["version"] = json::String(version);
    return true;
}

bool TesselClientInfo::initWithJsonObject(const json::Object& object) {
    return readSessionString(object, "application", application) &&
           readSessionString(object, "version", version);
}

bool TesselClientSession::populateJsonObject(json::Object& object) const {
    try {
        for (const std::string& key : GetKeys()) {
            object[key] = json::String(GetValue(key));
        }
        json::Object info;
        if (!clientInfo.populateJsonObject(info)) {
            return false;
        }
        // Set after the loop, so the nested object would replace a value stored under the same
        // name.
        object["clientInfo"] = info;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TesselClientSession::initWithJsonObject(const json::Object& object) {
    try {
        const auto pid = object.Find("client_pid");
        const json::Number* pidNumber =
            pid == object.End() ? nullptr : json_lookup::elementAs<json::Number>(pid->element);
        // Unlike the strings below, a process id that is missing or not a number is no error. It
        // resets clientPid to 0, whereas a missing string keeps the value the session already had.
        clientPid = pidNumber != nullptr ? toInt32(pidNumber->Value()) : 0;
        for (const char* key : {kSessionIdKey, kSessionCookieKey, kSessionDateTimeKey, kUsernameKey,
                                kAnalyticsUuidKey, kAppNameKey, kAppVersionKey}) {
            if (object.Find(key) == object.End()) {
                continue;
            }
            std::string value;
            if (!GetJsonType<json::String, std::string>(key, value, object)) {
                return false;
            }
            SetValue(key, value);
        }
        const auto info = object.Find("clientInfo");
        if (info != object.End()) {
            const json::Object* infoObject = json_lookup::elementAs<json::Object>(info->element);
            // A "clientInfo" that is present must be an object with valid members. By this point
            // the process id and strings have already been stored, so a false result can leave the
            // session partly updated.
            if (infoObject == nullptr || !clientInfo.initWithJsonObject(*infoObject)) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ZT
