/*
 * Checks how VeltroAccount finds a usable access token for a request, when it refreshes one, and
 * where the new tokens go. A valid cached token is sent at once; otherwise the account's tokens
 * are refreshed at the token endpoint and written to the cache and the database row. The tests
 * steer this through token lifetimes relative to kNow and through faults set on the identity
 * service, then compare request headers, endpoint hits, rows and cache entries. Row updates and
 * removals may follow the answer as database jobs, so many tests drain the database strand before
 * reading.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "messaging/HttpResponse.h"
#include "model/DateTime.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/UserController.h"
#include "service/accounts/VeltroAccount.h"
#include "service/database/Database.h"
#include "service/database/DbWriter.h"
#include "service/accounts/tests/AccountsFixture.h"
#include "testing/LogCapture.h"

using ZT::HttpResponse;
using ZT::TesselUserAccount;
using ZT::UserController;
using ZT::test::HttpTestResponse;
using ZT::test::AccountsTest;
using ZT::test::IdentityServiceStandIn;
using ZTL::OAuth2TokenCache;
using ZTL::VeltroAccount;

namespace {

using Endpoint = IdentityServiceStandIn::Endpoint;

class VeltroAccountTest : public AccountsTest {
  protected:
    // The base fixture is set up first because the users are added to it.
    void SetUp() override {
        AccountsTest::SetUp();
        addUser("u1");
        addUser("u2");
    }

    // Sends a protected request to the profile address, which makes the account obtain a token
    // first. Tests that expect a rejection call awaitFailure themselves instead.
    HttpResponse profile(const ZTL::UserAccount& account) {
        return await(VeltroAccount(account).protectedQuillonQuery(
            _identity.urlIdP() + "/graph/me()", "get"));
    }

    // Walks the whole request list and keeps the last match, so token requests in between are
    // ignored. The result is empty if no profile request was made.
    std::string bearerOfLastProfileRequest() {
        std::string bearer;
        for (const auto& request : _identity.requests()) {
            if (request.path == _identity.path(Endpoint::Profile)) {
                bearer = request.header("authorization");
            }
        }
        return bearer;
    }

    // Waits until the database strand has run what was queued before.
    void drainDatabase() {
        onDatabaseStrand([] {});
    }

    // Formats seconds in the way expiry and sync times are stored, so they can be compared as
    // text.
    static std::string iso(int64_t seconds) { return ZTL::DateTime(seconds).GetISO8601String(); }
};

TEST_F(VeltroAccountTest, AValidCachedTokenGoesOutAsBearerWithoutADatabaseRead) {
    // The account has no row: a database read would fail the request.
    TesselUserAccount account = identityAccount("alice", "u1");
    // Gives the account a row id with no row behind it.
    account.SetDatabaseID(99);
    ZT::OAuth2Credentials cached;
    cached.access_token = account.serverToken;
    cached.refresh_token = account.refreshToken;
    // 3600 s left is far beyond the 120 s margin, so the token counts as valid.
    cached.expiry = kNow + 3600;
    OAuth2TokenCache::getInstance().storeFor(account, cached);

    EXPECT_EQ(profile(account).statusCode, 200);
    EXPECT_EQ(bearerOfLastProfileRequest(), "Bearer " + account.serverToken);
    EXPECT_EQ(_identity.hits(Endpoint::Token), 0u);
}

TEST_F(VeltroAccountTest, ATokenNearItsExpiryIsRefreshedAndTheNewTokensReachRowAndCache) {
    // The third argument is the token's remaining lifetime: 60 s is still in the future but inside
    // the 120 s margin, so a refresh is due.
    const TesselUserAccount stored = insertRow(identityAccount("alice", "u1", 60));
    EXPECT_EQ(profile(stored).statusCode, 200);
    ASSERT_EQ(_identity.refreshTokensUsed(), std::vector<std::string>{stored.refreshToken});
    // The request is answered without waiting for the row update, so reading the row earlier could
    // show the old tokens.
    drainDatabase();

    ZTL::UserAccount row;
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_NE(row.serverToken, stored.serverToken);
    EXPECT_NE(row.refreshToken, stored.refreshToken);
    EXPECT_EQ(row.serverTokenExpiration, iso(kNow + 3600));
    // The token sent, the token in the row and the token in the cache must be the same new one.
    EXPECT_EQ(bearerOfLastProfileRequest(), "Bearer " + row.serverToken);
    ZT::OAuth2Credentials cached;
    ASSERT_TRUE(OAuth2TokenCache::getInstance().findFor(row, cached));
    EXPECT_EQ(cached.access_token, row.serverToken);
    EXPECT_EQ(cached.refresh_token, row.refreshToken);

    // The next request uses the refreshed token from the cache.
    EXPECT_EQ(profile(stored).statusCode, 200);
    EXPECT_EQ(_identity.hits(Endpoint::Token), 1u);
}

// Both fields are optional in an OAuth2 refresh answer, so leaving one out must neither sign the
// user out nor leave the row with an empty value.
TEST_F(VeltroAccountTest, ARefreshAnswerMayLeaveOutTheRefreshTokenOrItsLifetime) {
    struct Case {
        const char* name;
        bool omitRefreshToken;
        // Without a value the service leaves expires_in out of its answer.
        std::optional<int64_t> lifetime;
        int64_t expiry;
    } cases[] = {
        {"no refresh_token: the held one stays", true, 3600, kNow + 3600},
        {"no expires_in: the default lifetime", false, std::nullopt,
         kNow + ZT::OAuth2Credentials::kDefaultLifetimeSeconds},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string machineUser = "user" + std::to_string(index++);
        _identity.setOmitRefreshToken(c.omitRefreshToken);
        _identity.setTokenLifetime(c.lifetime);
        // Minus 10 s means already expired, so the request cannot avoid the refresh.
        const TesselUserAccount stored = insertRow(identityAccount(machineUser, "u1", -10));
        EXPECT_EQ(profile(stored).statusCode, 200) << c.name;
        drainDatabase();
        ZTL::UserAccount row;
        // A missing row would mean that the incomplete answer was treated as a refusal and the
        // account removed.
        ASSERT_TRUE(readRow(machineUser, row)) << c.name << ": signed out";
        EXPECT_NE(row.serverToken, stored.serverToken) << c.name;
        if (c.omitRefreshToken) {
            EXPECT_EQ(row.refreshToken, stored.refreshToken) << c.name;
        }
        EXPECT_EQ(row.serverTokenExpiration, iso(c.expiry)) << c.name;
    }
}

// A refused refresh token can never work again, so the account is removed and the user has to sign
// in anew. Compare the next test, where the failure may pass.
TEST_F(VeltroAccountTest, ARefusedRefreshTokenSignsTheUserOut) {
    const TesselUserAccount stored = insertRow(identityAccount("alice", "u1", -10));
    _identity.revokeRefreshToken(stored.refreshToken);
    ZT::test::LogCapture log("qvsub");
    const ZT::PromiseError error = awaitFailure(VeltroAccount(stored).protectedQuillonQuery(
        _identity.urlIdP() + "/graph/me()", "get"));
    EXPECT_EQ(error.key, "oauth2.400.invalid-refresh-token");
    // The token endpoint's HTTP status is passed on as the error code.
    EXPECT_EQ(error.code, 400);
    drainDatabase();
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_TRUE(log.contains("The access/refresh token is no longer valid"));
    // The log must report the refusal without revealing the token itself.
    EXPECT_FALSE(log.contains(stored.refreshToken));
    ZT::OAuth2Credentials cached;
    // The cache entry has to go with the row, or a lookup by name would still offer the dead
    // tokens.
    EXPECT_FALSE(OAuth2TokenCache::getInstance().find("alice", cached));
}

// Without invalid_grant a failed refresh says nothing about the token, so a busy or slow server
// must not sign the user out. Status 400 alone is not enough to remove the account.
TEST_F(VeltroAccountTest, OtherRefreshFailuresKeepTheAccount) {
    const TesselUserAccount stored = insertRow(identityAccount("alice", "u1", -10));
    struct Case {
        const char* name;
        HttpTestResponse reply;
        const char* logged;
    } cases[] = {
        {"400 without invalid_grant", HttpTestResponse::Text(400, R"({"error": "other"})"),
         "Error code: 400"},
        {"503", HttpTestResponse::Text(503, "busy"), "Error body: busy"},
        {"408", HttpTestResponse::Text(408, ""), nullptr},
    };
    // One stored account serves all three cases because each failure has to leave its row in
    // place.
    for (const Case& c : cases) {
        _identity.setFault(Endpoint::Token, c.reply);
        ZT::test::LogCapture log("qvsub");
        awaitFailure(VeltroAccount(stored).protectedQuillonQuery(
            _identity.urlIdP() + "/graph/me()", "get"));
        drainDatabase();
        EXPECT_EQ(accountRows(), 1u) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
    }
}

TEST_F(VeltroAccountTest, ARowWithAnEmptyExpiryIsRemovedAndTheRequestFails) {
    TesselUserAccount corrupt = identityAccount("alice", "u1");
    // Without an expiry nothing tells whether the token is still good, and the row is treated as
    // corrupt.
    corrupt.serverTokenExpiration.clear();
    corrupt = insertRow(corrupt);
    ZT::test::LogCapture log("qvsub");
    const ZT::PromiseError error = awaitFailure(VeltroAccount(corrupt).protectedQuillonQuery(
        _identity.urlIdP() + "/graph/me()", "get"));
    EXPECT_EQ(error.message, "no credentials to refresh");
    EXPECT_EQ(error.context, "no credentials");
    EXPECT_EQ(accountRows(), 0u);
    EXPECT_TRUE(log.contains("Corrupted Tokens in database, remove user ' alice'"));
    // The row is rejected before any network use: neither the token endpoint nor the profile is
    // asked.
    EXPECT_EQ(_identity.requests().size(), 0u);
}

// A refresh can finish after its account has been replaced. Writing by machine user alone would
// put u1's tokens into u2's row, so the late result has to be rejected.
TEST_F(VeltroAccountTest, RefreshedTokensOfAReplacedAccountLeaveTheNewRowUntouched) {
    const TesselUserAccount old = insertRow(identityAccount("alice", "u1"));
    // The machine user signs out and in again before the refresh is stored.
    onDatabaseStrand([&] {
        ASSERT_TRUE(ZTL::DbWriter::Delete(old, ZTL::Database::GetSharedInstance()));
    });
    const TesselUserAccount replacement = insertRow(identityAccount("alice", "u2"));
    ZT::OAuth2Credentials refreshed;
    refreshed.access_token = "late-access";
    refreshed.refresh_token = "late-refresh";
    refreshed.expiry = kNow + 3600;
    // Puts the late tokens in the cache as well, as they would be after a refresh, so the test can
    // show that they are dropped there too.
    OAuth2TokenCache::getInstance().storeFor(old, refreshed);

    ZT::test::LogCapture log("qvsub");
    awaitFailure(VeltroAccount(old).storeUpdatedCredentialsForAccount(refreshed));
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_EQ(row.GetDatabaseID(), replacement.GetDatabaseID());
    // The new row must keep both of its own tokens, since a mix of old and new would break its
    // next refresh.
    EXPECT_EQ(row.serverToken, replacement.serverToken);
    EXPECT_EQ(row.refreshToken, replacement.refreshToken);
    EXPECT_TRUE(log.contains("Dropping refreshed tokens of 'alice'"));
    ZT::OAuth2Credentials cached;
    EXPECT_FALSE(OAuth2TokenCache::getInstance().find("alice", cached));
}

// Here the sign-in has no row of its own yet, so refreshed tokens have nowhere to go but the
// cache. The later store must take them from there rather than from the sign-in object.
TEST_F(VeltroAccountTest, ARefreshDuringTheFirstSignInReachesTheRowWhenItIsWritten) {
    // With rotation a used refresh token is replaced, so storing the one from the sign-in would
    // leave the row with a token that is already spent.
    _identity.setRotateRefreshTokens(true);
    // An earlier account of the machine user must not lend its tokens to the sign-in.
    const TesselUserAccount earlier = insertRow(identityAccount("alice", "u2"));
    ZT::OAuth2Credentials earlierTokens;
    earlierTokens.access_token = earlier.serverToken;
    earlierTokens.refresh_token = earlier.refreshToken;
    // Valid for another hour and cached under the same machine user, so a lookup that compared
    // names alone would use it.
    earlierTokens.expiry = kNow + 3600;
    OAuth2TokenCache::getInstance().storeFor(earlier, earlierTokens);

    TesselUserAccount signIn = identityAccount("alice", "u1", 0);  // handed over expired
    EXPECT_EQ(profile(signIn).statusCode, 200);
    // The refresh used u1's own token, not the cached one of the earlier account.
    EXPECT_EQ(_identity.refreshTokensUsed(), std::vector<std::string>{signIn.refreshToken});
    drainDatabase();
    ZTL::UserAccount row;
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_EQ(row.serverToken, earlier.serverToken) << "the earlier account's row was written";

    TesselUserAccount written;
    onDatabaseStrand(
        [&] { written = UserController::getInstance().storeAccountInDatabase(signIn); });
    // The store updates the earlier account's row, so its id stays while its tokens become those
    // of the new sign-in.
    ASSERT_TRUE(readRow("alice", row));
    EXPECT_EQ(row.GetDatabaseID(), earlier.GetDatabaseID());
    EXPECT_NE(row.refreshToken, signIn.refreshToken) << "the rotated-away refresh token was stored";
    EXPECT_EQ(row.serverToken, written.serverToken);
    EXPECT_EQ(bearerOfLastProfileRequest(), "Bearer " + row.serverToken);
    // The stored account goes on with the refreshed tokens, from the cache.
    EXPECT_EQ(profile(written).statusCode, 200);
    // Still one refresh in total: neither the store nor the second request needed another.
    EXPECT_EQ(_identity.hits(Endpoint::Token), 1u);
}

// A request may run without a strand when the cache alone can supply its token. Otherwise it goes
// to the query strand.
TEST_F(VeltroAccountTest, OnlyTokensWithMoreThan120SecondsLeftRunWithoutAStrand) {
    struct Case {
        const char* name;
        const char* machineUser;
        std::optional<int64_t> cachedFor;
        const char* strand;
    } cases[] = {
        {"121 s", "alice", 121, ZT::kNoStrandName},
        {"120 s", "bob", 120, VeltroAccount::kQueryStrand},
        {"nothing cached", "carol", std::nullopt, VeltroAccount::kQueryStrand},
        {"empty machine user", "", 3600, VeltroAccount::kQueryStrand},
    };
    int64_t id = 1;
    for (const Case& c : cases) {
        // Has neither tokens nor a row, so the outcome depends on the cache entry alone.
        ZTL::UserAccount account;
        account.machineUser = c.machineUser;
        account.SetDatabaseID(id++);
        if (c.cachedFor) {
            ZT::OAuth2Credentials tokens;
            tokens.access_token = "a";
            tokens.expiry = kNow + *c.cachedFor;
            OAuth2TokenCache::getInstance().storeFor(account, tokens);
        }
        EXPECT_EQ(VeltroAccount(account).queryStrand(), c.strand) << c.name;
    }
}

// Callers tell failures apart by key and code, so each kind of answer has a fixed pair.
TEST_F(VeltroAccountTest, RefreshWritesTheProfileAndClassifiesEachFailure) {
    const TesselUserAccount stored = insertRow(identityAccount("alice", "u1"));
    const ZTL::UserAccount refreshed = await(VeltroAccount(stored).refresh());
    EXPECT_EQ(refreshed.email, "u1@example.invalid");
    EXPECT_EQ(refreshed.fullname, "First-u1 Last-u1");
    EXPECT_EQ(refreshed.cid, "u1");
    EXPECT_EQ(refreshed.lastServerSync, iso(kNow));
    // A profile refresh must not disturb the tokens while they are still valid.
    EXPECT_EQ(refreshed.serverToken, stored.serverToken);

    struct Case {
        const char* name;
        HttpTestResponse reply;
        const char* key;
        int32_t code;
    } cases[] = {
        {"401", HttpTestResponse::Text(401, ""), VeltroAccount::kExpiredCredentialsKey, 401},
        {"403", HttpTestResponse::Text(403, ""), VeltroAccount::kExpiredCredentialsKey, 403},
        {"408", HttpTestResponse::Text(408, ""), VeltroAccount::kQueryForUserKey, 5},
        {"unreadable", HttpTestResponse::Text(200, "<html>"), VeltroAccount::kQueryForUserKey, 4},
        {"500", HttpTestResponse::Text(500, "oops"), VeltroAccount::kQueryForUserKey, 2},
    };
    for (const Case& c : cases) {
        _identity.setFault(Endpoint::Profile, c.reply);
        const ZT::PromiseError error = awaitFailure(VeltroAccount(stored).refresh());
        EXPECT_EQ(error.key, c.key) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
    }
    // With the connection dropped there is no status to classify, and the result is the same code
    // 2 as for a server error.
    HttpTestResponse dropped;
    dropped.dropConnection = true;
    _identity.setFault(Endpoint::Profile, dropped);
    EXPECT_EQ(awaitFailure(VeltroAccount(stored).refresh()).code, 2);
}

}  // namespace
