#pragma once

#include <string>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/OAuth2config.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/ServiceChangeLog.h"
#include "service/accounts/UserNotification.h"
#include "service/host/BaseServiceController.h"

namespace ZT {

// The single owner of the accounts signed in on this computer: at most one row per machine user
// in the product database. It stores an account (merging it with the stored row) and refreshes
// it with the identity service, answers which account a machine user has, removes accounts,
// checks at database start-up that the stored accounts belong to the identity-service variation
// in use, builds the OAuth2 configuration, and tells its visitors of sign-ins, sign-outs and
// refreshes on strand "kx.s.n". It keeps no account in memory: every operation reads the
// database, on its strand "kx.s.db".
class UserController : public BaseServiceController<UserNotification, UserNotificationVisitor> {
  public:
    // The property that records the variation the stored accounts were signed in under.
    static constexpr const char* kIdentityContextProperty = "kx_identity_context";
    static constexpr const char* kDefaultIdentityContext = "production";
    static constexpr const char* kRedirectUri = "qvapp://localhost/identity/v1/veltro";
    static constexpr const char* kScope = "openid+profile+email+name+given_name";
    static constexpr const char* kAuthorizePath =
        "/oauth2/authz/?response_type=code&client_id=$client_id&state=$state"
        "&redirect_uri=$redirect_uri&scope=$scope";
    static constexpr const char* kTokenPath = "/oauth2/access";
    // The rejection of a query for a machine user without an account.
    static constexpr const char* kNotFoundIdentifier = "user.notfound";

    // The process-wide controller, created on first use (during start-up) and never freed. Its
    // creation sets the identity-service account's OAuth2 configuration.
    static UserController& getInstance();

    // The OAuth2 configuration of the endpoint configuration in force.
    static OAuth2config makeOAuth2Config();

    // At the end of each product-database initialisation, on that thread: records the current
    // identity-service variation and, when the stored accounts were signed in under another
    // one, removes them all (as database jobs). Failures are logged and end the check; one
    // before the variation is recorded leaves the check to the next initialisation.
    void checkIdentityContext();

    // Stores the account (see storeAccountInDatabase), then refreshes it with the identity
    // service; resolves with the refreshed account. The row stays when the refresh fails.
    RefPtr<Promise<TesselUserAccount>> storeAccount(const TesselUserAccount& account);
    // On the database strand. Merges the account with the machine user's row: an identity-service
    // account takes over the row and keeps its legacy values; a legacy account only attaches its
    // legacy values to a stored identity-service account. Tokens that a refresh during the
    // account's sign-in left in the token cache are the ones written. Throws UserException.
    TesselUserAccount storeAccountInDatabase(const TesselUserAccount& account);
    // On the database strand: the machine user's row. Throws "More than one user account.".
    bool findAccountForMachineUser(const std::string& machineUser, TesselUserAccount& account);
    // The machine user's account, or a rejection whose text is the JSON of the "user.notfound"
    // error; a failed read rejects with its text.
    RefPtr<Promise<TesselUserAccount>> queryActiveUserAccount(const std::string& machineUser);
    // Deletes the account's row and forgets its cached tokens; resolves with its machine user.
    RefPtr<Promise<std::string>> removeUserAccount(const ZTL::UserAccount& account);
    // Always rejected: "no implementation".
    RefPtr<Promise<ServiceChangeLog>> queryServiceChangeLog();

  protected:
    UserController();
    ~UserController() override = default;
};

// The type of the process-wide controller; the legacy account store's operations belong to it.
class UserControllerLegacyExtended : public UserController {
  private:
    friend class UserController;
    UserControllerLegacyExtended() = default;
};

}  // namespace ZT
