#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "model/OAuth2config.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/RefreshUserAccountOptions.h"
#include "service/accounts/ServiceChangeLog.h"
#include "service/accounts/UserNotification.h"
#include "service/host/BaseServiceController.h"

namespace ZT {

class MessageWriter;
class OAuth2LoginCredentials;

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

    // ---- Refresh ----

    // Refreshes the machine user's account; resolves with it refreshed, or as it was when the
    // refresh failed for a reason other than invalid credentials ("tessel.accounts.skipped").
    // Invalid credentials sign the user out ("tessel.accounts.refresh_error") and reject with
    // the refresh's error. A success posts "tessel.accounts.synchronized" and a Refreshed
    // notification, whatever the options say.
    RefPtr<Promise<TesselUserAccount>> refreshAccount(const std::string& machineUser,
                                                      const ZTL::RefreshUserAccountOptions& options);
    // Every stored account, failures announcing nothing; rejected with the first account that
    // turned out invalid (the others still finish).
    RefPtr<Promise<std::vector<TesselUserAccount>>> refreshAllAccounts();
    // Whether a refresh failure means the account's credentials are no longer valid.
    static bool isInvalidAccountError(const PromiseError& error);

    // ---- Sign-in and sign-out ----

    // Asks the identity service whose tokens these are, signs out an earlier identity-service
    // account of the machine user, stores the account, then posts "zta.user.login.succeeded"
    // to the request's listener, "tessel.accounts.login" to all and a Login notification.
    RefPtr<Promise<TesselUserAccount>> loginUser(const OAuth2LoginCredentials& credentials,
                                                 const std::string& machineUser,
                                                 const int64_t& eventStreamRequestId);
    // Exchanges the e-mail and password for tokens (password grant), then signs in as
    // loginUser. A refused grant rejects with the JSON of a "user.login-failed" error.
    RefPtr<Promise<TesselUserAccount>> loginUserWithPasswordGrant(
        const std::string& username, const std::string& password, const std::string& machineUser,
        const int64_t& eventStreamRequestId);
    // Removes the machine user's account, posting "tessel.accounts.logout" and a Logout
    // notification before it resolves with the machine user.
    RefPtr<Promise<std::string>> logout(const std::string& machineUser);
    // logout for an identity-service account; any other account stays.
    RefPtr<Promise<std::string>> legacyLogout(const std::string& machineUser);

  protected:
    UserController();
    ~UserController() override = default;
};

// The type of the process-wide controller, with the sign-in through the former maker's legacy
// account store. A legacy account keeps its values in the account's legacy columns; it does not
// count as an identity-service account.
class UserControllerLegacyExtended : public UserController {
  public:
    static constexpr const char* kLegacyUserAgent = "qvolegacy/1.0;";
    static constexpr const char* kLoginPath = "/account/login";
    static constexpr const char* kWrongPassword = "Your password is incorrect.";

    struct TarnbyLoginInfo {
        std::string username;
        std::string password;
    };

    // Checks the credentials with the legacy store, then (only once it accepted them) signs out
    // an earlier legacy account of the machine user and stores the new one. The reply goes
    // through the writer when there is one: the stored account without tokens, or 400 and the
    // failure's text.
    void addTarnbyAccount(const TarnbyLoginInfo& info, const std::string& machineUser,
                          const int64_t& eventStreamRequestId,
                          const RefPtr<MessageWriter>& writer);
    // POST "/account/login" of the legacy store (its beta host, with basic authorisation, when
    // the endpoint configuration has a token). 403: "Your password is incorrect."; another
    // refusal: "The provided Tarnby ID does not exist on <domain>".
    RefPtr<Promise<ZTL::TarnbyAccountValues>> authenticateUser(const TarnbyLoginInfo& info);
    // Stores the account; posts "zta.user.login.succeeded" to the request's listener when its
    // id is above 0.
    RefPtr<Promise<TesselUserAccount>> storeTarnbyAccount(const TesselUserAccount& account,
                                                          const int64_t& eventStreamRequestId);

  private:
    friend class UserController;
    UserControllerLegacyExtended() = default;
};

}  // namespace ZT
