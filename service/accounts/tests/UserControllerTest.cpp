/*
 * Exercises UserController, and through it AccountFacade and the token cache, against the
 * fixture's database and identity service. Calls that hand back a promise are resolved with await
 * or awaitFailure, while direct database work is run on the database strand. Tests seed users and
 * rows first, make the call, then read the rows back, so a right answer with a wrong table still
 * fails. Work that the controller queues for later has to be waited for before its result is
 * checked. The last test follows notifications from the controller to a registered visitor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "model/QVErrorResponse.h"
#include "service/accounts/AccountFacade.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/database/Database.h"
#include "service/database/Properties.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "testing/LogCapture.h"
#include "testing/StrandJobs.h"

using ZT::TesselUserAccount;
using ZT::UserController;
using ZT::test::AccountsTest;
using ZT::test::IdentityServiceStandIn;

namespace {

using Endpoint = IdentityServiceStandIn::Endpoint;

class UserControllerTest : public AccountsTest {
  protected:
    // Runs the merge step alone, without the profile refresh that storeAccount adds. The job fills
    // a local by reference, so this relies on onDatabaseStrand returning only after the job has
    // run.
    TesselUserAccount store(const TesselUserAccount& account) {
        TesselUserAccount written;
        onDatabaseStrand(
            [&] { written = UserController::getInstance().storeAccountInDatabase(account); });
        return written;
    }
};

// The given account is matched to a row by machine user, not by row id. An identity sign-in
// overwrites the identity values and leaves the legacy ones, and a legacy sign-in does the
// reverse.
TEST_F(UserControllerTest, StoreMergesTheGivenAccountWithTheMachineUsersRow) {
    struct Case {
        const char* name;
        // Has no effect when noRow is set, because nothing is inserted then.
        bool storedIsIdentity;  // otherwise legacy; a row is stored unless `noRow`
        bool givenIsIdentity;
        bool noRow;
        // When false, the given account must find the stored row by its machine user alone.
        bool givenHasOwnRowId;
    } cases[] = {
        {"no row: inserted", false, true, true, false},
        {"legacy row, identity sign-in: takes the row over", false, true, false, false},
        {"identity row, same identity account: updated", true, true, false, true},
        {"identity row, identity account without row id: the stored row", true, true, false,
         false},
        {"identity row, legacy sign-in: only legacy values attached", true, false, false, false},
    };
    // Stored identity accounts are built for u-old and given ones for u-new, so the token checks
    // below compare values from two different users.
    addUser("u-old");
    addUser("u-new");
    int index = 0;
    for (const Case& c : cases) {
        // A fresh name per case (user0 to user4) keeps rows left by earlier cases from being
        // matched.
        const std::string machineUser = "user" + std::to_string(index++);
        TesselUserAccount stored;
        if (!c.noRow) {
            stored = c.storedIsIdentity ? identityAccount(machineUser, "u-old")
                                        : legacyAccount(machineUser, "old-legacy@example.invalid");
            // Set by hand so that the row's address tells which side won, whichever helper built
            // the account.
            stored.email = "stored@example.invalid";
            // The returned copy carries the row id, which the third case and the checks below
            // need.
            stored = insertRow(stored);
        }
        TesselUserAccount given = c.givenIsIdentity
                                      ? identityAccount(machineUser, "u-new")
                                      : legacyAccount(machineUser, "new-legacy@example.invalid");
        given.email = "given@example.invalid";
        if (c.givenHasOwnRowId) {
            given.SetDatabaseID(stored.GetDatabaseID());
        }
        // Rows pile up over the loop, so the count is taken after the seed insert and compared as
        // a difference: plus one for the first case, plus zero for the rest.
        const size_t rowsBefore = accountRows();

        const TesselUserAccount written = store(given);

        ZTL::UserAccount row;
        ASSERT_TRUE(readRow(machineUser, row)) << c.name;
        // The returned account must name the row that a lookup by machine user finds, not a second
        // one.
        EXPECT_EQ(row.GetDatabaseID(), written.GetDatabaseID()) << c.name;
        EXPECT_EQ(accountRows(), rowsBefore + (c.noRow ? 1 : 0)) << c.name;
        if (c.noRow) {
            EXPECT_TRUE(written.HasDatabaseID()) << c.name;
            EXPECT_EQ(row.email, "given@example.invalid") << c.name;
            // Without a seeded row, stored is still a default object and the comparisons below
            // would mean nothing.
            continue;
        }
        // Taking over a legacy row reuses its id, so records that refer to that id stay attached.
        EXPECT_EQ(row.GetDatabaseID(), stored.GetDatabaseID()) << c.name;
        if (c.storedIsIdentity && !c.givenIsIdentity) {
            // The identity values stay; only the legacy values change.
            EXPECT_EQ(row.email, "stored@example.invalid") << c.name;
            EXPECT_EQ(row.serverToken, stored.serverToken) << c.name;
            EXPECT_EQ(row.tarnby.email, "new-legacy@example.invalid") << c.name;
        } else {
            EXPECT_EQ(row.email, "given@example.invalid") << c.name;
            EXPECT_EQ(row.serverToken, given.serverToken) << c.name;
            EXPECT_EQ(row.tarnby.email, stored.tarnby.email) << c.name;
        }
    }
}

// The machine user is the key for finding a row, so an empty one is refused before anything is
// written.
TEST_F(UserControllerTest, StoreRefusesAnEmptyMachineUserAndWritesNothing) {
    TesselUserAccount account = legacyAccount("", "x@example.invalid");
    // Created before the call so that the message logged during it is captured.
    ZT::test::LogCapture log("user");
    const ZT::PromiseError error =
        awaitFailure(UserController::getInstance().storeAccount(account));
    EXPECT_EQ(error.message,
              "Parameter error: local login username is required for account creation/update.");
    EXPECT_TRUE(log.contains("Error storing accounts: Parameter error"));
    EXPECT_EQ(accountRows(), 0u);
}

// storeAccount goes on after the insert: it queries the profile and agreements and resolves with
// the completed account.
TEST_F(UserControllerTest, StoreThenRefreshFillsTheProfileAndTheAgreements) {
    addUser("u1");
    _identity.setAgreements(
        "u1", R"([{"agreementId": "a1", "type": "userAnalyticsOptIn", "accepted": false}])");
    const TesselUserAccount stored =
        await(UserController::getInstance().storeAccount(identityAccount("alice", "u1")));
    EXPECT_TRUE(stored.HasDatabaseID());
    // The address and names come from the identity service's profile for u1, and the checks on the
    // row show that they were also written back.
    EXPECT_EQ(stored.email, "u1@example.invalid");
    EXPECT_EQ(stored.fullname, "First-u1 Last-u1");
    EXPECT_EQ(stored.cid, "u1");
    EXPECT_FALSE(stored.lastServerSync.empty());
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_EQ(row.cid, "u1");
    EXPECT_EQ(_db->rowCount("UserAgreements"), 1u);
}

// The row is written before the profile query, and a failed query does not undo it. The caller
// gets a rejection although the account is stored.
TEST_F(UserControllerTest, AStoreWhoseRefreshFailsKeepsTheRowAndRejectsWithTheRefreshError) {
    addUser("u1");
    _identity.setFault(Endpoint::Profile, ZT::test::HttpTestResponse::Text(500, "down"));
    const ZT::PromiseError error =
        awaitFailure(UserController::getInstance().storeAccount(identityAccount("alice", "u1")));
    EXPECT_EQ(error.key, ZTL::VeltroAccount::kQueryForUserKey);
    // Code 2 is what a 500 answer to the profile query is turned into.
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(accountRows(), 1u);
}

TEST_F(UserControllerTest, AnAccountThatCannotBeBuiltRejectsTheStoreWithItsText) {
    addUser("u1");
    // The config is shared by VeltroAccount objects, so it is replaced before the store builds
    // one.
    ZTL::VeltroAccount::setSharedOAuth2Config(ZT::OAuth2config());  // no token URL
    const ZT::PromiseError error =
        awaitFailure(UserController::getInstance().storeAccount(identityAccount("alice", "u1")));
    EXPECT_EQ(error.message, "missing oauth2 info");
}

// Covers the three outcomes for a machine user: one row resolves, no row gives a structured error,
// and two rows give a plain text error.
TEST_F(UserControllerTest, QueryAnswersTheRowOrTheNotFoundErrorOrTheReadError) {
    addUser("u1");
    insertRow(identityAccount("alice", "u1"));
    EXPECT_EQ(await(UserController::getInstance().queryActiveUserAccount("alice")).machineUser,
              "alice");

    const ZT::PromiseError missing =
        awaitFailure(UserController::getInstance().queryActiveUserAccount("bob"));
    // The not-found error carries a whole JSON document in its message, so callers have to parse
    // that text to reach the identifier and domain.
    Plenora::QVErrorResponse parsed;
    ASSERT_TRUE(parsed.initWithJson(missing.message)) << missing.message;
    EXPECT_EQ(parsed.identifier, "user.notfound");
    EXPECT_EQ(parsed.errorDomain, "user");
    EXPECT_EQ(parsed.overview, "User has not logged in");
    EXPECT_EQ(parsed.errorCode, 0);

    // Two rows of one machine user (written behind the store's back).
    ASSERT_EQ(_db->db().Exec("INSERT INTO ZTL_UserAccount (useracct_email, useracct_cid, "
                             "useracct_machineUSER) VALUES ('a', 'b', 'carol'), ('c', 'd', "
                             "'carol')"),
              0);
    EXPECT_EQ(awaitFailure(UserController::getInstance().queryActiveUserAccount("carol")).message,
              "More than one user account.");
}

// The steps build on each other through the stored property: the first one leaves "production"
// behind, the second finds it unchanged, and the third compares it with "qa" and clears both rows.
TEST_F(UserControllerTest, IdentityContextCheckRemovesAccountsOnlyWhenTheVariationChanged) {
    addUser("u1");
    addUser("u2");
    ZTL::Properties properties(_db->db());
    std::string stored;
    struct Step {
        const char* name;
        const char* variation;
        size_t rowsAfter;
    } steps[] = {
        {"nothing stored: production assumed", "production", 2},
        {"the same variation", "production", 2},
        {"another variation", "qa", 0},
    };
    insertRow(identityAccount("alice", "u1"));
    insertRow(identityAccount("bob", "u2"));
    for (const Step& step : steps) {
        setServiceVariation(step.variation);
        // A new capture per step keeps a message from one step out of the next one's check.
        ZT::test::LogCapture log("user");
        UserController::getInstance().checkIdentityContext();
        // The removals follow as database jobs.
        onDatabaseStrand([] {});
        // The first empty job waits for what the check queued, and this second one for jobs that
        // those queued in turn.
        onDatabaseStrand([] {});
        // The property is written even when nothing was stored before, so later checks compare
        // with a real value instead of the assumed one.
        ASSERT_TRUE(properties.getValue(UserController::kIdentityContextProperty, stored));
        EXPECT_EQ(stored, step.variation) << step.name;
        EXPECT_EQ(accountRows(), step.rowsAfter) << step.name;
        EXPECT_EQ(log.contains("Server class mismatch: removing authenticated users. [production "
                               "-> qa]"),
                  std::string(step.variation) == "qa")
            << step.name;
    }
}

// Agreements and cached tokens live outside the account row, so removal has to clear three places.
// Anything left over could be picked up by a later account of the same machine user.
TEST_F(UserControllerTest, RemovalDeletesTheRowItsAgreementsAndItsCachedTokens) {
    addUser("u1");
    const TesselUserAccount account = insertRow(identityAccount("alice", "u1"));
    ZT::OAuth2Credentials tokens;
    tokens.access_token = "a";
    ZTL::OAuth2TokenCache::getInstance().storeFor(account, tokens);
    // Inserted directly with the account's row id, which is the link that removal must follow.
    ASSERT_EQ(_db->db().Exec("INSERT INTO UserAgreements (useracct_id, agreement_id) VALUES (" +
                             std::to_string(account.GetDatabaseID()) + ", 'x')"),
              0);

    EXPECT_EQ(await(UserController::getInstance().removeUserAccount(account)), "alice");
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_EQ(_db->rowCount("UserAgreements"), 0u);
    // Looks up by machine user name, so a leftover entry would show even though the row is gone.
    EXPECT_FALSE(ZTL::OAuth2TokenCache::getInstance().find("alice", tokens));
}

// A record that was never inserted has no row id and cannot be removed. A legacy account comes
// back from a refresh unchanged.
TEST_F(UserControllerTest, FacadeRefusesARecordWithoutRowIdAndRefreshesLegacyAccountsOffline) {
    EXPECT_EQ(awaitFailure(ZTL::AccountFacade::GetSharedInstance().RemoveUser(
                               legacyAccount("alice", "l@example.invalid")))
                  .message,
              "Not a database object");
    const ZTL::UserAccount legacy = insertRow(legacyAccount("alice", "l@example.invalid"));
    const ZTL::UserAccount same = await(ZTL::AccountFacade::GetSharedInstance().RefreshUserAccountData(
        ZTL::RefreshUserAccountOptions(), legacy));
    EXPECT_TRUE(same.IsEqualIgnoringDatabaseID(legacy));
    // Proves that the legacy refresh ends before any HTTP request, so it also works without a
    // connection.
    EXPECT_TRUE(_identity.requests().empty());
    EXPECT_EQ(await(ZTL::AccountFacade::GetSharedInstance().GetAllUserAccounts()).size(), 1u);
}

TEST_F(UserControllerTest, ChangeLogIsNotImplemented) {
    EXPECT_EQ(awaitFailure(UserController::getInstance().queryServiceChangeLog()).message,
              "no implementation");
    json::Object written;
    ASSERT_TRUE(ZT::ServiceChangeLog().populateJsonObject(written));
    EXPECT_EQ(written.Size(), 3u);
    EXPECT_EQ(written.Begin()->name, "eventTime");
    // Pins the member order as well as the names: the iterator is moved one step on from the first
    // member.
    EXPECT_EQ((++written.Begin())->name, "needsAccountRefresh");
}

// Turns each notification into "kind:machineUser" text, so one vector comparison checks kind,
// account and order together.
class CountingVisitor : public ZT::UserNotificationVisitor {
  public:
    void visitLogin(const ZT::UserNotifications::Login& n) override { record("login", n); }
    void visitLogout(const ZT::UserNotifications::Logout& n) override { record("logout", n); }
    void visitRefreshed(const ZT::UserNotifications::Refreshed& n) override {
        record("refreshed", n);
    }
    // Has no lock: it is filled during delivery and must be read only after the wait for the
    // strand.
    std::vector<std::string> seen;

  private:
    void record(const char* kind, const ZT::UserNotification& n) {
        seen.push_back(std::string(kind) + ":" + n.account().machineUser);
    }
};

TEST_F(UserControllerTest, VisitorsHearEachNotificationInOrderOnTheNotificationStrand) {
    // The controller is given a bare pointer and this test never takes it back, so a local object
    // would leave it dangling.
    static CountingVisitor visitor;  // visitors live as long as the controller
    UserController& controller = UserController::getInstance();
    ZTL::UserAccount account;
    account.machineUser = "alice";
    controller.addVisitor(&visitor);
    controller.notifyService(RefPtr<ZT::UserNotification>(new ZT::UserNotifications::Login(account)));
    controller.notifyService(
        RefPtr<ZT::UserNotification>(new ZT::UserNotifications::Refreshed(account)));
    controller.notifyService(
        RefPtr<ZT::UserNotification>(new ZT::UserNotifications::Logout(account)));
    // notifyService does not wait for delivery. Without this the comparison could run before the
    // visitor has been called.
    ZT::test::WaitForStrand("kx.s.p", "kx.s.n");
    EXPECT_EQ(visitor.seen,
              (std::vector<std::string>{"login:alice", "refreshed:alice", "logout:alice"}));
}

}  // namespace
