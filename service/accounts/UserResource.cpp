/*
 * Answers the local API's requests to read the signed-in profile and to sign in with a password.
 * Both handlers first trace the request to a registered client, whose machine user decides which
 * account is meant, and then hand over to the user controller. A request that cannot be handled is
 * refused at once by the returned status; otherwise the handler returns 0 and the reply is written
 * later from promise callbacks, which keep the request alive by holding a reference to it.
 */
#include "service/accounts/UserResource.h"

#include <memory>
#include <string>

#include "foundation/json/Elements.h"
#include "messaging/MessageWriter.h"
#include "messaging/ServerRequest.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/QVUserLoginRequest.h"
#include "service/accounts/QVUserProfileResponse.h"
#include "service/accounts/UserAccountResource.h"
#include "service/accounts/UserController.h"
#include "service/host/ApiClientRegistry.h"
#include "service/host/QVAuthRequest.h"
#include "service/host/TesselServer.h"

namespace Plenora {

namespace {

// An error reply of the local API: the text as it is, with the status.
void replyUserError(const RefPtr<ZT::ServerRequest>& request, const std::string& text) {
    // Runs in late callbacks, when the writer may no longer be there; then there is nobody to
    // answer and the text is dropped. Whatever the cause, the status is 404, so the text alone
    // tells errors apart.
    const RefPtr<ZT::MessageWriter> writer = request->getMessageWriter();
    if (writer) {
        writer->addToMessage(text);
        writer->setError(UserResource::kNotFound);
    }
}

void replyProfile(const RefPtr<ZT::ServerRequest>& request, const QVUserProfileResponse& profile) {
    if (request->getMessageWriter()) {
        request->respond(profile);
    }
}

// Without a running server instance the domain is an empty string and the profile is still sent.
std::string identityServiceDomain() {
    const ZT::TesselServer* server = ZT::TesselServer::getInstance();
    return server != nullptr ? server->getEndpointConfig().urlIdP : std::string();
}

}  // namespace

int16_t UserResource::handleGetRequest(const RefPtr<ZT::ServerRequest>& request) {
    if (!request->getMessageWriter()) {
        return kBadRequest;
    }
    RefPtr<ZT::Promise<QVAuthRequest>> client =
        ApiClientRegistry::getInstance().findClientOf(*request);
    client->failure(
        [request](const ZT::PromiseError&) { replyUserError(request, kAuthSessionMissing); });
    client->then([request](const QVAuthRequest& registered) {
        RefPtr<ZT::Promise<ZT::TesselUserAccount>> account =
            ZT::UserController::getInstance().queryActiveUserAccount(registered.machineUser);
        account->failure(
            [request](const ZT::PromiseError& error) { replyUserError(request, error.message); });
        account->then([request](const ZT::TesselUserAccount& found) {
            // Shared because the two opt-out handlers outlive this callback, and whichever runs
            // fills in or sends the same profile.
            auto profile = std::make_shared<QVUserProfileResponse>();
            profile->setAccount(found);
            profile->domain = identityServiceDomain();
            RefPtr<ZT::Promise<ZT::UserAccountResource::OptOut>> optOut =
                ZT::UserAccountResource::queryOptOut(found);
            if (!optOut) {
                replyProfile(request, *profile);  // no analytics: both flags stay false
                return;
            }
            optOut->then([request, profile](const ZT::UserAccountResource::OptOut& state) {
                // The stored state says "opted out" and the reply says "opted in", so the test
                // turns it round: 0 becomes true, 1 becomes false.
                profile->analyticsOptIn = state.optedOut == 0;
                profile->userTrialCommConsent = state.commOptedOut == 0;
                replyProfile(request, *profile);
            });
            // A failed opt-out query does not cost the client its profile, which goes out with the
            // flags untouched.
            optOut->failure(
                [request, profile](const ZT::PromiseError&) { replyProfile(request, *profile); });
        });
    });
    return 0;
}

int16_t UserResource::handlePostRequest(const RefPtr<ZT::ServerRequest>& request) {
    json::Object content;
    if (!request->getMessageWriter() || !request->getJsonContent(content)) {
        return kBadRequest;
    }
    QVUserLoginRequest signIn;
    signIn.initWithJsonObject(content);
    RefPtr<ZT::Promise<QVAuthRequest>> client =
        ApiClientRegistry::getInstance().findClientOf(*request);
    client->failure(
        [request](const ZT::PromiseError&) { replyUserError(request, kAuthSessionMissing); });
    client->then([request, signIn](const QVAuthRequest& registered) {
        // The machine user comes from the client's registration and not from the request body, so
        // a client cannot sign in on behalf of another machine user.
        RefPtr<ZT::Promise<ZT::TesselUserAccount>> signedIn =
            ZT::UserController::getInstance().loginUserWithPasswordGrant(
                signIn.username, signIn.password, registered.machineUser, 0);
        // Success writes nothing: the reply is empty with status 0.
        signedIn->then([request](const ZT::TesselUserAccount&) {});
        signedIn->failure(
            [request](const ZT::PromiseError& error) { replyUserError(request, error.message); });
    });
    return 0;
}

}  // namespace Plenora
