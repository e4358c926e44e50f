// The product handshake and the client information of every request.
#include <iostream>

#include "messaging/ServicePaths.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/CurrentHost.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/ResultCodes.h"
#include "messaging/client/TesselReplies.h"
#include "model/ProductData.h"
#include "model/Utils.h"

namespace ZTL {

// Namespace-scope constants have internal linkage by default; the extern declarations in
// ProductAPI.h, included above, are what make these visible to other files.
const char* const kTesselClientSessionKey = "tessel.session";
const char* const kClientProcessIdKey = "client_pid";
const char* const kTesselClientUserKey = "username";
const char* const kTesselClientApplicationIdentifierKey = "appidentifier";
const char* const kTesselClientApplicationNameKey = "appname";
const char* const kTesselClientApplicationVersionKey = "appversion";

// Clears `info` first, so values of an earlier handshake cannot survive a failure, then makes one
// round trip on a connection of its own. The token from the reply is stored for the whole process
// as well as in `info`, which is how later payloads get it. Failures come back as codes, and
// `info` may then be partly filled.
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
        const std::unique_ptr<TesselCommandResponse> reply =
            connection.send(TesselCommand(ZT::ServicePaths::Tessel::kHandshakePath.str()), payload,
                            kx_action_post, nullptr, false);
        bool tokenRead = false;
        try {
            TesselReplies::ReadHandshake(reply->getText(), info, tokenRead);
        } catch (...) {
            // A token once read is kept, even when a later check fails or it is empty.
            if (tokenRead) {
                SetTesselToken(info.sessionToken);
            }
            throw;
        }
        SetTesselToken(info.sessionToken);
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

// A held token is enough and costs no round trip; its validity is not checked with the service.
// Otherwise one handshake runs, and the token is looked at again because a handshake can return 0
// and still leave it empty.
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
    // Copied once, so the test and the value added below agree even when another thread replaces
    // the token in between.
    const std::string token = GetTesselToken();
    if (!token.empty()) {
        payload.string(kTesselClientSessionKey, token);
    }
    payload.int64(kClientProcessIdKey, Utils::GetProcessId());
    // This is the user running the process. The sign-in requests of TesselClient write the account
    // name under the same "username" key after this call, so the client information has to be
    // added first.
    payload.string(kTesselClientUserKey, Utils::GetUser());
    const CurrentHost& host = CurrentHost::Get();
    if (host.sendsIdentity()) {
        payload.string(kTesselClientApplicationIdentifierKey, host.applicationIdentifier)
            .string(kTesselClientApplicationNameKey, host.applicationName)
            .string(kTesselClientApplicationVersionKey, host.applicationVersion);
    }
    return payload;
}

void ProductAPI::SetProductHostDetails(const ProductHostDetails& details) {
    CurrentHost& host = CurrentHost::Get();
    if (!host.sendsIdentity()) {
        return;
    }
    host.applicationIdentifier = details.name;
    host.applicationName = details.name;
    host.applicationVersion = details.version;
}

}  // namespace ZTL
