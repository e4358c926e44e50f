// The product handshake and the client information of every request.
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/ResultCodes.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

// A string as it stands, any other value in its JSON text form.
std::string asText(const picojson::value& value) {
    return value.is<std::string>() ? value.get<std::string>() : value.serialize();
}

int32_t truncateToInt32(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    const double clamped =
        std::fmax(std::fmin(std::trunc(number), std::numeric_limits<int32_t>::max()),
                  std::numeric_limits<int32_t>::min());
    return static_cast<int32_t>(clamped);
}

const picojson::value& requireMember(const picojson::object& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw std::runtime_error("missing field");
    }
    return found->second;
}

const std::string& requireString(const picojson::object& object, const char* name) {
    return requireMember(object, name).get<std::string>();
}

void readWebSettings(const picojson::object& webConfig, SessionInfo::VeltroSettings& settings) {
    const auto qv = webConfig.find("qv");
    if (qv == webConfig.end() || !qv->second.is<picojson::object>()) {
        return;
    }
    const picojson::object& fields = qv->second.get<picojson::object>();
    std::string* const targets[] = {&settings.urlIdP, &settings.urlStore, &settings.urlProfile,
                                    &settings.o2ClientId, &settings.o2ClientSec};
    const char* const names[] = {"urlIdP", "urlStore", "urlProfile", "o2ClientId", "o2ClientSec"};
    for (size_t i = 0; i < 5; ++i) {
        const auto found = fields.find(names[i]);
        if (found == fields.end() || !found->second.is<std::string>()) {
            return;  // the settings read so far stay
        }
        *targets[i] = found->second.get<std::string>();
    }
}

void readHandshakeReply(const TesselCommandResponse& reply, SessionInfo& info) {
    const std::unique_ptr<picojson::value> value = reply.createJsonValue();
    if (!value) {
        throw std::runtime_error("parse error");
    }
    if (!value->is<picojson::object>()) {
        throw std::runtime_error("is<object>()");
    }
    const picojson::object& object = value->get<picojson::object>();
    info.apiVersion = asText(requireMember(object, "tessel.api.version"));
    if (info.apiVersion.empty()) {
        throw std::runtime_error("invalid api version");
    }
    info.sessionToken = asText(requireMember(object, "tessel.session"));
    ProductAPI::SetTesselToken(info.sessionToken);
    if (info.sessionToken.empty()) {
        throw std::runtime_error("invalid token");
    }
    const auto httpPort = object.find("http-port");
    if (httpPort != object.end()) {
        info.httpPort = truncateToInt32(httpPort->second.get<double>());
    }
    const auto wsPort = object.find("ws-port");
    if (wsPort != object.end()) {
        info.wsPort = truncateToInt32(wsPort->second.get<double>());
    }
    const struct {
        const char* name;
        std::string* target;
    } texts[] = {{"tessel.app.version", &info.serviceVersion},
                 {"tessel.buildstamp", &info.buildStamp},
                 {"tessel.db.version", &info.dbVersion}};
    for (const auto& text : texts) {
        const auto found = object.find(text.name);
        if (found != object.end()) {
            *text.target = asText(found->second);
        }
    }
    const auto webConfig = object.find("webConfig");
    if (webConfig != object.end()) {
        const picojson::object& config = webConfig->second.get<picojson::object>();
        info.serviceVariation = requireString(config, "serviceVariation");
        info.authToken = requireString(config, "authToken");
        info.endpointUrl = requireString(config, "endpointUrl");
        readWebSettings(config, info.webSettings);
    }
}

}  // namespace

int32_t ProductAPI::Handshake(SessionInfo& info) {
    info.Clear();
    try {
        _JSON_BUILDER_KX payload;
        payload.string("client", HandshakeClientId())
            .int64("client_pid", Utils::GetProcessId())
            .object("clientInfo", KXSerializableObj()
                                      .string("api", "tarnby.product-api")
                                      .string("api-version", "1.0"));
        TesselConnection connection(ZT::ServiceSocketPath());
        connection.connect();
        const std::unique_ptr<TesselCommandResponse> reply = connection.send(
            TesselCommand("/tessel/v1/handshake"), payload, kx_action_post, nullptr, false);
        readHandshakeReply(*reply, info);
        return 0;
    } catch (const TesselConnectionException& error) {
        return ResultCodeForException(error);
    } catch (const std::exception& error) {
        std::cout << "Exception caught from handshake: " << error.what() << std::endl;
        return ResultCodeForException(error);
    } catch (...) {
        std::cout << "Unknown exception occcurred during handshake." << std::endl;
        return -2;
    }
}

bool ProductAPI::EnsureClientSession() {
    if (!GetTesselToken().empty()) {
        return true;
    }
    SessionInfo scratch;
    if (Handshake(scratch) != 0) {
        return false;
    }
    return !GetTesselToken().empty();
}

KXSerializableObj& ProductAPI::AddClientInfoToPayload(KXSerializableObj& payload) {
    const std::string token = GetTesselToken();
    if (!token.empty()) {
        payload.string("tessel.session", token);
    }
    payload.int64("client_pid", Utils::GetProcessId());
    payload.string("username", Utils::GetUser());
    return payload;
}

}  // namespace ZTL
