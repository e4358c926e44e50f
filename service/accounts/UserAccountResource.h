#pragma once

#include <cstdint>
#include <functional>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"
#include "model/UserAccount.h"

namespace ZT {

// "/tessel/v1/useraccount": the account of a machine user for the local clients. Each action is
// a POST part that checks its input and hands the work to the user controller: "get",
// "refresh", "logout", "logoutlegacy", "o2login", "login", "passwordlogin" and "optin". Every
// account reply carries the four token members empty: tokens never leave the service.
//
// A request acts for the machine user its content names. A peer that is not privileged may act
// only for its own user: another name is refused with 403 and nothing is done.
class UserAccountResource : public ServerResourceHandlerBase {
  public:
    static constexpr int16_t kBadRequest = 400;
    static constexpr int16_t kForbidden = 403;
    static constexpr int16_t kNotFound = 404;
    static constexpr int16_t kInternalError = 500;

    // What "optin" reports of a user's analytics choices: 0 where the user agreed.
    struct OptOut {
        int32_t optedOut = 0;
        int32_t commOptedOut = 1;
    };
    using OptOutQuery = std::function<RefPtr<Promise<OptOut>>(const ZTL::UserAccount&)>;
    // The analytics side of "optin", set by the program that has an analytics controller;
    // without one "optin" of a stored account answers 500 (a failed query answers the empty
    // reply).
    static void setOptOutQuery(OptOutQuery query);
    // The analytics choices of the account through the query set; null when none is set.
    static RefPtr<Promise<OptOut>> queryOptOut(const ZTL::UserAccount& account);

    UserAccountResource();
    const char* getResourceName() const override {
        return ServicePaths::Tessel::UserAccount::kName;
    }
};

}  // namespace ZT
