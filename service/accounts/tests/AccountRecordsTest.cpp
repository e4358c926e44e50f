/*
 * Pins down how account data is read and written: the JSON of accounts, errors and agreements,
 * agreement rows from a query result, the OAuth2 configuration, and the replies of the identity
 * service. Table-driven cases give each input beside its expected outcome and print the input or a
 * name on failure. The agreement tests run on a manual clock, because missing dates and validity
 * both depend on the current time. The token cache and the shared OAuth2 configuration are
 * process-wide, so what one test stores there is still present when the next one runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/TaskClock.h"
#include "model/DateTime.h"
#include "model/QVErrorResponse.h"
#include "model/QueryResults.h"
#include "model/TesselUserAccount.h"
#include "service/accounts/OAuth2TokenCache.h"
#include "service/accounts/QuillonUserInfo.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/UserController.h"
#include "service/accounts/UserException.h"
#include "service/accounts/VeltroAccount.h"
#include "service/host/EndpointConfig.h"
#include "testing/CompactJson.h"

using ZTL::DateTime;
using ZTL::UserAgreement;

namespace {

// 2023-11-14T22:13:20Z in whole seconds; the boundary cases step one second either side of it.
constexpr int64_t kNow = 1700000000;

// Holds the time at kNow, so that a date left at its default can be compared exactly and the
// one-second validity limits don't depend on how fast the test runs.
class ClockedTest : public ::testing::Test {
  protected:
    void SetUp() override { ZT::TaskClock::install(_clock); }
    // The installed clock is global, so it is taken out again; otherwise later tests in the
    // process would still see the fixed time.
    void TearDown() override { ZT::TaskClock::install(nullptr); }
    std::shared_ptr<ZT::ManualTaskClock> _clock = std::make_shared<ZT::ManualTaskClock>(kNow);
};

using ZT::test::CompactJson;

// Formats expected dates with DateTime itself, so comparisons made through it check the moment,
// not the text format. The literal dates in the JSON round trip check the format.
std::string iso(int64_t seconds) {
    return DateTime(seconds).GetISO8601String();
}

TEST(AccountRecordsTest, TesselUserAccountWritesEveryColumnInItsOrderAndReadsItBack) {
    ZT::TesselUserAccount account;
    account.machineUser = "alice";
    account.email = "a@example.invalid";
    account.tarnby.refreshToken = "legacy-refresh";
    // The first 79 characters end just after the colon of the third member name. The count
    // includes the e-mail address, so another address needs another length. The empty cid shows
    // that empty values are written too.
    EXPECT_EQ(CompactJson(account.toJson()).substr(0, 79),
              R"({"useracct_email":"a@example.invalid","useracct_cid":"","useracct_machineUSER":)");
    json::Object object;
    ASSERT_TRUE(account.populateJsonObject(object));
    // A column added to or dropped from the record changes this count.
    EXPECT_EQ(object.Size(), 20u);
    ZT::TesselUserAccount read;
    // Set beforehand to show that an empty string in the JSON overwrites the old value, whereas
    // the wrongly typed member further down leaves it alone.
    read.fullname = "kept";
    ASSERT_TRUE(read.initWithJson(account.toJson()));
    EXPECT_EQ(read.machineUser, "alice");
    EXPECT_EQ(read.tarnby.refreshToken, "legacy-refresh");
    EXPECT_EQ(read.fullname, "");  // present as "" in the JSON
    ZT::TesselUserAccount partial;
    partial.fullname = "kept";
    // A number where text is expected neither fails the read nor clears the field, and the members
    // that are absent don't fail it either.
    ASSERT_TRUE(partial.initWithJson(R"({"useracct_cid": "c", "useracct_fullname": 5})"));
    EXPECT_EQ(partial.cid, "c");
    EXPECT_EQ(partial.fullname, "kept");
}

TEST(AccountRecordsTest, ErrorRecordsWriteTheirMembersInOrder) {
    Plenora::QVErrorResponse defaults;
    EXPECT_EQ(CompactJson(defaults.toJson()),
              R"({"context":"","details":"","errorCode":0,"errorDomain":"General",)"
              R"("identifier":"","overview":"An error has occurred."})");
    Plenora::QVErrorResponse read;
    // The fraction is cut off, not rounded: 42.9 gives 42. The numeric overview is ignored and the
    // default text stays.
    ASSERT_TRUE(read.initWithJson(R"({"errorCode": 42.9, "identifier": "x", "overview": 3})"));
    EXPECT_EQ(read.errorCode, 42);
    EXPECT_EQ(read.identifier, "x");
    EXPECT_EQ(read.overview, "An error has occurred.");

    ZT::UserException error(ZT::UserException::kBadParamsKey, "bad");
    EXPECT_STREQ(error.what(), "bad");
    EXPECT_EQ(CompactJson(error.toJson()), R"({"key":"err.user.bad-params","msg":"bad","context":{}})");
}

TEST(AccountRecordsTest, OAuth2ConfigurationIsBuiltFromTheEndpointConfiguration) {
    const ZT::OAuth2config config = ZT::UserController::makeOAuth2Config();
    const Plenora::EndpointConfig endpoint;  // no server: the built-in values
    // The $ names are still in the URL at this point: the configuration holds a template, and the
    // client id, state, redirect address and scope are kept beside it as separate values.
    EXPECT_EQ(config.authorizeUrl,
              endpoint.urlIdP +
                  "/oauth2/authz/?response_type=code&client_id=$client_id&state=$state"
                  "&redirect_uri=$redirect_uri&scope=$scope");
    EXPECT_EQ(config.tokenUrl, endpoint.urlIdP + "/oauth2/access");
    EXPECT_EQ(config.identityApiUrl, endpoint.urlIdSc);
    EXPECT_EQ(config.clientId, endpoint.o2ClientId);
    EXPECT_EQ(config.clientSecret, endpoint.o2ClientSec);
    EXPECT_EQ(config.redirectUri, "qvapp://localhost/identity/v1/veltro");
    // The scopes are joined with plus signs, which is how a URL query writes spaces, so the text
    // is already in its encoded form.
    EXPECT_EQ(config.scope, "openid+profile+email+name+given_name");
    EXPECT_EQ(config.title, "Login");
    EXPECT_EQ(config.state.size(), 36u);
    // Each call makes a new state value. OAuth2 sends the state back with the redirect, which lets
    // an answer be matched to the sign-in that asked for it; a constant could not do that.
    EXPECT_NE(config.state, ZT::UserController::makeOAuth2Config().state);
}

TEST(AccountRecordsTest, AnAccountNeedsATokenUrl) {
    // A default configuration has no token URL. It replaces the process-wide one and stays in
    // place after this test, so a test that builds a VeltroAccount has to set its own
    // configuration first.
    ZTL::VeltroAccount::setSharedOAuth2Config(ZT::OAuth2config());
    try {
        ZTL::VeltroAccount account{ZTL::UserAccount()};
        FAIL() << "built without a token URL";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "missing oauth2 info");
    }
}

TEST(AccountRecordsTest, InvalidGrantIsA400WhoseErrorTextNamesIt) {
    // The rejected rows show that the right body under 401 is not enough, nor is the bare words as
    // plain text, a numeric error, or an array holding the text. The second accepted row shows
    // that the code may stand inside a longer message.
    struct Case {
        int64_t status;
        const char* body;
        bool invalid;
    } cases[] = {
        {400, R"({"error": "invalid_grant"})", true},
        {400, R"({"error": "x invalid_grant: expired"})", true},
        {401, R"({"error": "invalid_grant"})", false},
        {400, "invalid_grant", false},
        {400, R"({"error": 5})", false},
        {400, R"({"error": "invalid_request"})", false},
        {400, R"(["invalid_grant"])", false},
        {400, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZTL::VeltroAccount::isInvalidGrantError(c.status, c.body), c.invalid)
            << c.status << " " << c.body;
    }
}

TEST(AccountRecordsTest, ProfileReplyIsAnArrayWhoseFirstElementIsTheProfile) {
    // An empty array is a valid reply without a profile and is told apart from an unreadable one.
    // A bare object, a first element that is no object, and text after the array are unreadable. A
    // numeric id still counts as a profile, and elements after the first are ignored.
    struct Case {
        const char* body;
        ZT::QuillonUserInfo::Reply reply;
        const char* fullName;
    } cases[] = {
        {R"([{"Profile_id": "p", "Person_firstName": "A", "Person_lastName": "B",
              "EmailAddress_value": "e"}, {}])",
         ZT::QuillonUserInfo::Reply::Profile, "A B"},
        {R"([{"Profile_id": 5}])", ZT::QuillonUserInfo::Reply::Profile, " "},
        {"[]", ZT::QuillonUserInfo::Reply::Empty, " "},
        {R"({"Profile_id": "p"})", ZT::QuillonUserInfo::Reply::Unreadable, " "},
        {R"([1])", ZT::QuillonUserInfo::Reply::Unreadable, " "},
        {R"([{}] x)", ZT::QuillonUserInfo::Reply::Unreadable, " "},
        {"", ZT::QuillonUserInfo::Reply::Unreadable, " "},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, since names left from the first row would hide a reply
        // that filled in nothing. With both names empty, fullName still gives the joining space.
        ZT::QuillonUserInfo info;
        EXPECT_EQ(ZT::QuillonUserInfo::readReply(c.body, info), c.reply) << c.body;
        EXPECT_EQ(info.fullName(), c.fullName) << c.body;
    }
}

using AgreementTest = ClockedTest;

TEST_F(AgreementTest, JsonRoundTripKeepsEveryFieldAndLeavesBadMembersAtTheirDefaults) {
    UserAgreement agreement;
    ASSERT_TRUE(agreement.initWithJson(
        R"({"agreementId": "a1", "accepted": true, "respondedAt": "2023-05-01T10:00:00.000Z",
            "required": true, "type": "userAnalyticsOptIn", "validFrom": "not a date",
            "validUntil": "2030-01-01T00:00:00Z", "agreementLinkTemplate": "https://x/{lang}?a=b"})"));
    EXPECT_EQ(agreement.agreementId, "a1");
    EXPECT_TRUE(agreement.accepted);
    EXPECT_TRUE(agreement.required);
    // The Z suffix is honoured: 10:00 UTC on 1 May 2023 is 1682935200 whatever the machine's time
    // zone.
    EXPECT_EQ(agreement.respondedAt.GetRawGMTime(), 1682935200);
    EXPECT_EQ(agreement.validFrom.GetRawGMTime(), kNow);  // the invalid date is ignored
    ASSERT_TRUE(agreement.validUntil.has_value());
    EXPECT_EQ(agreement.linkTemplate, "https://x/{lang}?a=b");
    // Writing normalises the input: the end date given without milliseconds gains .000, and the
    // unreadable start is written as the clock's time that replaced it.
    EXPECT_EQ(CompactJson(agreement.toJson()),
              R"({"agreementId":"a1","accepted":true,"respondedAt":"2023-05-01T10:00:00.000Z",)"
              R"("required":true,"type":"userAnalyticsOptIn","validFrom":")" +
                  iso(kNow) +
                  R"(","validUntil":"2030-01-01T00:00:00.000Z",)"
                  R"("agreementLinkTemplate":"https://x/{lang}?a=b"})");
    UserAgreement open;
    // An agreement without an end leaves the member out altogether instead of writing null or an
    // empty text.
    EXPECT_EQ(open.toJson().find("validUntil"), std::string::npos);
}

TEST_F(AgreementTest, ListsAreArraysOfObjectsOrNothing) {
    // One bad element spoils the whole list: the good object before the 3 is dropped as well.
    // parseList returns an empty list both for that and for [], so a caller that must tell them
    // apart needs readList, which throws.
    struct Case {
        const char* text;
        size_t size;
        bool readable;
    } cases[] = {
        {"[]", 0, true},
        {R"([{"agreementId": "a"}, {"agreementId": "b"}])", 2, true},
        {R"({"agreementId": "a"})", 0, false},
        {R"([{"agreementId": "a"}, 3])", 0, false},
        {"not json", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserAgreement::parseList(c.text).size(), c.size) << c.text;
        bool threw = false;
        try {
            UserAgreement::readList(c.text);
        } catch (const std::runtime_error& error) {
            threw = true;
            EXPECT_NE(std::string(error.what()).find("unreadable agreements reply"),
                      std::string::npos);
        }
        EXPECT_EQ(threw, !c.readable) << c.text;
    }
}

// An until of 0 leaves the end unset, while a negative one is passed on as a real value, which the
// epoch case relies on.
UserAgreement agreement(const char* type, bool accepted, int64_t from, int64_t until = 0) {
    UserAgreement a;
    a.agreementType = type;
    a.accepted = accepted;
    a.validFrom = DateTime(from);
    if (until != 0) {
        a.validUntil = DateTime(until);
    }
    return a;
}

TEST_F(AgreementTest, ValidityRunsFromValidFromToValidUntilToTheSecond) {
    // The start second is included and the end second is not: from kNow is valid, until kNow is
    // not. An end of -5 is set but counts as no end, so that agreement remains valid.
    struct Case {
        const char* name;
        UserAgreement a;
        bool valid;
    } cases[] = {
        {"open-ended", agreement("t", true, kNow - 10), true},
        {"starts now", agreement("t", true, kNow), true},
        {"starts in a second", agreement("t", true, kNow + 1), false},
        {"ends in a second", agreement("t", true, kNow - 10, kNow + 1), true},
        {"ends now", agreement("t", true, kNow - 10, kNow), false},
        {"ends at the epoch: no end", agreement("t", true, kNow - 10, -5), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.isCurrentlyValid(), c.valid) << c.name;
    }
}

TEST_F(AgreementTest, PredicatesLookForACurrentlyValidAgreementOfTheirExactType) {
    const char* optIn = UserAgreement::kAnalyticsOptInType;
    const char* trial = UserAgreement::kTrialCommConsentType;
    // The accepted-then-declined row shows that the search goes past an accepted entry of the same
    // type. Without a matching agreement both answers are false, so a missing answer is neither a
    // refusal nor a consent.
    struct Case {
        const char* name;
        ZTL::UserAgreementList list;
        bool declinedAnalytics;
        bool acceptedTrial;
    } cases[] = {
        {"empty", {}, false, false},
        {"declined opt-in", {agreement(optIn, false, kNow - 1)}, true, false},
        {"accepted then declined", {agreement(optIn, true, kNow - 1), agreement(optIn, false, 0)},
         true, false},
        {"declined, not yet valid", {agreement(optIn, false, kNow + 60)}, false, false},
        {"declined, expired", {agreement(optIn, false, kNow - 60, kNow - 1)}, false, false},
        {"other letter case", {agreement("useranalyticsoptin", false, 0)}, false, false},
        {"accepted trial", {agreement(trial, true, 0)}, false, true},
        {"declined trial", {agreement(trial, false, 0)}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZTL::hasDeclinedAnalyticsAgreement(c.list), c.declinedAnalytics) << c.name;
        EXPECT_EQ(ZTL::hasAcceptedTrialCommAgreement(c.list), c.acceptedTrial) << c.name;
    }
}

TEST_F(AgreementTest, TableRowsReadBackWithTheirDefaultsForUnreadableColumns) {
    ZTL::QueryResults results;
    // Cells are matched to columns by position, so this order fixes the meaning of the row values
    // below: the third cell, junk, is responded_at.
    for (const char* column : {"agreement_id", "accepted", "responded_at", "is_required",
                               "agreement_type", "valid_from", "valid_until", "agreement_url"}) {
        results.AddColumn(column);
    }
    // An unreadable date falls back to the clock's time, but a valid_until of 0 means no end.
    results.rows.push_back({"a1", "1", "junk", "0", "t", "1600000000", "0", "u"});
    // Flags may be spelled as words in capitals, and a negative valid_from is treated like an
    // unreadable one, giving kNow.
    results.rows.push_back({"a2", "true", "1600000000", "TRUE", "t", "-3", "1800000000", ""});
    const UserAgreement first(results, 0);
    EXPECT_TRUE(first.accepted);
    EXPECT_EQ(first.respondedAt.GetRawGMTime(), kNow);
    EXPECT_EQ(first.validFrom.GetRawGMTime(), 1600000000);
    EXPECT_FALSE(first.validUntil.has_value());
    EXPECT_EQ(first.linkTemplate, "u");
    const UserAgreement second(results, 1);
    EXPECT_TRUE(second.required);
    EXPECT_EQ(second.respondedAt.GetRawGMTime(), 1600000000);
    EXPECT_EQ(second.validFrom.GetRawGMTime(), kNow);
    ASSERT_TRUE(second.validUntil.has_value());
    EXPECT_EQ(second.validUntil->GetRawGMTime(), 1800000000);
}

TEST(TokenCacheTest, EntriesServeOnlyTheAccountTheyBelongTo) {
    ZTL::OAuth2TokenCache& cache = ZTL::OAuth2TokenCache::getInstance();
    ZT::OAuth2Credentials tokens;
    tokens.access_token = "A1";
    tokens.refresh_token = "R1";
    tokens.expiry = kNow;

    ZTL::UserAccount stored;
    stored.machineUser = "alice";
    stored.SetDatabaseID(7);
    cache.storeFor(stored, tokens);
    ZT::OAuth2Credentials out;
    EXPECT_TRUE(cache.findFor(stored, out));
    EXPECT_EQ(out.access_token, "A1");
    EXPECT_EQ(out.refresh_token, "R1");
    ZTL::UserAccount other(stored);
    // Same machine user but another row: the entry is neither served nor removed. The lookup by
    // name alone then proves that the refused removal left it in place.
    other.SetDatabaseID(8);
    EXPECT_FALSE(cache.findFor(other, out));
    EXPECT_FALSE(cache.removeFor(other));
    EXPECT_TRUE(cache.find("alice", out));

    // A sign-in without a row owns the entry made from its own access token.
    ZTL::UserAccount signIn;
    signIn.machineUser = "alice";
    signIn.serverToken = "S0";
    EXPECT_FALSE(cache.findFor(signIn, out));
    // There is one entry per machine user, so this replaces the one of row 7, which is no longer
    // served afterwards. The sign-in is recognised by S0, the token it holds itself, although the
    // cached access token is A1.
    cache.storeFor(signIn, tokens);
    EXPECT_TRUE(cache.findFor(signIn, out));
    EXPECT_FALSE(cache.findFor(stored, out));
    // Once the sign-in has been given row 9, the entry belongs to that row, and an account with
    // the same name and this id can use and remove it.
    EXPECT_TRUE(cache.adoptRow(signIn, 9));
    stored.SetDatabaseID(9);
    EXPECT_TRUE(cache.findFor(stored, out));
    EXPECT_TRUE(cache.removeFor(stored));
    EXPECT_FALSE(cache.find("alice", out));

    // Without a machine user there is no key to tell accounts apart, so nothing is stored.
    ZTL::UserAccount nameless;
    cache.storeFor(nameless, tokens);
    EXPECT_FALSE(cache.find("", out));
}

TEST(TokenCacheTest, AStoredSignInTakesTheNewerTokensOfItsRefresh) {
    ZTL::OAuth2TokenCache& cache = ZTL::OAuth2TokenCache::getInstance();
    ZTL::UserAccount signIn;
    // A different name from the other cache test, because the cache outlives both and the first
    // check below needs it to hold nothing for this account.
    signIn.machineUser = "bob";
    signIn.serverToken = "S0";
    signIn.refreshToken = "R0";
    signIn.serverTokenExpiration = iso(kNow);
    ZT::OAuth2Credentials refreshed;
    refreshed.access_token = "S1";
    refreshed.refresh_token = "R1";
    refreshed.expiry = kNow + 3600;

    ZTL::UserAccount written(signIn);
    EXPECT_FALSE(cache.takeNewerTokens(written));  // nothing cached
    cache.storeFor(signIn, refreshed);
    ZTL::UserAccount fresher(signIn);
    // The account's expiry is text and the cached one is in seconds, yet they are compared as
    // times: kNow + 7200 is later than the cached kNow + 3600, so the account keeps its tokens.
    fresher.serverTokenExpiration = iso(kNow + 7200);
    EXPECT_FALSE(cache.takeNewerTokens(fresher));  // its own tokens are newer
    // This copy expires at kNow, before the cached tokens, so access token, refresh token and
    // expiry are all replaced together.
    EXPECT_TRUE(cache.takeNewerTokens(written));
    EXPECT_EQ(written.serverToken, "S1");
    EXPECT_EQ(written.refreshToken, "R1");
    EXPECT_EQ(written.serverTokenExpiration, iso(kNow + 3600));
    ZTL::UserAccount stranger(signIn);
    // The expiry is still the older one, so age alone would allow the exchange; it is refused
    // because this access token is not the S0 that owns the entry.
    stranger.serverToken = "other";
    EXPECT_FALSE(cache.takeNewerTokens(stranger));
}

}  // namespace
