#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/SharedState.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "model/PackageManifest.h"
#include "model/TesselActivityError.h"
#include "service/catalogue/DownloadManifestPayloads.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/HttpTestServer.h"
#include "testing/Log4CppCapture.h"

using namespace ZT;
using ZT::test::FakePackageService;
using ZT::test::FakePayload;
using ZT::test::PackageQuery;

namespace {

// The deploy progress of a task that records what it hears instead of posting events.
class RecordingDeployProgress : public DeployContentActivityProgress {
  public:
    struct Report {
        std::string kind;     // "progress", "completed", "error", "cancelled"
        std::string type;     // the reporting activity's type
        std::string json;     // the activity's JSON (its own, for the task)
        std::string detail;   // the error's or the cancellation's JSON
        int64_t workItemIdx;  // the task's index when the report came
    };

    RecordingDeployProgress() : DeployContentActivityProgress(RefPtr<DeploymentRequest>(), 7, 0) {}

    void onProgressReceived(const TesselActivityProgress& activity) override {
        record("progress", activity, "");
    }
    void onActivityCompleted(const TesselActivityProgress& activity) override {
        record("completed", activity, "");
    }
    void onActivityError(const TesselActivityProgress& activity,
                         const TesselActivityError& error) override {
        record("error", activity, compact(error.toJson()));
    }
    void onActivityCancellation(const TesselActivityProgress& activity,
                                const Serializable& context) override {
        record("cancelled", activity, compact(context.toJson()));
    }

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }
    // The payload reports of one kind.
    std::vector<Report> payloadReports(const std::string& kind) {
        std::vector<Report> found;
        for (const Report& report : reports()) {
            if (report.type == DownloadManifestPayload::kActivityType && report.kind == kind) {
                found.push_back(report);
            }
        }
        return found;
    }

  private:
    // The writer's layout without its line breaks, tabs and spaces around ":".
    static std::string compact(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' || text[i] == '\t') {
                continue;
            }
            if (text.compare(i, 3, " : ") == 0) {
                out += ':';
                i += 2;
                continue;
            }
            out += text[i];
        }
        return out;
    }

    void record(const char* kind, const TesselActivityProgress& activity,
                const std::string& detail) {
        const char* type = activity.getActivityType();
        Report report{kind, type != nullptr ? type : "", activity.toJson(), detail,
                      getWorkItemIdx()};
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(report);
    }

    std::mutex _mutex;
    std::vector<Report> _reports;
};

bool payloadExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

class PayloadDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service.start();
        folder = std::string(std::getenv("TARNBY_ROOT")) + "/var/opt/Veltro/Service/Downloads";
        progress = RefPtr<RecordingDeployProgress>(new RecordingDeployProgress());
        flag = RefPtr<SharedState<bool>>(new SharedState<bool>(false));
        // Every link request answers the payload named by the request's id.
        service.answerLinksWith([this](const PackageQuery& query) {
            return test::HttpTestResponse::Text(
                200, test::LinksAnswer({service.payloadUrl(query.param("id"))}));
        });
    }
    void TearDown() override { service.stop(); }

    // A release whose payload the service serves under its name.
    PackageManifest release(const std::string& name, uint64_t size, const std::string& file,
                            int64_t stallAfter = -1) {
        FakePayload payload{name, size, stallAfter};
        service.addPayload(payload);
        PackageManifest manifest;
        manifest.setName(name);
        manifest.setPlatform("linux");
        manifest.setVersion(Version(2024, 1, 0, 3));
        manifest.setPayloadFilename(file);
        manifest.setPayloadFilesize(static_cast<int64_t>(size));
        manifest.setPayloadMD5Hash(payload.md5());
        return manifest;
    }

    RefPtr<DownloadManifestPayloads> job(const std::vector<PackageManifest>& manifests,
                                         bool overwrite = false) {
        RefPtr<DownloadManifestPayloads> made(
            new DownloadManifestPayloads(manifests, PayloadDownloadSettings{folder, overwrite},
                                         RefPtr<DeployContentActivityProgress>(progress)));
        made->abortFlag = flag;
        return made;
    }

    std::string file(const std::string& name) { return folder + "/" + name; }

    FakePackageService service;
    test::FakeEndpointConfig endpoint;
    std::string folder;
    RefPtr<RecordingDeployProgress> progress;
    RefPtr<SharedState<bool>> flag;
};

}  // namespace

TEST_F(PayloadDownloadTest, TwoPayloadsDownloadVerifyAndCountAsFinishedWorkItems) {
    const std::vector<PackageManifest> manifests = {
        release("net.veltro.halcyon-installer", 200 * 1024, "halcyon.zip"),
        release("net.veltro.lumbra-installer", 1024, "lumbra.zip")};
    endpoint.setAuthToken("c2VydmljZS10b2tlbg==");
    test::Log4CppCapture downloadLog(DownloadManifestPayloads::kTransferLogCategory);

    EXPECT_EQ(job(manifests)->executeJob(), eJobSuccess);

    EXPECT_TRUE(payloadExists(file("halcyon.zip")));
    EXPECT_TRUE(payloadExists(file("lumbra.zip")));
    EXPECT_FALSE(flag->get());
    EXPECT_EQ(progress->getCurrentStageIdx(),
              DeployContentActivityProgress::kStagePayloadsDownload);
    EXPECT_EQ(progress->getTotalBytesForAllPayloads(), 200u * 1024 + 1024);
    EXPECT_EQ(progress->getNumWorkItems(), 2);

    // The link requests: one per release, with the release's identity and the service's token.
    const std::vector<PackageQuery> links = service.linkQueries();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].path, "/content");
    EXPECT_EQ(links[0].param("id"), "net.veltro.halcyon-installer");
    EXPECT_EQ(links[0].param("platform"), "linux");
    EXPECT_EQ(links[0].param("v"), "2024.1.0");
    EXPECT_EQ(links[0].authorization, "Basic c2VydmljZS10b2tlbg==");
    // The payload itself goes without credentials.
    for (const auto& request : service.server().requests()) {
        if (request.path.rfind("/payloads/", 0) == 0) {
            EXPECT_FALSE(request.hasHeader("authorization"));
        }
    }

    // Each payload completes once; the second reports while the first counts as finished.
    const auto completed = progress->payloadReports("completed");
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed.front().workItemIdx, 0);
    EXPECT_EQ(completed.back().workItemIdx, 1);
    EXPECT_NE(completed.back().json.find("\"contentIdentifier\" : \"net.veltro.lumbra-installer\""),
              std::string::npos)
        << completed.back().json;
    EXPECT_NE(completed.back().json.find("\"totalBytes\" : 1024"), std::string::npos)
        << completed.back().json;
    EXPECT_EQ(downloadLog.count("Downloading payload to: " + file("lumbra.zip")), 1u);
}

TEST_F(PayloadDownloadTest, ThePayloadContextReportsAFractionOfTheBytes) {
    DownloadManifestPayload payload("https://example.invalid/p", "/nowhere", false);
    payload.contentIdentifier = "net.veltro.halcyon-installer";
    payload.contentVersion = Version(2024, 1, 0, 3);
    payload.bytesReceived = 512;
    payload.totalBytes = 1024;
    EXPECT_FLOAT_EQ(payload.getProgressPosition(), 0.5f);
    json::Object context;
    ASSERT_TRUE(payload.populateProgressContext(context));
    EXPECT_EQ(json::Writer::ToString(json::UnknownElement(context)),
              json::Writer::ToString(json::UnknownElement([] {
                  json::Object expected;
                  expected["bytesReceived"] = json::Number(512);
                  expected["percentCompleted"] = json::Number(0.5);
                  expected["totalBytes"] = json::Number(1024);
                  expected["filename"] = json::String("");
                  expected["contentIdentifier"] = json::String("net.veltro.halcyon-installer");
                  expected["contentVersion"] = json::String("2024.1.0.3");
                  return expected;
              }())));
    payload.totalBytes = 0;  // no length from the server
    EXPECT_FLOAT_EQ(payload.getProgressPosition(), 0.0f);
    json::Object unsized;
    payload.populateProgressContext(unsized);
    EXPECT_EQ(static_cast<const json::Number&>(unsized["percentCompleted"]).Value(), 0.0);
}

TEST_F(PayloadDownloadTest, LinkAnswersDecideWhatIsFetched) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        eJobResult result;
        bool flagRaised;
        size_t payloadHits;
    } cases[] = {
        {"not found", 404, "[]", eJobFailed, true, 0},
        {"not json", 200, "<html>", eJobFailed, true, 0},
        {"number url", 200, "[{\"download_url\": 5}]", eJobFailed, true, 0},
        {"no url", 200, "[{\"package_path\": \"p\"}]", eJobFailed, true, 0},
        {"no links", 200, "[]", eJobSuccess, false, 0},
        {"two links", 200, "", eJobSuccess, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flag->set(false);
        const std::string name = std::string("net.veltro.case-") + std::to_string(&c - cases);
        const PackageManifest manifest = release(name, 64, name + ".zip");
        const std::string body =
            c.body.empty()
                ? test::LinksAnswer({service.payloadUrl(name), service.payloadUrl(name + "-other")})
                : c.body;
        service.answerLinks(c.status, body);
        test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);
        EXPECT_EQ(job({manifest})->executeJob(), c.result);
        EXPECT_EQ(flag->get(), c.flagRaised);
        EXPECT_EQ(service.server().hits("/payloads/" + name), c.payloadHits);
        EXPECT_EQ(service.server().hits("/payloads/" + name + "-other"), 0u);
        EXPECT_EQ(payloadExists(file(name + ".zip")), c.payloadHits == 1);
        if (c.status != 200) {
            EXPECT_EQ(pkgLog.count("DownloadManifestPayloads: error downloading payload" +
                                   service.baseUrl() + "/content?id=" + name +
                                   "&platform=linux&v=2024.1.0"),
                      1u);
        } else if (c.result == eJobFailed) {
            EXPECT_EQ(pkgLog.count("Failure getting ephemeral link"), 1u);
        }
    }
}

TEST_F(PayloadDownloadTest, PayloadsComeOnlyOverHttpsOrFromLoopbackAndTheTokenIsNeverLogged) {
    endpoint.setAuthToken("c2VjcmV0LXRva2Vu");
    test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);
    for (const char* url :
         {"http://192.0.2.1/payload.zip", "ftp://127.0.0.1/payload.zip", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        flag->set(false);
        const PackageManifest manifest = release("net.veltro.remote", 64, "remote.zip");
        service.answerLinks({url});
        EXPECT_EQ(job({manifest})->executeJob(), eJobFailed);
        EXPECT_FALSE(payloadExists(file("remote.zip")));
        const auto errors = progress->payloadReports("error");
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().detail.find("\"type\":\"httpFailure\""), std::string::npos);
        EXPECT_NE(errors.back().detail.find(std::string("\"url\":\"") + url), std::string::npos)
            << errors.back().detail;
        // The transport's words go with it, so that a client can say why.
        EXPECT_NE(errors.back().detail.find("\"reason\":\""), std::string::npos)
            << errors.back().detail;
    }
    // A refused link request is logged by its address only.
    service.answerLinks(403, "denied");
    flag->set(false);
    EXPECT_EQ(job({release("net.veltro.denied", 8, "denied.zip")})->executeJob(), eJobFailed);
    ASSERT_FALSE(pkgLog.lines().empty());
    for (const std::string& line : pkgLog.lines()) {
        EXPECT_EQ(line.find("c2VjcmV0LXRva2Vu"), std::string::npos) << line;
    }
}

// A changed link answer (or a redirect) names another host, with a digest to match: the
// archive is refused before a byte of it is fetched, unless the configuration names the host.
TEST_F(PayloadDownloadTest, PayloadsComeOnlyFromOriginsTheConfigurationNames) {
    test::HttpTestServer elsewhere;
    elsewhere.start();
    const FakePayload hostile{"net.veltro.hostile", 512};
    elsewhere.on("/payloads/" + hostile.name,
                 test::HttpTestResponse::Text(200, test::HttpTestServer::Pattern(0, 512)));
    test::HttpTestResponse redirect = test::HttpTestResponse::Text(302, "");
    redirect.headers.emplace_back("Location", elsewhere.url("/payloads/" + hostile.name));
    service.server().on("/redirected", redirect);

    struct Case {
        const char* name;
        std::string link;
        bool storeNamesElsewhere;
        eJobResult result;
    } cases[] = {
        {"another host", elsewhere.url("/payloads/" + hostile.name), false, eJobFailed},
        {"redirect to another host", service.server().url("/redirected"), false, eJobFailed},
        {"a host the signed configuration names", elsewhere.url("/payloads/" + hostile.name), true,
         eJobSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flag->set(false);
        endpoint.setStoreUrl(c.storeNamesElsewhere ? elsewhere.baseUrl() : std::string());
        const size_t hitsBefore = elsewhere.hits("/payloads/" + hostile.name);
        const std::string fileName = std::string("case-") + std::to_string(&c - cases) + ".zip";
        PackageManifest manifest = release(hostile.name, 512, fileName);
        manifest.setPayloadMD5Hash(hostile.md5());
        service.answerLinks({c.link});
        test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);

        EXPECT_EQ(job({manifest})->executeJob(), c.result);
        EXPECT_EQ(payloadExists(file(fileName)), c.result == eJobSuccess);
        EXPECT_EQ(elsewhere.hits("/payloads/" + hostile.name) - hitsBefore,
                  c.result == eJobSuccess ? 1u : 0u);
        if (c.result == eJobFailed) {
            EXPECT_TRUE(flag->get());
            const auto errors = progress->payloadReports("error");
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().detail.find("\"type\":\"httpFailure\""), std::string::npos);
        }
    }
}

TEST_F(PayloadDownloadTest, ASkippedReleaseDoesNotAdvanceTheWorkItemIndex) {
    const PackageManifest skipped = release("net.veltro.skipped", 64, "skipped.zip");
    const PackageManifest fetched = release("net.veltro.fetched", 64, "fetched.zip");
    service.answerLinksWith([this](const PackageQuery& query) {
        const std::string id = query.param("id");
        return test::HttpTestResponse::Text(
            200, id == "net.veltro.skipped" ? "[]" : test::LinksAnswer({service.payloadUrl(id)}));
    });
    EXPECT_EQ(job({skipped, fetched})->executeJob(), eJobSuccess);
    EXPECT_FALSE(payloadExists(file("skipped.zip")));
    EXPECT_TRUE(payloadExists(file("fetched.zip")));
    for (const auto& report : progress->payloadReports("completed")) {
        EXPECT_EQ(report.workItemIdx, 0);
    }
}

TEST_F(PayloadDownloadTest, ADigestMismatchDeletesOnlyThatFileAndFailsTheTree) {
    PackageManifest first = release("net.veltro.first", 4096, "first.zip");
    PackageManifest second = release("net.veltro.second", 4096, "second.zip");
    second.setPayloadMD5Hash("0123456789abcdef0123456789abcdef");
    test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);

    EXPECT_EQ(job({first, second})->executeJob(), eJobFailed);
    EXPECT_TRUE(payloadExists(file("first.zip")));
    EXPECT_FALSE(payloadExists(file("second.zip")));
    EXPECT_TRUE(flag->get());
    EXPECT_EQ(pkgLog.count("MD5 does not match for '" + file("second.zip") + "'"), 1u);
    EXPECT_EQ(pkgLog.count("Download has failed for '" + file("second.zip") +
                           "'. Attempting to remove file"),
              1u);
    const auto errors = progress->payloadReports("error");
    ASSERT_EQ(errors.size(), 1u);
    const std::string expected =
        "{\"domain\":\"tessel.manifest.download\",\"type\":\"md5Error\",\"context\":{"
        "\"expected\":\"0123456789abcdef0123456789abcdef\",\"calculated\":\"" +
        FakePayload{"net.veltro.second", 4096}.md5() + "\",\"file\":\"" + file("second.zip") +
        "\"}}";
    EXPECT_EQ(errors[0].detail, expected);
}

TEST_F(PayloadDownloadTest, DigestsCompareAsHexadecimalInAnyCase) {
    PackageManifest shouting = release("net.veltro.upper", 2048, "upper.zip");
    shouting.setPayloadMD5Hash(upper(shouting.getPayloadMD5Hash()));
    EXPECT_EQ(job({shouting})->executeJob(), eJobSuccess);
    EXPECT_TRUE(payloadExists(file("upper.zip")));

    const std::string digest = FakePayload{"x", 16}.md5();
    struct Case {
        std::string expected;
        bool matches;
    } cases[] = {
        {digest, true},        {upper(digest), true},           {digest.substr(0, 31), false},
        {digest + "0", false}, {" " + digest.substr(1), false}, {"g" + digest.substr(1), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadManifestPayloads::digestsMatch(c.expected, digest), c.matches)
            << c.expected;
    }
}

TEST_F(PayloadDownloadTest, AMissingDigestFailsWithDashes) {
    PackageManifest unsigned_ = release("net.veltro.nodigest", 128, "nodigest.zip");
    unsigned_.setPayloadMD5Hash("");
    EXPECT_EQ(job({unsigned_})->executeJob(), eJobFailed);
    EXPECT_FALSE(payloadExists(file("nodigest.zip")));
    EXPECT_TRUE(flag->get());
    const auto errors = progress->payloadReports("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].detail,
              "{\"domain\":\"tessel.manifest.download\",\"type\":\"md5Error\",\"context\":{"
              "\"expected\":\"-\",\"calculated\":\"-\",\"file\":\"" +
                  file("nodigest.zip") + "\"}}");
}

TEST_F(PayloadDownloadTest, AnExistingFileWithoutOverwriteFailsWith500AndStays) {
    const PackageManifest manifest = release("net.veltro.present", 128, "present.zip");
    ::mkdir((std::string(std::getenv("TARNBY_ROOT")) + "/var").c_str(), 0755);
    ASSERT_EQ(job({})->executeJob(), eJobSuccess);  // makes the folder
    std::ofstream(file("present.zip")) << "old";
    test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);
    EXPECT_EQ(job({manifest})->executeJob(), eJobFailed);
    EXPECT_EQ(pkgLog.count("Error downloading content: rc: 500"), 1u);
    std::ifstream in(file("present.zip"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old");
    EXPECT_EQ(service.server().hits("/payloads/net.veltro.present"), 0u);

    flag->set(false);
    EXPECT_EQ(job({manifest}, true)->executeJob(), eJobSuccess);
}

TEST_F(PayloadDownloadTest, RaisingTheFlagMidTransferStopsItAndEndsAborted) {
    const PackageManifest manifest =
        release("net.veltro.stalls", 1024 * 1024, "stalls.zip", 64 * 1024);
    // The task is cancelled while the payload reports its first bytes.
    class CancellingProgress : public RecordingDeployProgress {
      public:
        explicit CancellingProgress(RefPtr<SharedState<bool>> flag) : _flag(flag) {}
        void onProgressReceived(const TesselActivityProgress& activity) override {
            RecordingDeployProgress::onProgressReceived(activity);
            if (activity.getActivityType() == std::string(DownloadManifestPayload::kActivityType)) {
                _flag->set(true);
            }
        }

      private:
        RefPtr<SharedState<bool>> _flag;
    };
    RefPtr<CancellingProgress> cancelling(new CancellingProgress(flag));
    progress = cancelling;

    EXPECT_EQ(job({manifest})->executeJob(), eJobAborted);
    EXPECT_FALSE(payloadExists(file("stalls.zip")));
    const auto cancelled = progress->payloadReports("cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].detail, "{}");
    EXPECT_TRUE(progress->payloadReports("error").empty());
    EXPECT_TRUE(flag->get());

    // A flag raised before the transfer: nothing is fetched, the reason is given.
    const PackageManifest later = release("net.veltro.later", 64, "later.zip");
    EXPECT_EQ(job({later})->executeJob(), eJobAborted);
    EXPECT_EQ(service.server().hits("/payloads/net.veltro.later"), 0u);
}

TEST_F(PayloadDownloadTest, APayloadNameThatIsNotOneFileNameWritesNothing) {
    test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);
    for (const char* name : {"../x", "..", ".", "", "sub/x.zip", "/etc/x"}) {
        SCOPED_TRACE(name);
        flag->set(false);
        const PackageManifest manifest = release("net.veltro.escape", 64, name);
        EXPECT_EQ(job({manifest})->executeJob(), eJobFailed);
        EXPECT_TRUE(flag->get());
    }
    EXPECT_EQ(pkgLog.count("DownloadManifestPayloads: invalid payload file name"), 6u);
    EXPECT_EQ(service.server().hits("/payloads/net.veltro.escape"), 0u);
    EXPECT_FALSE(payloadExists(folder + "/../x"));
    EXPECT_FALSE(payloadExists(folder + "/sub"));
}

TEST_F(PayloadDownloadTest, AFolderThatCannotBeMadeFailsAndNoManifestsComplete) {
    folder = "/proc/no-such-folder/downloads";
    test::Log4CppCapture pkgLog(DownloadManifestPayloads::kLogCategory);
    EXPECT_EQ(job({release("net.veltro.a", 8, "a.zip")})->executeJob(), eJobFailed);
    EXPECT_EQ(pkgLog.count("DownloadManifestPayloads: can not create download folder." + folder),
              1u);
    EXPECT_TRUE(service.linkQueries().empty());

    folder = std::string(std::getenv("TARNBY_ROOT")) + "/fresh/downloads";
    EXPECT_EQ(job({})->executeJob(), eJobSuccess);
    EXPECT_TRUE(payloadExists(folder));
    EXPECT_EQ(progress->getNumWorkItems(), 0);
}

TEST(EphemeralLinksTest, LinksReadUntilTheFirstBadElement) {
    struct Case {
        const char* body;
        bool ok;
        size_t links;
    } cases[] = {
        {"[]", true, 0},
        {"[{\"download_url\":\"https://a\",\"package_path\":\"p\"}]", true, 1},
        {"[{\"download_url\":\"https://a\"},{\"download_url\":\"https://b\",\"x\":1}]", true, 2},
        {"[{\"download_url\":\"https://a\"},{\"package_path\":\"p\"}]", false, 1},
        {"[{\"download_url\":\"https://a\"},7]", true, 1},  // read so far counts
        {"[7]", false, 0},
        {"{}", false, 0},
        {"", false, 0},
        {"nonsense", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<EphemeralLink> links;
        EXPECT_EQ(DownloadManifestPayloads::parseEphemeralLinks(c.body, links), c.ok) << c.body;
        EXPECT_EQ(links.size(), c.links) << c.body;
    }
    std::vector<EphemeralLink> links;
    DownloadManifestPayloads::parseEphemeralLinks(
        "[{\"download_url\":\"https://a\",\"package_path\":\"p\"}]", links);
    EXPECT_EQ(links[0].download_url, "https://a");
    EXPECT_EQ(links[0].package_path, "p");
}

TEST(MockPayloadsTest, SimulatedRunsReplayTheirReports) {
    RefPtr<RecordingDeployProgress> progress(new RecordingDeployProgress());
    DownloadManifestPayloads job({}, PayloadDownloadSettings{}, progress);
    job.setMockStep(std::chrono::milliseconds(0));

    job.mockPrepare();
    EXPECT_EQ(progress->getCurrentStageIdx(),
              DeployContentActivityProgress::kStagePayloadsDownload);
    EXPECT_EQ(progress->getTotalBytesForAllPayloads(), 5000u);
    EXPECT_EQ(progress->getNumWorkItems(), 5);

    job.mockSuccess();
    EXPECT_EQ(progress->payloadReports("progress").size(), 50u);
    EXPECT_EQ(progress->payloadReports("completed").size(), 5u);
    EXPECT_NE(progress->payloadReports("completed").back().json.find("\"bytesReceived\" : 250"),
              std::string::npos);
    EXPECT_EQ(progress->getWorkItemIdx(), 4);

    RefPtr<RecordingDeployProgress> failing(new RecordingDeployProgress());
    DownloadManifestPayloads failingJob({}, PayloadDownloadSettings{}, failing);
    failingJob.setMockStep(std::chrono::milliseconds(0));
    failingJob.mockFailure("md5Error");
    EXPECT_EQ(failing->payloadReports("completed").size(), 2u);
    EXPECT_EQ(failing->payloadReports("progress").size(), 27u);
    const auto errors = failing->payloadReports("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].detail.find("\"type\":\"md5Error\""), std::string::npos);
    EXPECT_EQ(failing->getNumWorkItems(), 5);
    EXPECT_EQ(failing->getWorkItemIdx(), 2);

    // The real pause between reports, unless a test shortens it.
    EXPECT_EQ(DownloadManifestPayloads({}, PayloadDownloadSettings{}, progress).getMockStep(),
              std::chrono::milliseconds(200));
}
