/*
 * Builds the session record that the service signs, and reads the description a client sends when
 * it asks for one. The record keeps key and IV twice, raw for use as a cipher and as base64 for
 * the JSON text, which carries only the latter.
 */
#include "service/host/TesselAuthSessionEx.h"

#include "foundation/Base64.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {

// An absent member counts as success and leaves out untouched, so defaults such as "0.0" for
// clientVersion survive.
bool readAuthString(const json::Object& object, const char* name, std::string& out) {
    return object.Find(name) == object.End() ||
           GetJsonType<json::String, std::string>(name, out, object);
}

}  // namespace

TesselAuthSessionEx::TesselAuthSessionEx(uint64_t connectionId, int32_t httpPort, int32_t wsPort,
                                         const std::string& serverVersion,
                                         const std::string& buildStamp, const std::string& key,
                                         const std::string& iv)
    : _keyText(Base64::encode(key)), _ivText(Base64::encode(iv)) {
    _connectionId = connectionId;
    _apiVersion = kApiVersion;
    _httpPort = httpPort;
    _wsPort = wsPort;
    _serverVersion = serverVersion;
    _buildStamp = buildStamp;
    _key = key;
    _iv = iv;
}

bool TesselAuthSessionEx::populateJsonObject(json::Object& object) const {
    // A double holds whole numbers exactly up to 2^53, so ids up to kSessionIdLimit lose nothing.
    object["connectionId"] = json::Number(static_cast<double>(_connectionId));
    object["tesselApiVersion"] = json::String(_apiVersion);
    object["tesselHttp"] = json::Number(_httpPort);
    object["tesselWs"] = json::Number(_wsPort);
    object["tesselServerVersion"] = json::String(_serverVersion);
    object["tesselBuildStamp"] = json::String(_buildStamp);
    object["tesselAuth"] = json::String(_keyText);
    object["tesselVec"] = json::String(_ivText);
    return true;
}

// Stops at the first member of a wrong kind; those read before it keep their new values, so the
// object is not to be used after false.
bool TesselAuthClientInfo::initWithJsonObject(const json::Object& object) {
    return readAuthString(object, "clientName", clientName) &&
           readAuthString(object, "clientVersion", clientVersion) &&
           readAuthString(object, "clientContext", clientContext) &&
           readAuthString(object, "tesselProtocolVersion", protocolVersion);
}

}  // namespace ZT
