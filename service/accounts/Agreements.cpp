/*
 * Fetches a user's agreements and turns the HTTP outcome into a single promise. The account sends
 * the authenticated query; a failure to send it passes straight through to the result, while a
 * reply is sorted by status into a parsed list or an error that carries a key and a code.
 */
#include "service/accounts/Agreements.h"

#include "foundation/Url.h"
#include "messaging/HttpResponse.h"
#include "service/accounts/IdentityEndpoint.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/VeltroAccount.h"

namespace Quillon {
namespace Agreements {

namespace {

constexpr int32_t kOtherStatusCode = 2;
constexpr int32_t kNotAuthorizedCode = 3;
constexpr int32_t kOfflineCode = 5;

ZT::PromiseError queryError(const std::string& message, int32_t code) {
    ZT::PromiseError error(message);
    error.key = kQueryForAgreementsKey;
    error.code = code;
    return error;
}

}  // namespace

RefPtr<ZT::Promise<std::vector<ZTL::UserAgreement>>> queryUserAgreements(
    const ZTL::VeltroAccount& account) {
    using List = std::vector<ZTL::UserAgreement>;
    RefPtr<ZT::Promise<List>> result(new ZT::Promise<List>());
    std::string userSegment;
    ZT::Url::encode(account.cid, userSegment);
    const std::string url =
        ZTL::VeltroAccount::identityServiceUrl() + "/users/" + userSegment + "/agreements";
    RefPtr<ZT::Promise<ZT::HttpResponse>> query = account.protectedQuillonQuery(url, "get");
    query->forwardFailure(result);
    query->then([result](const ZT::HttpResponse& response) {
        if (response.statusCode == 200) {
            try {
                // A throw from readList is caught here, so an unreadable body rejects the promise
                // instead of leaving it pending.
                result->resolve(ZTL::UserAgreement::readList(response.body));
            } catch (const std::exception& error) {
                result->reject(queryError(error.what(), 0));
            }
        } else if (response.statusCode == 408 || response.offline) {
            // Tested before 403 and the catch-all, so an offline response with any status but 200
            // gets code 5; a 200 is parsed without a look at the offline flag.
            result->reject(queryError("No internet connection", kOfflineCode));
        } else if (response.statusCode == 403) {
            result->reject(queryError("Not Authorized", kNotAuthorizedCode));
        } else {
            result->reject(queryError(ZT::FailedQueryText(response), kOtherStatusCode));
        }
    });
    return result;
}

}  // namespace Agreements
}  // namespace Quillon
