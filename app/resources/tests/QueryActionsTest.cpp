// The page's release and package queries and its push messages, against the fake service.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/resources/ActionResource.h"
#include "app/resources/tests/ActionPage.h"
#include "messaging/ServerRequest.h"

using ZT::ActionResource;
using ZT::test::ActionPage;
using ZT::test::ApiRootHarness;

namespace {

constexpr const char* kViabilityPath = "/tessel/v1/products/installationViability";
constexpr const char* kPackagesPath = "/tessel/v1/products/availableToInstall";
constexpr const char* kManifestPath = "/tessel/v1/products/releaseManifest";
constexpr const char* kPushPath = "/tessel/v1/products/queryPushMessages";
// The notes link is looked up as the locale followed by _url: locale fr finds fr_url, a request
// without a locale finds en_url, and de finds no entry and yields an empty url. With no
// hardwareRequirements in it, the same manifest also passes the requirement check.
constexpr const char* kNotesManifest =
    R"({"name":"net.veltro.halcyon","version":"25.1","releaseNotes":)"
    R"({"en_url":"https://notes.test/en","fr_url":"https://notes.test/fr"}})";
// What releaseNotes answers when it gets no usable manifest: no product id, a body that is not an
// object, a service error or a reply that is not a manifest. A manifest that merely lacks the
// locale's entry does not lead here.
constexpr const char* kFallback = R"({"url":"https://www.veltro.com"})";

struct QueryCase {
    // Also the suffix of the test's name, so GoogleTest needs it to be unique and made of letters,
    // digits and underscores.
    const char* name;
    const char* action;
    const char* body;
    // The service's answer on the path the action asks.
    const char* path;
    // 0 is success here, as in the page's error code. The two are independent: a 500 from the
    // service still gives error code 0 for viability, packages and notes, but 400 for the manifest
    // and 500 for push messages.
    int16_t serviceStatus;
    const char* reply;
    // The page's answer.
    int errorCode;
    const char* payload;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QueryCase; without it a failing row would be printed as raw bytes.
void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryTest, AnswersTheServiceReplyInTheQueryShape) {
    const QueryCase& c = GetParam();
    ActionPage page("development", {{c.path, ZT::eServerRequestPost, c.serviceStatus, c.reply}});
    const ApiRootHarness::PageMessage answer = page.post(c.action, c.body);
    // Both halves are checked because an action may report a service failure in the payload alone,
    // with error code 0 and status invalid. The payload is streamed to show the answer when the
    // code differs.
    EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << answer.payload;
    EXPECT_EQ(answer.payload, c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, QueryTest,
    ::testing::Values(
        QueryCase{"viabilityNotJson", "installationViability",
                  R"({"productId":"p","packageUUID":"u"})", kViabilityPath, 0, "not json", 0,
                  R"({"status":"valid","payload":{}})"},
        QueryCase{"viabilityObject", "installationViability", R"({"productId":"p"})",
                  kViabilityPath, 0, R"({"viable":false,"reasons":["os"]})", 0,
                  R"({"status":"valid","payload":{"viable":false,"reasons":["os"]}})"},
        QueryCase{"viabilityServiceFailure", "installationViability", R"({"productId":"p"})",
                  kViabilityPath, 500, R"({"viable":true})", 0,
                  R"({"status":"invalid","payload":{}})"},
        QueryCase{"viabilityBodyNotJson", "installationViability", "[1]", kViabilityPath, 0,
                  R"({"viable":true})", 0, R"({"status":"valid","payload":{"viable":true}})"},
        QueryCase{"packagesRewritten", "productPackages", R"({"productId":"p"})", kPackagesPath, 0,
                  R"({"versions":[{"version":"2023.1.3.45","name":"a"},{"version":"25.10"},)"
                  R"({"name":"x"}],"more":1})",
                  0,
                  R"({"status":"valid","payload":{"versions":[{"version":"2023.1.3","name":"a"},)"
                  R"({"version":"25.010"},{"name":"x","version":"0.0"}],"more":1}})"},
        QueryCase{"packagesVersionsString", "productPackages", R"({"productId":"p"})",
                  kPackagesPath, 0, R"({"versions":"25.10"})", 0,
                  R"({"status":"valid","payload":{"versions":[]}})"},
        QueryCase{"packagesElementsNotObjects", "productPackages", R"({"productId":"p"})",
                  kPackagesPath, 0, R"({"versions":[7,"x",{"version":3}]})", 0,
                  R"({"status":"valid","payload":{"versions":[{"version":"0.0"},)"
                  R"({"version":"0.0"},{"version":"0.0"}]}})"},
        QueryCase{"packagesNotJson", "productPackages", R"({"productId":"p"})", kPackagesPath, 0,
                  "[1,2", 0, R"({"status":"valid","payload":{}})"},
        QueryCase{"packagesServiceFailure", "productPackages", R"({"productId":"p"})",
                  kPackagesPath, 500, "{}", 0, R"({"status":"invalid","payload":{}})"},
        QueryCase{"manifestServiceFailure", "releaseManifest", R"({"productId":"p"})",
                  kManifestPath, 500, kNotesManifest, 400,
                  R"({"status":"invalid","reason":"Error communicating with service"})"},
        QueryCase{"manifestNotJson", "releaseManifest", R"({"productId":"p"})", kManifestPath, 0,
                  "<html>", 0, R"({"status":"invalid"})"},
        QueryCase{"manifestWithoutName", "releaseManifest", R"({"productId":"p"})", kManifestPath,
                  0, R"({"version":"1.0"})", 0, R"({"status":"invalid"})"},
        QueryCase{"manifestMalformedVariations", "releaseManifest", R"({"productId":"p"})",
                  kManifestPath, 0, R"({"name":"n","version":"1","contentVariations":"x"})", 0,
                  R"({"status":"invalid"})"},
        QueryCase{"notesEnglishByDefault", "releaseNotes", R"({"productId":"p"})", kManifestPath, 0,
                  kNotesManifest, 0, R"({"url":"https://notes.test/en"})"},
        QueryCase{"notesOfTheLocale", "releaseNotes", R"({"productId":"p","locale":"fr"})",
                  kManifestPath, 0, kNotesManifest, 0, R"({"url":"https://notes.test/fr"})"},
        QueryCase{"notesWithoutEntry", "releaseNotes", R"({"productId":"p","locale":"de"})",
                  kManifestPath, 0, kNotesManifest, 0, R"({"url":""})"},
        QueryCase{"notesWithoutProduct", "releaseNotes", R"({"version":"1.0"})", kManifestPath, 0,
                  kNotesManifest, 0, kFallback},
        QueryCase{"notesBodyNotJson", "releaseNotes", "[]", kManifestPath, 0, kNotesManifest, 0,
                  kFallback},
        QueryCase{"notesServiceFailure", "releaseNotes", R"({"productId":"p"})", kManifestPath, 500,
                  kNotesManifest, 0, kFallback},
        QueryCase{"notesNotAManifest", "releaseNotes", R"({"productId":"p"})", kManifestPath, 0,
                  R"({"name":7})", 0, kFallback},
        QueryCase{"pushPassedThrough", "getPushMessages", "", kPushPath, 0,
                  R"({"messages":[{"id":1,"text":"hi"}]})", 0,
                  R"({"messages":[{"id":1,"text":"hi"}]})"},
        QueryCase{"pushServiceFailure", "getPushMessages", "{}", kPushPath, 500, "{}", 500,
                  R"({"status":"failed"})"}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// Here the requests that reach the service are checked, not the answers. The last two posts share
// the manifest path, so their bodies arrive there as two entries in posting order.
TEST(QueryRequestTest, TheServiceIsAskedWithThePagesValues) {
    ActionPage page("development", {{kViabilityPath, ZT::eServerRequestPost, 0, "{}"},
                                    {kPackagesPath, ZT::eServerRequestPost, 0, "{}"},
                                    {kManifestPath, ZT::eServerRequestPost, 0, kNotesManifest}});
    page.post("installationViability", R"({"productId":"a.b","packageUUID":"u-1","x":2})");
    // A product id that is a number is not turned into text: the service gets an empty
    // package_identifier instead of 7.
    page.post("productPackages", R"({"productId":7})");
    page.post("releaseManifest", R"({"productId":"a.b","version":"25.1"})");
    // Without a version the service is asked for *, and the missing locale selects the en_url
    // entry.
    page.post("releaseNotes", R"({"productId":"c.d"})");

    const std::vector<picojson::value> viability = page.bodiesTo(kViabilityPath);
    ASSERT_EQ(viability.size(), 1u);
    EXPECT_EQ(viability[0].get("package_identifier").to_str(), "a.b");
    EXPECT_EQ(viability[0].get("packageUUID").to_str(), "u-1");
    const std::vector<picojson::value> packages = page.bodiesTo(kPackagesPath);
    ASSERT_EQ(packages.size(), 1u);
    // An empty string is proof that the field was sent: picojson gives null for a missing key, and
    // its to_str() is the text null.
    EXPECT_EQ(packages[0].get("package_identifier").to_str(), "");
    const std::vector<picojson::value> manifests = page.bodiesTo(kManifestPath);
    ASSERT_EQ(manifests.size(), 2u);
    const std::vector<std::vector<std::string>> asked{
        {manifests[0].get("identifier").to_str(), manifests[0].get("version").to_str(),
         manifests[0].get("platform").to_str()},
        {manifests[1].get("identifier").to_str(), manifests[1].get("version").to_str(),
         manifests[1].get("platform").to_str()}};
    const std::vector<std::vector<std::string>> expected{{"a.b", "25.1", ""}, {"c.d", "*", ""}};
    EXPECT_EQ(asked, expected);
    // The event carries the product id of the releaseNotes request and the url picked from the
    // manifest. The three other posts are expected to leave no event of their own.
    EXPECT_EQ(page.waitForEvents(1),
              std::vector<std::string>{"releasenotes action=releasenotes "
                                       "productIdentifier=c.d url=https://notes.test/en"});
}

TEST(QueryRequestTest, AReleaseNotesFailureIsLoggedWithItsReason) {
    ActionPage page("development", {{kManifestPath, ZT::eServerRequestPost, 0, kNotesManifest}});
    EXPECT_EQ(page.post("releaseNotes", R"({"version":"2.0"})").payload, kFallback);
    EXPECT_TRUE(page.logged("Unable to get release notes url: Empty product id."));
    // The missing product id is found before the service is asked, so the canned manifest is never
    // requested.
    EXPECT_TRUE(page.bodiesTo(kManifestPath).empty());
    // 7 is valid JSON but not an object, which gives another logged reason than an object without
    // a product id.
    EXPECT_EQ(page.post("releaseNotes", "7").payload, kFallback);
    EXPECT_TRUE(
        page.logged("Unable to get release notes url: No information given to get release notes."));
}

TEST(QueryRequestTest, TheReleaseManifestComesWithTheRequirementCheck) {
    struct Case {
        const char* reply;
        bool meets;
        size_t violations;
    };
    // The second manifest asks for 999999999999999 MB, about 10^21 bytes, far beyond a real disk,
    // so the failed check does not depend on the machine. An unmet requirement still leaves the
    // status valid and shows in meetsRequirements.
    const Case cases[] = {
        {kNotesManifest, true, 0},
        {R"({"name":"net.veltro.halcyon","version":"25.1",)"
         R"("hardwareRequirements":{"storage_mb":"999999999999999"}})",
         false, 1},
    };
    for (const Case& c : cases) {
        ActionPage page("development", {{kManifestPath, ZT::eServerRequestPost, 0, c.reply}});
        const ApiRootHarness::PageMessage answer =
            page.post("releaseManifest", R"({"productId":"net.veltro.halcyon"})");
        EXPECT_EQ(answer.message.getErrorCode(), 0);
        const picojson::value reply = ActionPage::parse(answer.payload);
        EXPECT_EQ(reply.get("status").to_str(), "valid") << answer.payload;
        EXPECT_EQ(reply.get("manifest").get("name").to_str(), "net.veltro.halcyon");
        // Type first, value after: get<bool>() on a value of another type is an error in picojson,
        // and a missing key reads as null.
        ASSERT_TRUE(reply.get("meetsRequirements").is<bool>()) << answer.payload;
        EXPECT_EQ(reply.get("meetsRequirements").get<bool>(), c.meets);
        EXPECT_TRUE(reply.get("validation").is<picojson::object>()) << answer.payload;
    }
}

TEST(PushMessagesTest, AStoppedServiceAnswersFailedAndTheAppKeepsAnswering) {
    ActionPage page("development", {{kPushPath, ZT::eServerRequestPost, 0, R"({"messages":[]})"}});
    // This call has to succeed first, so that a client session exists when the service stops.
    EXPECT_EQ(page.post("getPushMessages", "").payload, R"({"messages":[]})");
    // The client session is kept: the next call reaches the connection, which now fails.
    page.harness->service().stop();
    // The second round shows that a failed call leaves nothing behind that changes the next
    // answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ApiRootHarness::PageMessage answer = page.post("getPushMessages", "");
        EXPECT_EQ(answer.message.getErrorCode(), 500);
        EXPECT_EQ(answer.payload, R"({"status":"failed"})");
    }
    EXPECT_TRUE(page.loggedStartingWith("Push messages could not be fetched: "));
    // Another action still gets its answer after the two failures.
    EXPECT_EQ(page.post("upgrade", "{}").payload, "{}");
}

}  // namespace
