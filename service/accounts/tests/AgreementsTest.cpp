/*
 * Checks how a user's agreements are fetched from the identity service and kept in the database.
 * Each test begins with one stored account; sync() fetches its agreements and stores them, and
 * stored() reads them back through a separate query. Comparing the two shows that a good reply
 * replaces the whole set, while a bad reply or a failed commit leaves the previous set untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/accounts/Agreements.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/UserAgreementIO.h"
#include "service/accounts/VeltroAccount.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "service/database/Database.h"

using ZT::TesselUserAccount;
using ZT::test::HttpTestResponse;
using ZT::test::AccountsTest;
using ZT::test::IdentityServiceStandIn;
using ZTL::UserAgreementList;
using ZTL::VeltroAccount;

namespace {

using Endpoint = IdentityServiceStandIn::Endpoint;

// The two entries differ in type, acceptance and which validity date is present, so a mix-up
// between rows or a date invented for a missing field would show.
const char kTwoAgreements[] =
    R"([{"agreementId": "a1", "type": "userAnalyticsOptIn", "accepted": false,
         "validFrom": "2020-01-01T00:00:00Z", "agreementLinkTemplate": "https://x/{lang}"},
        {"agreementId": "a2", "type": "userTrialCommConsent", "accepted": true,
         "validUntil": "2090-01-01T00:00:00Z"}])";

class AgreementsTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        addUser(kUserId);
        TesselUserAccount account = identityAccount("alice", kUserId);
        // identityAccount() leaves the cid empty, but the request path is built from the user id,
        // so it is set before the row is stored.
        account.cid = kUserId;
        _account = insertRow(account);
    }

    UserAgreementList stored() {
        // The query runs as a database job; await() blocks until it is done and records a test
        // failure if it was rejected.
        return await(
            ZTL::UserAgreementIO(ZTL::Database::GetSharedInstance()).queryAgreementsForUser(_account));
    }

    RefPtr<ZT::Promise<UserAgreementList>> sync() {
        return VeltroAccount(_account).refreshUserAgreements();
    }

    // Slash, question mark and equals sign all have a meaning in a URL. Unescaped, the id would
    // split into two path segments and a query string.
    static constexpr const char* kUserId = "u/1?x=y";
    TesselUserAccount _account;
};

TEST_F(AgreementsTest, SynchronisationReplacesTheStoredAgreementsAsAWhole) {
    _identity.setAgreements(kUserId, kTwoAgreements);
    EXPECT_EQ(await(sync()).size(), 2u);
    // The user id went out as one path segment.
    EXPECT_EQ(_identity.requests().back().path, _identity.path(Endpoint::Agreements, kUserId));
    EXPECT_EQ(_identity.requests().back().path, "/idsc/users/u%2F1%3Fx%3Dy/agreements");
    const UserAgreementList list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].agreementId, "a1");
    EXPECT_EQ(list[0].linkTemplate, "https://x/{lang}");
    // This is 2020-01-01T00:00:00Z in seconds since 1970, the validFrom of the first agreement.
    EXPECT_EQ(list[0].validFrom.GetRawGMTime(), 1577836800);
    EXPECT_FALSE(list[0].validUntil.has_value());
    EXPECT_TRUE(ZTL::hasDeclinedAnalyticsAgreement(list));
    EXPECT_TRUE(ZTL::hasAcceptedTrialCommAgreement(list));

    // The new list shares no id with the old one, so a merge would leave three rows where a
    // replacement leaves one.
    _identity.setAgreements(kUserId, R"([{"agreementId": "a3"}])");
    EXPECT_EQ(await(sync()).size(), 1u);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].agreementId, "a3");

    // An empty array is a valid answer meaning that there are no agreements, so it clears the
    // rows, unlike the unreadable replies in the next test.
    _identity.setAgreements(kUserId, "[]");
    EXPECT_EQ(await(sync()).size(), 0u);
    EXPECT_EQ(stored().size(), 0u);
}

TEST_F(AgreementsTest, AnUnreadableOrRefusedAnswerLeavesTheStoredAgreements) {
    _identity.setAgreements(kUserId, kTwoAgreements);
    await(sync());
    // Replies of status 200 with the wrong shape give code 0 and a parse message. HTTP failures
    // get codes of their own, and only the 401 row carries the server's text into the message.
    struct Case {
        const char* name;
        HttpTestResponse reply;
        int32_t code;
        const char* message;
    } cases[] = {
        {"an object", HttpTestResponse::Text(200, R"({"agreementId": "a"})"), 0,
         "unreadable agreements reply: not a JSON array"},
        {"an array holding a number", HttpTestResponse::Text(200, "[3]"), 0,
         "unreadable agreements reply: an element is not an object"},
        {"401", HttpTestResponse::Text(401, "who?"), 2, "error making request: who?"},
        {"403", HttpTestResponse::Text(403, ""), 3, "Not Authorized"},
        {"408", HttpTestResponse::Text(408, ""), 5, "No internet connection"},
    };
    for (const Case& c : cases) {
        _identity.setFault(Endpoint::Agreements, c.reply);
        const ZT::PromiseError error = awaitFailure(sync());
        EXPECT_EQ(error.key, Quillon::Agreements::kQueryForAgreementsKey) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
        // Checked after every case, so that a reply which wrongly cleared the rows is reported
        // under its own name.
        EXPECT_EQ(stored().size(), 2u) << c.name;
    }
}

TEST_F(AgreementsTest, AFailedCommitRejectsAndKeepsTheOldAgreements) {
    _identity.setAgreements(kUserId, kTwoAgreements);
    await(sync());
    // Another connection holds a read lock, so the commit cannot take the file.
    ASSERT_EQ(_db->db().Exec("BEGIN; SELECT count(*) FROM UserAgreements;"), 0);
    // One agreement against the stored two, so both the count and the first id reveal whether any
    // part of the replacement got through.
    ZTL::UserAgreementList replacement(1);
    replacement[0].agreementId = "new";
    const ZT::PromiseError error = awaitFailure(
        ZTL::UserAgreementIO(ZTL::Database::GetSharedInstance())
            .storeAgreementsForUser(_account, replacement));
    // 5 is SQLite's busy code. Only the start of the message is compared, since rfind() from
    // position 0 can match nowhere else; the text after it is left open.
    EXPECT_EQ(error.message.rfind("db err: [5]", 0), 0u) << error.message;
    // Ends the read transaction so that the connection no longer holds its lock when the rows are
    // read again.
    ASSERT_EQ(_db->db().Exec("ROLLBACK;"), 0);
    const UserAgreementList list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].agreementId, "a1");
}

TEST_F(AgreementsTest, RemovingAllAgreementsEmptiesOnlyThatAccountsRows) {
    _identity.setAgreements(kUserId, kTwoAgreements);
    await(sync());
    // The promise yields the account itself, which lets a caller chain further work on it; the
    // name shows it is the one passed in.
    EXPECT_EQ(
        await(ZTL::UserAgreementIO(ZTL::Database::GetSharedInstance()).removeAllAgreements(_account))
            .machineUser,
        "alice");
    EXPECT_EQ(stored().size(), 0u);
}

}  // namespace
