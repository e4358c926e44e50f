/*
 * Builds the client description sent when a signed session is requested, and performs that
 * request. The session record arrives as text inside the reply, next to a signature over that
 * text. The signature is checked first, and only then is the text parsed into the session that is
 * returned.
 */
#include "messaging/client/KXAuthClientInfo.h"

#include <stdexcept>

#include "messaging/ServicePaths.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/SessionSignature.h"

const char* const KXAuthClientInfo::kProtocolVersion = "1.6";

KXAuthClientInfo::KXAuthClientInfo(const std::string& clientName, const std::string& clientVersion,
                                   const std::string&)
    : _clientName(clientName), _clientVersion(clientVersion), _protocolVersion(kProtocolVersion) {}

bool KXAuthClientInfo::populateJsonObject(picojson::object& object) const {
    object["clientName"] = picojson::value(_clientName);
    object["clientVersion"] = picojson::value(_clientVersion);
    object["clientContext"] = picojson::value(_clientContext);
    object["tesselProtocolVersion"] = picojson::value(_protocolVersion);
    object["clientStatus"] = picojson::value(kClientStatus);
    return true;
}

TesselAuthSession CreateTesselAuthSession(const KXAuthClientInfo& clientInfo) {
    TesselAuthSession session;
    // The connection closes its socket when it goes out of scope, also on a throw.
    TesselConnection connection(ZT::ServiceSocketPath());
    connection.connect();
    const std::unique_ptr<TesselCommandResponse> reply =
        connection.send(TesselCommand(ZT::ServicePaths::Tessel::kSessionPath.str()), clientInfo,
                        kx_action_post, nullptr, false);
    const std::unique_ptr<picojson::value> value = reply->createJsonValue();
    if (value) {
        const std::string& signature = value->get("signature").get<std::string>();
        const std::string& message = value->get("msg").get<std::string>();
        // The check covers the exact text received, so the message must not be parsed and written
        // out again beforehand: a change in spacing or member order would break the match.
        if (ZTL::VerifySessionSignature(message, signature, ZTL::SessionPublicKey())) {
            picojson::value record;
            // picojson::parse returns an error text, so empty means success; initWithValue runs
            // only on a record that parsed.
            if (picojson::parse(record, message).empty() && session.initWithValue(record)) {
                return session;
            }
        }
    }
    // A reply without a JSON value, a failed signature check, an unparsable message and a rejected
    // record all end here, so a session is returned only after every step has succeeded.
    throw std::runtime_error("TesselAuthSession rx error");
}
