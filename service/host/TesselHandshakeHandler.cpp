/*
 * Answers a client's handshake: it checks the token in the posted JSON, has the service register a
 * client session, and replies with the session cookie, ports, versions and web configuration. The
 * steps run in that order in handlePostRequest, so nothing is registered or disclosed before the
 * token matches. What the reply says comes from the Services object, and a std::runtime_error from
 * any step after parsing is logged and becomes a 401.
 */
#include "service/host/TesselHandshakeHandler.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/ClientSettings.h"
#include "service/host/RequestPeer.h"

namespace ZT {

namespace {

const char kHandshakeLogComponent[] = "TesselHandshake";

// Reverses the text, then lowers each code by 3: "fed" becomes "def" and then "abc".
std::string transform(const std::string& token) {
    std::string text(token.rbegin(), token.rend());
    for (char& c : text) {
        c = static_cast<char>(c - TesselHandshakeHandler::kTokenCodeOffset);
    }
    return text;
}

// For an unknown sender the result keeps known = false, and the session is then made from what the
// content says.
TesselHandshakeHandler::Peer peerOf(const ServerRequest& request) {
    TesselHandshakeHandler::Peer peer;
    const RequestPeer sender(request);
    if (sender.isKnown()) {
        peer.known = true;
        peer.pid = sender.getPid();
        peer.userName = sender.getUserName();
    }
    return peer;
}

}  // namespace

TesselHandshakeHandler::TesselHandshakeHandler(std::shared_ptr<Services> services)
    : _services(std::move(services)),
      _log(Logger::getSharedInstance()->getLoggingComponent(kHandshakeLogComponent)) {}

TesselHandshakeHandler::~TesselHandshakeHandler() = default;

std::string TesselHandshakeHandler::ExpectedToken() {
    return transform(ZTL::HandshakeClientId());
}

// Both sides go through the same one-to-one transform, so the test passes just when the token
// equals the configured client id and has 12 characters. The cheap length test comes first.
bool TesselHandshakeHandler::VerifyToken(const std::string& token) {
    return token.size() == kTokenLength && transform(token) == ExpectedToken();
}

// Returns 0 when the request was handled, 400 when the body is not readable JSON, and 401 when the
// token is missing or wrong or the content does not make a session.
int16_t TesselHandshakeHandler::handlePostRequest(const RefPtr<ServerRequest>& request) {
    json::Object content;
    if (!request->getJsonContent(content)) {
        return kBadRequest;  // answered, so the client does not wait for a reply in vain
    }
    try {
        const json::Object& read = content;  // read access: a member of another kind throws
        const auto client = read.Find("client");
        if (client == read.End()) {
            throw std::runtime_error("missing client token");
        }
        const std::string token = static_cast<const json::String&>(client->element).Value();
        if (!VerifyToken(token)) {
            throw std::runtime_error("handshake failed");
        }
        // The session is registered before the writer is looked at, so it exists even for a
        // request that has nowhere to put a reply.
        const std::string cookie = _services->registerClientSession(content, peerOf(*request));
        if (request->getMessageWriter()) {
            // "0x", eight hex digits and the closing zero take 11 of the 16 bytes.
            char stamp[16];
            std::snprintf(stamp, sizeof(stamp), "0x%08x", _services->getBuildStamp());
            json::Object webConfig;
            _services->populateWebConfig(webConfig);
            _JSON_BUILDER reply;
            reply.string("tessel.api.version", kApiVersion)
                                 .string("tessel.session", cookie)
                                 .int32("http-port", _services->getHttpPort())
                                 .int32("ws-port", _services->getWebSocketPort())
                                 .string("tessel.app.version", _services->getAppVersion())
                                 .string("tessel.buildstamp", stamp)
                                 .string("tessel.db.version", _services->getDatabaseVersion())
                                 .object("webConfig", webConfig);
            // After an ordinary start the notice is empty and the member is left out altogether,
            // so its presence alone tells a client that something happened.
            const std::string resetNotice = _services->getDatabaseResetNotice();
            if (!resetNotice.empty()) {
                reply.string(kDatabaseResetKey, resetNotice);
            }
            request->respond(reply);
        }
        return 0;
    } catch (const std::runtime_error& error) {
        logTo(_log, kLogError, std::string("Handshake failure: ") + error.what());
        return kUnauthorized;
    }
}

}  // namespace ZT
