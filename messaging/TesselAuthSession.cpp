/*
 * Turns a session message, a JSON object, into the fields of a session record. Two helpers check
 * presence, type and range, and the record is written only after every field has passed, so a
 * refused message leaves the earlier session as it was.
 */
#include "messaging/TesselAuthSession.h"

#include <cmath>
#include <limits>

#include "foundation/Base64.h"
#include "foundation/json/picojson.h"

namespace {

bool readString(const picojson::object& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->second.is<std::string>()) {
        return false;
    }
    out = found->second.get<std::string>();
    return true;
}

bool readNumber(const picojson::object& object, const char* key, double low, double high,
                double& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->second.is<double>()) {
        return false;
    }
    const double number = found->second.get<double>();
    // Out of range cannot be converted: refuse rather than read garbage.
    if (!std::isfinite(number) || number < low || number > high) {
        return false;
    }
    out = number;
    return true;
}

}  // namespace

bool TesselAuthSession::initWithValue(const picojson::value& value) {
    if (!value.is<picojson::object>()) {
        return false;
    }
    const picojson::object& object = value.get<picojson::object>();
    // A double holds every int32_t exactly, so these limits are not rounded.
    constexpr double kInt32Low = std::numeric_limits<int32_t>::min();
    constexpr double kInt32High = std::numeric_limits<int32_t>::max();
    // 2^64 itself does not fit; the largest double below it does.
    constexpr double kUInt64High = 18446744073709549568.0;
    double connectionId = 0;
    double httpPort = 0;
    double wsPort = 0;
    // Locals hold the values until the whole chain below has succeeded; it stops at the first
    // field that fails.
    std::string apiVersion, serverVersion, buildStamp, key, iv;
    if (!readNumber(object, "connectionId", 0, kUInt64High, connectionId) ||
        !readString(object, "tesselApiVersion", apiVersion) ||
        !readNumber(object, "tesselHttp", kInt32Low, kInt32High, httpPort) ||
        !readNumber(object, "tesselWs", kInt32Low, kInt32High, wsPort) ||
        !readString(object, "tesselServerVersion", serverVersion) ||
        !readString(object, "tesselBuildStamp", buildStamp) ||
        !readString(object, "tesselAuth", key) || !readString(object, "tesselVec", iv)) {
        return false;
    }
    // The casts drop a fraction, so 7.9 becomes 7; the ranges checked above keep them defined.
    _connectionId = static_cast<uint64_t>(connectionId);
    _apiVersion = apiVersion;
    _httpPort = static_cast<int32_t>(httpPort);
    _wsPort = static_cast<int32_t>(wsPort);
    _serverVersion = serverVersion;
    _buildStamp = buildStamp;
    // Key and IV travel as Base64 text and are kept as raw bytes.
    _key = kx_decode64(key);
    _iv = kx_decode64(iv);
    return true;
}
