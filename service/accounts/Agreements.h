#pragma once

#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace ZTL {
class UserAgreement;
class VeltroAccount;
}  // namespace ZTL

namespace Quillon {
namespace Agreements {

constexpr const char* kQueryForAgreementsKey = "err.quillon.queryForAgreements";

// The user's agreements from the identity service's user-data API, GET "/users/<cid>/agreements"
// (the cid encoded as one path segment) with the user's tokens. A 200 reply that is not a JSON
// array of objects rejects (code 0, the message naming the unreadable reply); 408 or offline:
// "No internet connection" (5); 403: "Not Authorized" (3); other statuses: "error making
// request\n" and the body (2); a request that could not be made: its own error.
RefPtr<ZT::Promise<std::vector<ZTL::UserAgreement>>> queryUserAgreements(
    const ZTL::VeltroAccount& account);

}  // namespace Agreements
}  // namespace Quillon
