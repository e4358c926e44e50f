/*
 * Runs the releases controller against a fake package service and checks both the query it sends
 * and the value or error text its promise settles with. A fixture test queues releases or a raw
 * body on the service, calls the controller, and unwraps the promise with valueOf or failureOf,
 * which wait before they look. The service's recorded query is read after that wait, when the
 * request has been made. The endpoint's variation decides which package stream is asked. The
 * lookups on a versions answer are tested separately, on a manifest list built by hand.
 */
#include "service/catalogue/ReleasesController.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/Writer.h"
#include "model/UserAccount.h"
#include "model/VersionCriteria.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/PromiseWait.h"

namespace {

using ZT::AvailableProductVersions;
using ZT::PackageManifestList;
using ZT::PackageManifestListRef;
using ZT::ReleasesController;
using ZT::Version;
using ZT::VersionCriteria;
using ZT::test::FakeEndpointConfig;
using ZT::test::FakePackageService;
using ZT::test::FakeRelease;
using Params = std::map<std::string, std::string>;

// The defaults describe a release for the platform the controller queries for, "linux", so a test
// names a platform when it wants a release for another system or for "any". Fields not set here
// keep the defaults of FakeRelease.
FakeRelease halcyonRelease(const std::string& version, const std::string& uuid,
                           const std::string& platform = "linux",
                           const std::string& name = "net.veltro.halcyon") {
    FakeRelease r;
    r.name = name;
    r.version = version;
    r.uuid = uuid;
    r.platform = platform;
    return r;
}

// The settled value of a promise, failing the test when it was rejected.
template <class T>
T valueOf(const RefPtr<ZT::Promise<T>>& promise) {
    ZT::test::WaitForPromise(promise, "the releases request");
    // This check does not end the test, so a rejected promise is reported with its message and the
    // caller goes on with a default T. The message is evaluated only when the check fails, so
    // error() is not read on a resolved promise.
    EXPECT_TRUE(promise->resolved()) << promise->error().message;
    return promise->resolved() ? promise->getResult() : T();
}

// The rejection text of a promise, failing the test when it was resolved.
template <class T>
std::string failureOf(const RefPtr<ZT::Promise<T>>& promise) {
    ZT::test::WaitForPromise(promise, "the releases request");
    EXPECT_TRUE(promise->rejected());
    // The empty string keeps a resolved promise from being asked for its error. Comparisons with
    // an expected rejection text then fail as well, next to the check above.
    return promise->rejected() ? promise->error().message : std::string();
}

// GoogleTest builds a new fixture for each test, so a variation or an answer set by one test does
// not reach the next. Tests that leave the variation alone run as "production" and so query the
// Production stream.
class ReleasesControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service.start();
        // The same user name is passed as plain text to the version queries; the selection calls
        // take this account instead.
        account.machineUser = "ada";
    }
    void TearDown() override { service.stop(); }

    FakeEndpointConfig endpoint{"production"};
    FakePackageService service;
    ReleasesController controller;
    ZTL::UserAccount account;
};

// ---- Queries ----

TEST_F(ReleasesControllerTest, VersionQueriesAskForTheProductAndTypeOnTheVariationsStream) {
    // The part after the dash becomes the type, and the reported product loses it:
    // "net.veltro.halcyon-beta" gives type "beta" and product "net.veltro.halcyon". A dash with
    // nothing after it falls back to "installer", as does an identifier without a dash.
    struct Case {
        const char* variation;
        const char* identifier;
        PackageRegistryStream stream;
        const char* product;  // as the answer reports it
        // Compared as a whole map, so an extra parameter fails as much as a missing one. For a
        // dotted identifier the last component is the product and the second the family:
        // "com.tarnby.vantor.dyadix" asks for "dyadix" of "tarnby". A bare name or "*" has no
        // family entry.
        Params expected;
    } cases[] = {
        {"production",
         "net.veltro.halcyon-beta",
         PackageRegistryStream::Production,
         "net.veltro.halcyon",
         {{"type", "beta"}, {"product", "halcyon"}, {"family", "veltro"}, {"platform", "linux"}}},
        {"production",
         "net.veltro.halcyon-",
         PackageRegistryStream::Production,
         "net.veltro.halcyon",
         {{"type", "installer"},
          {"product", "halcyon"},
          {"family", "veltro"},
          {"platform", "linux"}}},
        {"production",
         "*",
         PackageRegistryStream::Production,
         "*",
         {{"type", "installer"}, {"product", "*"}, {"platform", "linux"}}},
        {"production",
         "com.tarnby.vantor.dyadix",
         PackageRegistryStream::Production,
         "com.tarnby.vantor.dyadix",
         {{"type", "installer"},
          {"product", "dyadix"},
          {"family", "tarnby"},
          {"platform", "linux"}}},
        {"staging",
         "halcyon",
         PackageRegistryStream::Test,
         "halcyon",
         {{"type", "installer"}, {"product", "halcyon"}, {"platform", "linux"}}},
        {"qa",
         "halcyon-beta",
         PackageRegistryStream::Test,
         "halcyon",
         {{"type", "beta"}, {"product", "halcyon"}, {"platform", "linux"}}},
    };
    for (const Case& c : cases) {
        endpoint.setVariation(c.variation);
        // Taken before the call so that the answer's query time can be bracketed. The bounds below
        // are inclusive because the clock counts whole seconds, and the whole query may fit into
        // one.
        const std::time_t before = std::time(nullptr);
        const AvailableProductVersions versions =
            valueOf(controller.queryAvailableVersionsToInstall(c.identifier, "ada", ""));
        // Must follow valueOf above, which waits for the promise; before that the request might
        // not have been recorded yet.
        const ZT::test::PackageQuery query = service.lastQuery();
        EXPECT_EQ(query.stream, c.stream) << c.variation << " " << c.identifier;
        EXPECT_EQ(query.params, c.expected) << c.variation << " " << c.identifier;
        EXPECT_EQ(versions.product(), c.product);
        EXPECT_EQ(versions.machineUser(), "ada");
        EXPECT_EQ(versions.serviceVariation(), c.variation);
        EXPECT_GE(versions.queryTime().getPosixTime(), before);
        EXPECT_LE(versions.queryTime().getPosixTime(), std::time(nullptr));
    }
}

TEST_F(ReleasesControllerTest, EmptyIdentifierRejectsWithoutAQuery) {
    EXPECT_EQ(failureOf(controller.queryAvailableVersionsToInstall("", "ada", "")),
              "missing product identifier");
    // The identifier is checked before a request is made, so the service has seen nothing.
    EXPECT_TRUE(service.queries().empty());
}

TEST_F(ReleasesControllerTest, ActiveReleasesAreTheLatestInstallersAsReceived) {
    // Queued once, yet it answers both rounds of the loop: the fake keeps giving the same answer
    // until it is set again.
    service.answerReleases({halcyonRelease("2.0", "u-2"), halcyonRelease("1.0", "u-1", "windows")});
    for (const char* variation : {"production", "qa"}) {
        endpoint.setVariation(variation);
        PackageManifestListRef active = valueOf(controller.getActiveReleases());
        // A fatal check, because the lines after it dereference the list.
        ASSERT_TRUE(active);
        ASSERT_EQ(active->size(), 2u);
        EXPECT_EQ(active->back()->getPlatform(), "windows");  // not filtered
        const ZT::test::PackageQuery query = service.lastQuery();
        EXPECT_EQ(query.stream, std::string(variation) == "qa" ? PackageRegistryStream::Test
                                                               : PackageRegistryStream::Production);
        // The exact map shows that no "product" entry is sent, unlike in the version queries, and
        // that the platform goes into the query although the answer is not filtered by it
        // afterwards.
        EXPECT_EQ(
            query.params,
            (Params{{"type", "installer"}, {"platform", "linux"}, {"latestReleasesOnly", "1"}}));
    }
}

TEST_F(ReleasesControllerTest, QueryFailuresReachTheCallerUnchanged) {
    // The status is a success, so the failure comes from reading the body. The three calls must
    // pass on the same plain text, not wrapped in the JSON error body that the not-found cases
    // produce. This one answer serves all three.
    service.answer(200, "{}");
    EXPECT_EQ(failureOf(controller.queryAvailableVersionsToInstall("halcyon", "ada", "")),
              "Error parsing manifest payload");
    EXPECT_EQ(
        failureOf(controller.getBestReleaseForUser("halcyon", account, VersionCriteria("*"), "")),
        "Error parsing manifest payload");
    EXPECT_EQ(failureOf(controller.getManifestForRelease("u-1", account, "")),
              "Error parsing manifest payload");
}

// ---- The versions answer ----

TEST_F(ReleasesControllerTest, VersionsJsonListsNewestFirstWithEveryMember) {
    FakeRelease older = halcyonRelease("25.1", "u-old");
    older.description = "first";
    older.paidUpgradeCriteria = "*";
    older.buildDate = "2024-03-01T10:00:00Z";
    older.filesize = 1024;
    older.releaseNotesEnUs = "Notes";
    // Version parts compare as whole numbers, so 25.10 is newer than 25.1; read as decimals the
    // two would be equal. It is queued second, so finding it first in the answer proves the
    // sorting. It is written out as "25.010", while "25.1" stays as it is.
    FakeRelease newer =
        halcyonRelease("25.10", "u-new");  // default paid-upgrade criteria: below 25.5
    newer.buildDate = "2024-06-01T00:00:00Z";
    service.answerReleases({older, newer});
    const AvailableProductVersions versions =
        valueOf(controller.queryAvailableVersionsToInstall("net.veltro.halcyon", "ada", ""));

    json::Object object;
    ASSERT_TRUE(versions.populateJsonObject(object));
    // The query time comes from the clock, so it is taken from the answer and spliced into the
    // expected text.
    const std::string queryTime = std::to_string(versions.queryTime().getPosixTime());
    // The text is compared exactly, which makes member order, tabs and the bare numbers for
    // queryTime and filesize part of the format. Fields without a value are still written, as ""
    // or 0.
    const std::string expected =
        "{\n"
        "\t\"product\" : \"net.veltro.halcyon\",\n"
        "\t\"machineUser\" : \"ada\",\n"
        "\t\"serviceVariation\" : \"production\",\n"
        "\t\"queryTime\" : " +
        queryTime +
        ",\n"
        "\t\"versions\" : [\n"
        "\t\t{\n"
        "\t\t\t\"uuid\" : \"u-new\",\n"
        "\t\t\t\"version\" : \"25.010\",\n"
        "\t\t\t\"name\" : \"net.veltro.halcyon\",\n"
        "\t\t\t\"description\" : \"\",\n"
        "\t\t\t\"releaseNotes\" : \"\",\n"
        "\t\t\t\"paidUpgradeCriteria\" : \"<25.5\",\n"
        "\t\t\t\"release\" : \"2024-06-01T00:00:00Z\",\n"
        "\t\t\t\"filesize\" : 0\n"
        "\t\t},\n"
        "\t\t{\n"
        "\t\t\t\"uuid\" : \"u-old\",\n"
        "\t\t\t\"version\" : \"25.1\",\n"
        "\t\t\t\"name\" : \"net.veltro.halcyon\",\n"
        "\t\t\t\"description\" : \"first\",\n"
        "\t\t\t\"releaseNotes\" : \"Notes\",\n"
        "\t\t\t\"paidUpgradeCriteria\" : \"*\",\n"
        "\t\t\t\"release\" : \"2024-03-01T10:00:00Z\",\n"
        "\t\t\t\"filesize\" : 1024\n"
        "\t\t}\n"
        "\t]\n"
        "}";
    EXPECT_EQ(json::Writer::ToString(object), expected);
}

TEST_F(ReleasesControllerTest, NoReleasesGiveAnEmptyVersionsArray) {
    // Covers an answer that came back without releases and a default-constructed one. Both must
    // still write "versions" as an empty array instead of leaving it out, and both have a null
    // latest manifest.
    for (const AvailableProductVersions& versions :
         {valueOf(controller.queryAvailableVersionsToInstall("halcyon", "ada", "")),
          AvailableProductVersions()}) {
        json::Object object;
        ASSERT_TRUE(versions.populateJsonObject(object));
        const json::Array& list = object["versions"];
        EXPECT_EQ(list.Size(), 0u);
        EXPECT_FALSE(versions.getLatestManifest());
    }
}

TEST(AvailableProductVersionsLookups, LatestUuidAndVersionLookups) {
    auto make = [](const std::string& version, const std::string& uuid) {
        RefPtr<PackageManifest> m(new PackageManifest());
        m->setVersion(Version(version));
        m->setUUID(uuid);
        return m;
    };
    PackageManifestListRef list(
        new PackageManifestList{make("0.0.0.0", "zero"), make("2.0", "first-2"), make("1.5", "one"),
                                make("2.0.0.0", "second-2"), make("1.0", "Abc")});
    const AvailableProductVersions versions(list, "p", "production", "ada", ZT::DateTime());
    EXPECT_EQ(versions.getLatestManifest()->getUUID(), "first-2");
    EXPECT_EQ(versions.getManifestForVersion(Version("2"))->getUUID(), "first-2");
    EXPECT_EQ(versions.getManifestForVersion(Version("1.5.0.0"))->getUUID(), "one");
    EXPECT_FALSE(versions.getManifestForVersion(Version("1.5.0.1")));
    EXPECT_EQ(versions.getManifestWithUUID("Abc")->getUUID(), "Abc");
    // UUIDs are matched character for character, without folding case or trimming blanks.
    EXPECT_FALSE(versions.getManifestWithUUID("abc"));
    EXPECT_FALSE(versions.getManifestWithUUID("Abc "));

    // A zero version does not count as a latest release, so a list holding nothing else gives null
    // and callers must check for it.
    const AvailableProductVersions onlyZero(
        PackageManifestListRef(new PackageManifestList{make("0", "zero")}), "p", "", "",
        ZT::DateTime());
    EXPECT_FALSE(onlyZero.getLatestManifest());
}

// ---- Selection ----

TEST_F(ReleasesControllerTest, ReleaseByUuidIsExactAndForThisSystem) {
    // The capital L in "u-Linux" is there for the lookup of "u-linux" further down, which must
    // miss. The release for "any" is accepted on this system too.
    service.answerReleases({halcyonRelease("2.0", "u-Linux"),
                            halcyonRelease("3.0", "u-win", "windows"),
                            halcyonRelease("1.0", "u-any", "any")});
    EXPECT_EQ(valueOf(controller.getManifestForRelease("u-Linux", account, "")).getUUID(),
              "u-Linux");
    EXPECT_EQ(valueOf(controller.getManifestForRelease("u-any", account, "")).getUUID(), "u-any");
    // A UUID says nothing about the product, so the query asks for every product and the release
    // is picked from the answer.
    EXPECT_EQ(service.lastQuery().params.at("product"), "*");

    // The context is itself JSON text stored in a string member, hence the second level of
    // escaping. The identifier joins the error domain "release" with the specific key.
    const std::string notFound =
        "{\n"
        "\t\"context\" : \"{\\n\\t\\\"releaseUUID\\\" : \\\"u-linux\\\"\\n}\",\n"
        "\t\"details\" : \"Release by UUID not found\",\n"
        "\t\"errorCode\" : 0,\n"
        "\t\"errorDomain\" : \"release\",\n"
        "\t\"identifier\" : \"release-uuid.not-found\",\n"
        "\t\"overview\" : \"An error has occurred.\"\n"
        "}";
    EXPECT_EQ(failureOf(controller.getManifestForRelease("u-linux", account, "")), notFound);
    // A release for another system is never the answer, even by its own UUID.
    const std::string other = failureOf(controller.getManifestForRelease("u-win", account, ""));
    EXPECT_NE(other.find("release-uuid.not-found"), std::string::npos) << other;
}

TEST_F(ReleasesControllerTest, ReleaseByVersionOrNewestForTheWildcard) {
    // The highest version is for another system on purpose: a wildcard request must skip 9.0 and
    // give 3.0, and asking for 9.0 by number must be rejected.
    service.answerReleases({halcyonRelease("2.0", "u-2"),
                            halcyonRelease("9.0", "u-9-win", "windows"),
                            halcyonRelease("3.0", "u-3"), halcyonRelease("1.0", "u-1")});
    // "*", "0" and the empty text all act as the wildcard and give the newest release for this
    // system, while "2" finds "2.0" by version equality.
    struct Case {
        const char* version;
        const char* expectedUuid;  // empty: rejected
    } cases[] = {
        {"1.0", "u-1"}, {"2", "u-2"}, {"*", "u-3"}, {"0", "u-3"},
        {"", "u-3"},    {"4.0", ""},  {"9.0", ""},  // only for another system
    };
    for (const Case& c : cases) {
        auto promise = controller.getManifestForProductOnPlatform(
            "net.veltro.halcyon", Version::fromString(c.version), account, "");
        if (*c.expectedUuid != '\0') {
            EXPECT_EQ(valueOf(promise).getUUID(), c.expectedUuid) << c.version;
            continue;
        }
        // The rejection carries the version as Version prints it, which may differ from the text
        // in the table, so the expected context goes through the same conversion.
        const std::string version = Version::fromString(c.version).GetLegacyVersionString();
        EXPECT_EQ(failureOf(promise), ReleasesController::errorBody(
                                          "product.not-found", "Product not found",
                                          _JSON_BUILDER()
                                              .string("productIdentifier", "net.veltro.halcyon")
                                              .string("productVersion", version)))
            << c.version;
    }
}

TEST_F(ReleasesControllerTest, BestReleaseIsTheNewestMatchOnThisSystem) {
    // Two releases share version 2.0 to pin down the tie: the one received first is chosen. The
    // two highest versions belong to other systems, so "*" gives 2.0, and "<2.0" reaches the 1.0
    // release marked "any".
    service.answerReleases(
        {halcyonRelease("2.0", "u-2-first"), halcyonRelease("5.0", "u-5-win", "windows"),
         halcyonRelease("2.0", "u-2-second"), halcyonRelease("1.0", "u-1", "any"),
         halcyonRelease("3.0", "u-3-mac", "macos")});
    struct Case {
        const char* criteria;
        const char* expectedUuid;     // empty: rejected
        // An exact criterion puts its version into the context, as "7.0" does. A range names no
        // single version, so ">=3.0", which matches just the windows and macos releases, leaves it
        // empty.
        const char* rejectedVersion;  // the context's "productVersion" when rejected
    } cases[] = {
        {"*", "u-2-first", ""}, {"<2.0", "u-1", ""}, {"2.0", "u-2-first", ""},
        {"1.0", "u-1", ""},     {"5.0", "", "5.0"},  // an exact version that exists only for
                                                     // another system
        {"3.0", "", "3.0"},     {">=3.0", "", ""},   {"7.0", "", "7.0"},
    };
    for (const Case& c : cases) {
        auto promise = controller.getBestReleaseForUser("net.veltro.halcyon", account,
                                                        VersionCriteria(c.criteria), "");
        if (*c.expectedUuid != '\0') {
            EXPECT_EQ(valueOf(promise).getUUID(), c.expectedUuid) << c.criteria;
            continue;
        }
        EXPECT_EQ(failureOf(promise), ReleasesController::errorBody(
                                          "product.not-found", "Product not found",
                                          _JSON_BUILDER()
                                              .string("productIdentifier", "net.veltro.halcyon")
                                              .string("productVersion", c.rejectedVersion)))
            << c.criteria;
    }
    EXPECT_EQ(service.lastQuery().params.at("platform"), "linux");
}

TEST_F(ReleasesControllerTest, DeploymentNeedsTheReleaseItself) {
    PackageManifest manifest;
    manifest.setUUID("u-1");
    // The set to deploy is the given manifest alone, returned without asking the service.
    const std::list<PackageManifest> manifests =
        valueOf(controller.collectManifestsForDeployment(manifest));
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests.front().getUUID(), "u-1");
    EXPECT_TRUE(service.queries().empty());
}

}  // namespace
