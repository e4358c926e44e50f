/*
 * Checks the verdict on whether a release should be installed for a machine user, which depends on
 * the release's paid-upgrade criteria and on whether an account is found for that user. A test
 * scripts the answer of a fake package service, asks through judge, and waits for the promise;
 * verdictJson and failure turn the outcome into JSON text or an error message to compare. Accounts
 * come from rows in the test database or, in the last test, from a look-up registered in the
 * interface store. The database strand must exist before a verdict is asked for, because the work
 * runs there.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "foundation/InterfaceStore.h"
#include "foundation/json/Writer.h"
#include "model/UserAccount.h"
#include "service/catalogue/ReleasesController.h"
#include "service/host/MachineUserAccounts.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/PromiseWait.h"
#include "testing/TestDatabase.h"

namespace {

using ZT::ProductInstallationViability;
using ZT::ReleasesController;
using ZT::test::FakeRelease;

// An empty paidUpgradeCriteria leaves the controller's default in force, which is not the same as
// "*": the first holds version 25.1 back from a user without an account, the second lets it
// through.
FakeRelease release(const std::string& version, const std::string& uuid,
                    const std::string& paidUpgradeCriteria = "",
                    const std::string& platform = "linux") {
    FakeRelease r;
    r.name = "net.veltro.halcyon";
    r.version = version;
    r.uuid = uuid;
    r.platform = platform;
    r.releaseType = "release";
    r.paidUpgradeCriteria = paidUpgradeCriteria;
    return r;
}

// Verdicts are worked out on the database strand, over the test's database.
class InstallationViabilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database.useDatabaseStrand();
        service.start();
    }
    void TearDown() override { service.stop(); }

    RefPtr<ZT::Promise<ProductInstallationViability>> judge(const std::string& uuid,
                                                             const std::string& user = "ada") {
        return controller.determineInstallationViability("net.veltro.halcyon", uuid, user);
    }
    std::string verdictJson(const std::string& uuid, const std::string& user = "ada") {
        auto promise = judge(uuid, user);
        ZT::test::WaitForPromise(promise, "the viability verdict");
        EXPECT_TRUE(promise->resolved()) << promise->error().message;
        // The result is read only from a resolved promise. After a rejection the check above has
        // already reported the error, and the empty string makes the caller's comparison fail as
        // well.
        return promise->resolved() ? promise->getResult().toJson() : std::string();
    }
    std::string failure(const std::string& uuid, const std::string& user = "ada") {
        auto promise = judge(uuid, user);
        ZT::test::WaitForPromise(promise, "the viability verdict");
        EXPECT_TRUE(promise->rejected());
        return promise->rejected() ? promise->error().message : std::string();
    }

    // Declared before the controller, which keeps a pointer to its db(). Members are destroyed in
    // reverse order, so the database outlives the controller.
    ZT::test::TestDatabase database;
    ZT::test::FakeEndpointConfig endpoint{"production"};
    ZT::test::FakePackageService service;
    ReleasesController controller{&database.db()};
};

// Builds the exact text, with tabs, line breaks and member order, so a change in how the verdict
// is written shows up here. The name and release type are fixed to the ones release() gives.
std::string expectedVerdict(bool shouldInstall, const std::string& uuid, const std::string& version,
                            bool hasUserLoggedIn, bool isPaidUpgrade) {
    auto text = [](bool b) { return b ? "true" : "false"; };
    return std::string("{\n\t\"shouldInstall\" : ") + text(shouldInstall) +
           ",\n\t\"product\" : {\n\t\t\"uuid\" : \"" + uuid + "\",\n\t\t\"version\" : \"" +
           version +
           "\",\n\t\t\"name\" : \"net.veltro.halcyon\",\n\t\t\"releaseType\" : \"release\"\n\t},"
           "\n\t\"reasoning\" : {\n\t\t\"hasUserLoggedIn\" : " +
           text(hasUserLoggedIn) + ",\n\t\t\"isPaidUpgrade\" : " + text(isPaidUpgrade) + "\n\t}\n}";
}

TEST_F(InstallationViabilityTest, PaidUpgradesWaitForASignedInAccount) {
    service.answerReleases({release("25.1", "u-free", "*"), release("25.1", "u-paid"),
                            release("26.0", "u-explicit", "<26.0")});
    // Without an account the "*" release may be installed and the other two are held back as paid
    // upgrades. With an account the same three may be installed and isPaidUpgrade turns false, so
    // that flag depends on the user as well as on the release.
    struct Case {
        const char* uuid;
        const char* version;
        bool withAccount;
        bool shouldInstall;
        bool isPaidUpgrade;
    } cases[] = {
        {"u-free", "25.1", false, true, false},
        {"u-paid", "25.1", false, false, true},  // default criteria: below 25.0
        {"u-explicit", "26.0", false, false, true},
        {"u-free", "25.1", true, true, false},
        {"u-paid", "25.1", true, true, false},
        {"u-explicit", "26.0", true, true, false},
    };
    // Only "grace" gets a row, so the user name alone decides which branch a case takes, and both
    // kinds can run on one database.
    database.addAccount("grace", "grace@example.test", "cid-grace");
    for (const Case& c : cases) {
        const std::string user = c.withAccount ? "grace" : "ada";
        EXPECT_EQ(verdictJson(c.uuid, user),
                  expectedVerdict(c.shouldInstall, c.uuid, c.version, c.withAccount,
                                  c.isPaidUpgrade))
            << c.uuid << " " << user;
    }
    // The query asks for this system's releases of the product.
    EXPECT_EQ(service.lastQuery().params.at("platform"), "linux");
}

TEST_F(InstallationViabilityTest, EmptyUuidJudgesTheNewestReleaseOfThisSystem) {
    // Version 27.0 is the highest but belongs to another platform, so it is passed over. Two
    // releases share 26.0, and the one listed first, "u-new", wins.
    service.answerReleases({release("25.1", "u-old", "*"), release("27.0", "u-win", "*", "windows"),
                            release("26.0", "u-new", "*"), release("26.0", "u-new-2", "*")});
    EXPECT_EQ(verdictJson(""), expectedVerdict(true, "u-new", "26.0", false, false));
}

TEST_F(InstallationViabilityTest, UnknownReleaseRejects) {
    service.answerReleases({release("25.1", "u-1", "*"), release("27.0", "u-win", "*", "windows")});
    EXPECT_EQ(failure("u-2"), "couldn't find package matching given UUID");
    // The UUID is compared with regard to case, so "U-1" does not match "u-1".
    EXPECT_EQ(failure("U-1"), "couldn't find package matching given UUID");
    // This release is in the answer, but for another platform, and so counts as unknown.
    EXPECT_EQ(failure("u-win"), "couldn't find package matching given UUID");
    service.answerReleases({});
    // An empty UUID asks for the newest release; with none to choose from, it ends in the same
    // error as an unknown UUID.
    EXPECT_EQ(failure(""), "couldn't find package matching given UUID");
}

TEST_F(InstallationViabilityTest, QueryFailuresArePassedOn) {
    // The error is read without waiting, because a missing identifier rejects the promise before
    // it is returned.
    EXPECT_EQ(controller.determineInstallationViability("", "u-1", "ada")->error().message,
              "missing product identifier");
    service.answer(200, "{}");
    EXPECT_EQ(failure("u-1"), "Error parsing manifest payload");
}

TEST_F(InstallationViabilityTest, TwoAccountRowsRejectWithTheLookupsError) {
    service.answerReleases({release("25.1", "u-paid")});
    // Two rows for one machine user are an error; neither is picked in place of the other.
    database.addAccount("ada", "ada@example.test", "cid-1");
    database.addAccount("ada", "ada@other.test", "cid-2");
    EXPECT_EQ(failure("u-paid"), "More than one user account.");
}

// Stands in for the accounts subsystem's look-up.
class ScriptedAccounts : public ZT::MachineUserAccounts {
  public:
    bool findAccountForMachineUser(const std::string& machineUser,
                                   ZTL::UserAccount& account) override {
        if (machineUser == "broken") {
            throw std::runtime_error("More than one user account.");
        }
        if (machineUser == "odd") {
            // An int is not a std::exception and carries no message. The promise must still
            // settle, with the fixed text expected in the test below.
            throw 42;
        }
        // The account is filled in even when the answer is false, so a caller has to go by the
        // return value.
        account.machineUser = machineUser;
        return machineUser == "signed-in";
    }
};

TEST_F(InstallationViabilityTest, RegisteredAccountLookupIsAskedAndItsFailuresSettle) {
    ZT::RegisterInterfaceLazy<ZT::MachineUserAccounts, ScriptedAccounts>(
        [] { return new ScriptedAccounts; });
    service.answerReleases({release("25.1", "u-paid")});
    EXPECT_EQ(verdictJson("u-paid", "signed-in"),
              expectedVerdict(true, "u-paid", "25.1", true, false));
    EXPECT_EQ(verdictJson("u-paid", "ada"), expectedVerdict(false, "u-paid", "25.1", false, true));
    EXPECT_EQ(failure("u-paid", "broken"), "More than one user account.");
    EXPECT_EQ(failure("u-paid", "odd"), "the account look-up failed");
    // Taken out again so that later tests in the same process do not get this scripted look-up.
    ZT::GetInterfaceStore().unregisterInterface(ZT::InterfaceIdOf<ZT::MachineUserAccounts>());
}

}  // namespace
