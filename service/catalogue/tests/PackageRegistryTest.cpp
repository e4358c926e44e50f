#include "service/catalogue/PackageRegistry.h"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <log4cpp/Priority.hh>

#include "foundation/StringUtils.h"
#include "foundation/Url.h"
#include "model/PackageManifest.h"
#include "model/PackageURI.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/Log4CppCapture.h"
#include "testing/PromiseWait.h"

namespace {

using ZT::PackageManifestListRef;
using ZT::PackageRegistry;
using ZT::Url;
using ZT::test::FakeEndpointConfig;
using ZT::test::FakePackageService;
using ZT::test::FakeRelease;
using Params = std::map<std::string, std::string>;

constexpr PackageRegistryStream kProduction = PackageRegistryStream::Production;
constexpr PackageRegistryStream kBeta = PackageRegistryStream::QA;
constexpr PackageRegistryStream kQualityAssurance = PackageRegistryStream::Test;

const char* const kProductionRoot = "https://prod.packages.test";
const char* const kTestRoot = "https://test.packages.test";

// Points the package service roots at two recognisable hosts for the test's life.
class PackageRootsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PackageServiceRoots roots;
        roots.productionRoot = std::string(kProductionRoot) + "/";  // a trailing "/" is dropped
        roots.testRoot = kTestRoot;
        PackageServiceRoots::set(roots);
    }
    void TearDown() override { PackageServiceRoots::set(PackageServiceRoots()); }

    FakeEndpointConfig endpoint{"production"};
};

// Scheme, host and path of a URL, and its decoded query.
struct SplitUrl {
    std::string base;
    Params params;
};

SplitUrl split(Url url) {
    SplitUrl out;
    const std::string& text = url.getUrlString();
    out.base = text.substr(0, text.find('?'));
    url.getQueryParams(out.params, true);
    return out;
}

TEST_F(PackageRootsTest, QueryUrlsCarryTheAskedProductTypeAndPlatform) {
    struct Case {
        const char* variation;
        PackageRegistryStream stream;
        bool latestOnly;
        const char* type;
        const char* product;
        const char* platform;
        std::string expectedBase;
        Params expected;
    } cases[] = {
        {"production", kProduction, false, "beta", "net.veltro.halcyon", "",
         std::string(kProductionRoot) + "/query",
         {{"type", "beta"}, {"product", "halcyon"}, {"family", "veltro"}, {"platform", "linux"}}},
        {"production", kProduction, false, "installer", "*", "",
         std::string(kProductionRoot) + "/query",
         {{"type", "installer"}, {"product", "*"}, {"platform", "linux"}}},
        // The former suite member is asked under its own product name.
        {"production", kProduction, false, "installer", "com.tarnby.vantor.dyadix", "",
         std::string(kProductionRoot) + "/query",
         {{"type", "installer"}, {"product", "dyadix"}, {"family", "tarnby"},
          {"platform", "linux"}}},
        {"production", kProduction, true, "installer", "", "",
         std::string(kProductionRoot) + "/query",
         {{"type", "installer"}, {"platform", "linux"}, {"latestReleasesOnly", "1"}}},
        {"production", kProduction, false, "installer", "halcyon", "windows",
         std::string(kProductionRoot) + "/query",
         {{"type", "installer"}, {"product", "halcyon"}, {"platform", "windows"}}},
        {"production", kBeta, false, "installer", "halcyon", "",
         std::string(kTestRoot) + "/beta-query",
         {{"type", "installer"}, {"product", "halcyon"}, {"platform", "linux"}}},
        {"production", kQualityAssurance, false, "installer", "halcyon", "",
         std::string(kTestRoot) + "/query",
         {{"type", "installer"}, {"product", "halcyon"}, {"platform", "linux"}}},
        // "qa" asks the quality-assurance stream whatever the caller chose.
        {"qa", kProduction, true, "installer", "", "", std::string(kTestRoot) + "/query",
         {{"type", "installer"}, {"platform", "linux"}, {"latestReleasesOnly", "1"}}},
        {"qa", kBeta, false, "installer", "halcyon", "", std::string(kTestRoot) + "/query",
         {{"type", "installer"}, {"product", "halcyon"}, {"platform", "linux"}}},
    };
    for (const Case& c : cases) {
        endpoint.setVariation(c.variation);
        const SplitUrl url = split(
            PackageRegistry::getReleaseQueryUrl(c.stream, c.latestOnly, c.type, c.product,
                                                c.platform));
        EXPECT_EQ(url.base, c.expectedBase) << c.variation << " " << c.product;
        EXPECT_EQ(url.params, c.expected) << c.variation << " " << c.product;
    }
}

TEST_F(PackageRootsTest, QueryUrlWithoutATypeIsRefused) {
    try {
        PackageRegistry::getReleaseQueryUrl(kProduction, false, "", "halcyon", "");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid query url");
    }
}

TEST(PackageIdentifiers, RewritesAreExactAndCaseSensitive) {
    struct Case {
        const char* identifier;
        const char* legacyMapped;
        const char* normalized;
    } cases[] = {
        {"com.tarnby.vantor.dyadix", "com.tarnby.dyadix", "tarnby.products.vantor.dyadix"},
        {"com.tarnby.Vantor.dyadix", "com.tarnby.Vantor.dyadix", "tarnby.products.Vantor.dyadix"},
        {"org.tarnby.vantor.dyadix", "org.tarnby.vantor.dyadix", "tarnby.products.vantor.dyadix"},
        {"com.tarnby.quelt", "com.tarnby.quelt", "tarnby.suites.quelt.release"},
        {"com.lumbra3d.lumbra", "com.lumbra3d.lumbra", "lumbra3d.suites.lumbra.release"},
        {"net.veltro.halcyon", "net.veltro.halcyon", "veltro.suites.halcyon.release"},
        {"com.tarnby.a.b.c", "com.tarnby.a.b.c", "com.tarnby.a.b.c"},
        {"com.tarnby", "com.tarnby", "com.tarnby"},
        {"halcyon", "halcyon", "halcyon"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackageRegistry::mapLegacyProductIdentifier(c.identifier), c.legacyMapped)
            << c.identifier;
        EXPECT_EQ(PackageRegistry::normalizeProductIdentifier(c.identifier), c.normalized)
            << c.identifier;
    }
}

PackageManifest manifestNamed(const std::string& name, const std::string& platform,
                              const std::string& version = "25.1") {
    FakeRelease release;
    release.name = name;
    release.platform = platform;
    release.version = version;
    PackageManifest manifest;
    EXPECT_TRUE(manifest.initWithJson(release.json())) << name;
    return manifest;
}

TEST(PackagePlatform, OnlyThisSystemOrAnyRunsHere) {
    struct Case {
        const char* platform;
        bool runsHere;
    } cases[] = {
        {"linux", true}, {"any", true},     {"macos", false},
        {"mac", false},  {"windows", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackageRegistry::isMacPlatformManifest(manifestNamed("net.veltro.a", c.platform)),
                  c.runsHere)
            << c.platform;
    }
}

TEST_F(PackageRootsTest, DownloadsComeFromTheStreamTheNameAsksFor) {
    const std::string production = std::string(kProductionRoot) + "/content";
    const std::string beta = std::string(kTestRoot) + "/beta-content";
    const std::string qualityAssurance = std::string(kTestRoot) + "/content";
    struct Case {
        const char* variation;
        const char* name;
        std::string expectedBase;
    } cases[] = {
        {"production", "net.veltro.halcyon-BETA", beta},
        {"production", "net.veltro.halcyon-beta", beta},
        {"production", "net.veltro.halcyon-qa", qualityAssurance},
        {"production", "net.veltro.halcyon-rc", production},
        {"production", "net.veltro.halcyon", production},
        {"production", "net.veltro.halcyon-beta-rc", production},
        {"qa", "net.veltro.halcyon", qualityAssurance},
        {"qa", "net.veltro.halcyon-beta", qualityAssurance},
    };
    for (const Case& c : cases) {
        endpoint.setVariation(c.variation);
        const SplitUrl url =
            split(PackageRegistry::getDownloadUrlForManifest(manifestNamed(c.name, "linux")));
        EXPECT_EQ(url.base, c.expectedBase) << c.variation << " " << c.name;
        // Names are stored in lower case.
        EXPECT_EQ(url.params,
                  (Params{{"id", ZT::LowerAscii(c.name)}, {"platform", "linux"}, {"v", "25.1"}}))
            << c.name;
    }
    // A manifest without a usable name gives an empty URL, not an exception.
    EXPECT_EQ(PackageRegistry::getDownloadUrlForManifest(PackageManifest()).getUrlString(), "");
}

// ---- Manifest retrieval against the package service stand-in ----

class ManifestRetrievalTest : public ::testing::Test {
  protected:
    void SetUp() override { service.start(); }
    void TearDown() override { service.stop(); }

    Url queryUrl() {
        return PackageRegistry::getReleaseQueryUrl(kProduction, false, "installer", "halcyon",
                                                   "");
    }
    // Waits for the retrieval; the list, or null with the failure text.
    PackageManifestListRef retrieve(std::string* failure = nullptr) {
        auto promise = PackageRegistry::getDeploymentManifests(queryUrl());
        ZT::test::WaitForPromise(promise, "the deployment manifests");
        if (failure != nullptr) {
            *failure = promise->rejected() ? promise->error().message : "";
        }
        return promise->resolved() ? promise->getResult() : PackageManifestListRef();
    }

    FakeEndpointConfig endpoint{"production"};
    FakePackageService service;
};

FakeRelease release(const std::string& name, const std::string& version,
                    const std::string& uuid = "") {
    FakeRelease r;
    r.name = name;
    r.version = version;
    r.uuid = uuid;
    return r;
}

TEST_F(ManifestRetrievalTest, AnswerBecomesManifestsInAnswerOrder) {
    service.answer(200, "[]");
    PackageManifestListRef none = retrieve();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    service.answerReleases({release("net.veltro.halcyon", "25.2", "u-1"),
                            release("net.veltro.halcyon", "25.1", "u-2")});
    PackageManifestListRef two = retrieve();
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(two->front()->getUUID(), "u-1");
    EXPECT_EQ(two->back()->getUUID(), "u-2");

    // One plain GET without a body or credentials, on the asked URL.
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_TRUE(requests.back().body.empty());
    EXPECT_FALSE(requests.back().hasHeader("authorization"));
    EXPECT_EQ(service.lastQuery().params,
              (Params{{"type", "installer"}, {"product", "halcyon"}, {"platform", "linux"}}));
}

TEST_F(ManifestRetrievalTest, NonConformantManifestIsSkippedWithOneWarning) {
    const std::string nameless =
        "{\"version\":\"25.0\",\"uuid\":\"u-nameless\",\"platform\":\"linux\"}";
    const std::string futureFormat =
        "{\"manifestSpect\":\"2.0\",\"name\":\"net.veltro.b\",\"version\":\"1.0\"}";
    service.answer(200, "[" + release("net.veltro.a", "1.0", "u-a").json() + "," + nameless +
                            "," + release("net.veltro.c", "3.0", "u-c").json() + "," +
                            futureFormat + "]");
    ZT::test::Log4CppCapture log("pkg");
    PackageManifestListRef manifests = retrieve();
    ASSERT_TRUE(manifests);
    ASSERT_EQ(manifests->size(), 2u);
    EXPECT_EQ(manifests->front()->getUUID(), "u-a");
    EXPECT_EQ(manifests->back()->getUUID(), "u-c");

    const auto warnings = log.linesAt(log4cpp::Priority::WARN);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("Ignoring a non-conformant manifest: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("u-nameless"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("net.veltro.b"), std::string::npos) << warnings[1];
}

TEST_F(ManifestRetrievalTest, FailuresRejectWithAClearText) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    } cases[] = {
        {200, "{}", "Error parsing manifest payload"},
        {200, "[1]", "Error parsing manifest payload"},
        {200, "[{\"name\":", "Error parsing manifest payload"},
        {200, "", "Error parsing manifest payload"},
        {404, "[]", "The package service answered with HTTP status 404"},
        {500, "oops", "The package service answered with HTTP status 500"},
    };
    for (const Case& c : cases) {
        service.answer(c.status, c.body);
        std::string failure;
        EXPECT_FALSE(retrieve(&failure)) << c.body;
        EXPECT_EQ(failure, c.expected) << c.status << " " << c.body;
    }
}

TEST_F(ManifestRetrievalTest, OversizedAnswerRejectsNamingTheLimit) {
    ZT::test::HttpTestResponse huge;
    huge.generatedSize = PackageRegistry::kMaxAnswerBytes + 1;
    service.answer(huge);
    std::string failure;
    EXPECT_FALSE(retrieve(&failure));
    EXPECT_EQ(failure, "the answer is larger than the limit of 16777216 bytes");
}

TEST_F(ManifestRetrievalTest, UnreachableServiceRejectsWithTheTransportError) {
    const std::string url = queryUrl().getUrlString();
    service.stop();  // nothing listens on the port any more
    auto promise = PackageRegistry::getDeploymentManifests(Url(url));
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the deployment manifests"));
    ASSERT_TRUE(promise->rejected());
    EXPECT_FALSE(promise->error().message.empty());
    EXPECT_EQ(promise->error().message.find("status"), std::string::npos)
        << promise->error().message;
}

}  // namespace
