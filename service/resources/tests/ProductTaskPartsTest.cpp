#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/resources/tests/ProductResourceFixture.h"
#include "service/tasks/controller/TaskController.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"

using namespace ZT;
using namespace ZT::test;

namespace {

constexpr const char* kProductMissingKey = "err.prod.product-missing";

ZTL::ProductData identity(const std::string& identifier, const std::string& version) {
    ZTL::ProductData product;
    product.SetValue(ZTL::kProductIdentifierKey, identifier);
    product.SetValue(ZTL::kProductVersionKey, version);
    return product;
}

std::string keyOf(const PeerReply& reply) {
    std::string key;
    GetJsonType<json::String>("key", key, parse(reply.body));
    return key;
}

TaskController& tasks() {
    return TaskController::getInstance();
}

// Whether a record of the identifier and version is installed, as "files" answers it.
class ProductTaskPartsTest : public ProductResourceTest {
  protected:
    bool installed(const std::string& identifier, const std::string& version) {
        return post("files", R"({"identifier": ")" + identifier + R"(", "version": ")" + version +
                                 R"("})")
                   .status == 0;
    }
};

// ---- "remove" and "mark_uninstalled" ----

TEST_F(ProductTaskPartsTest, TheClientRemovesAndMarksUninstalledStoredProducts) {
    database().addProduct(kInstalled, "1.2.0", 1);
    database().addProduct(kInstalled, "1.3.0", 1);
    ZTL::TesselClient client;
    ASSERT_EQ(client.RemoveProduct(identity(kInstalled, "1.2.0")), 0);
    EXPECT_FALSE(installed(kInstalled, "1.2.0"));
    EXPECT_TRUE(installed(kInstalled, "1.3.0"));
    ASSERT_EQ(client.MarkProductUninstalled(identity(kInstalled, "1.3.0")), 0);
    EXPECT_FALSE(installed(kInstalled, "1.3.0"));
    // Neither is stored as installed any more.
    EXPECT_NE(client.RemoveProduct(identity(kInstalled, "1.2.0")), 0);
    EXPECT_NE(client.MarkProductUninstalled(identity(kInstalled, "1.3.0")), 0);
}

TEST_F(ProductTaskPartsTest, AChangedProductIsAnsweredAsReceivedNotAsStored) {
    for (const char* part : {"remove", "mark_uninstalled"}) {
        database().addProduct(kInstalled, "1.2.0", 1);
        const PeerReply reply = post(part, R"({"identifier": "com.tarnby.products.delta.app",
            "version": "1.2.0", "display_name": "As Sent", "unknown_member": "x"})");
        EXPECT_EQ(reply.status, 0) << part;
        json::Object product = parse(reply.body);
        EXPECT_EQ(json::String(product["identifier"]).Value(), kInstalled) << part;
        EXPECT_EQ(json::String(product["display_name"]).Value(), "As Sent") << part;
        EXPECT_EQ(product.Find("unknown_member"), product.End()) << part;
        EXPECT_FALSE(installed(kInstalled, "1.2.0")) << part;
    }
}

// Both parts read the body alike and change nothing for a peer that is not privileged.
TEST_F(ProductTaskPartsTest, ProductChangesFollowTheBodyAndPeerRules) {
    const std::string stored = R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0"})";
    struct Case {
        const char* name;
        int64_t uid;
        std::string body;
        int status;
        const char* key;  // the product exception's key; null: no body
        bool stillInstalled;
    } cases[] = {
        {"another uid", kNobody, stored, 403, nullptr, true},
        {"a peer without credentials", -1, stored, 403, nullptr, true},
        {"no version", ::getuid(), R"({"identifier": "com.tarnby.products.delta.app"})", 400,
         nullptr, true},
        {"a version that is no string", ::getuid(),
         R"({"identifier": "com.tarnby.products.delta.app", "version": 1})", 400, nullptr, true},
        {"no body", ::getuid(), "", 404, kProductMissingKey, true},
        {"a JSON array", ::getuid(), "[" + stored + "]", 404, kProductMissingKey, true},
        {"a product not stored", ::getuid(),
         R"({"identifier": "com.tarnby.products.delta.app", "version": "9.0"})", 404,
         kProductMissingKey, true},
        {"the stored product", ::getuid(), stored, 0, nullptr, false},
        {"the stored product from root", 0, stored, 0, nullptr, false},
    };
    for (const char* part : {"remove", "mark_uninstalled"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(part) + ": " + c.name);
            if (c.uid == 0 && ::getuid() != 0) {
                continue;  // root is privileged wherever the suite runs; the service's uid is too
            }
            if (!installed(kInstalled, "1.2.0")) {
                database().addProduct(kInstalled, "1.2.0", 1);
            }
            const PeerReply reply = post(part, c.body, c.uid);
            EXPECT_EQ(reply.status, c.status);
            if (c.key != nullptr) {
                EXPECT_EQ(keyOf(reply), c.key) << reply.body;
            } else if (c.status != 0) {
                EXPECT_EQ(reply.body, "");
            }
            drainDatabaseStrand();
            EXPECT_EQ(installed(kInstalled, "1.2.0"), c.stillInstalled);
        }
    }
}

// Over the socket the transport names the peer: another user's client changes nothing.
TEST_F(ProductTaskPartsTest, OverTheSocketAnotherUserMayNotRemoveOrUninstall) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    database().addProduct(kInstalled, "1.2.0", 1);
    const std::string product =
        R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0"})";
    const int64_t before = tasks().nextTaskId();
    for (const char* part : {"remove", "mark_uninstalled", "uninstall"}) {
        EXPECT_EQ(statusOverSocketAsNobody(part, product), 403) << part;
    }
    // What every local client may ask still answers.
    EXPECT_EQ(statusOverSocketAsNobody("cancel", "{}"), 0);
    EXPECT_EQ(statusOverSocketAsNobody("query_uninstall_steps", product), 0);
    drainDatabaseStrand();
    EXPECT_TRUE(installed(kInstalled, "1.2.0"));
    EXPECT_EQ(tasks().nextTaskId(), before + 1) << "a task was started";
}

TEST_F(ProductTaskPartsTest, RemovingAMasterSetProductKeepsItsPlaceholder) {
    database().addProduct(kTool, "2024.1.0", 1);
    ZTL::TesselClient client;
    ASSERT_EQ(client.RemoveProduct(identity(kTool, "2024.1.0")), 0);
    EXPECT_FALSE(installed(kTool, "2024.1.0"));
    std::vector<ZTL::ProductData> all;
    ASSERT_EQ(client.GetProducts(all, false, false), 0);
    size_t tools = 0;
    for (const ZTL::ProductData& product : all) {
        tools += product.GetValue(ZTL::kProductIdentifierKey) == kTool ? 1 : 0;
    }
    EXPECT_GE(tools, 1u);
}

// ---- "query_uninstall_steps" and "uninstall" ----

TEST_F(ProductTaskPartsTest, UninstallStepsOfAnInstalledProduct) {
    database().addProduct(kInstalled, "1.2.0", 1);
    ZTL::TesselClient client;
    ZTL::TesselClient::UninstallDetails details;
    ASSERT_EQ(client.GetUninstallDetails(kInstalled, "1.2.0", details), 0);
    EXPECT_TRUE(details.canUninstall);
    EXPECT_EQ(details.displayName, kInstalled);

    // Without an identifier the controller's failure comes back in the body, status unset.
    for (const std::string& body : {std::string(R"({"version": "1.0"})"), std::string("[1]"),
                                    std::string(""), std::string(R"({"identifier": 5})")}) {
        const PeerReply reply = post("query_uninstall_steps", body);
        EXPECT_EQ(reply.status, 0) << body;
        EXPECT_EQ(parse(reply.body),
                  parse(R"({"status": 500, "message": "product identifier is empty"})"))
            << body;
    }
    // The steps only read: any local user may ask.
    EXPECT_EQ(post("query_uninstall_steps",
                   R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0"})", kNobody)
                  .status,
              0);
}

TEST_F(ProductTaskPartsTest, TheClientStartsAnUninstallTask) {
    database().addProduct(kInstalled, "1.2.0", 1);
    database().addProduct(kInstalled, "1.3.0", 1);
    ZTL::TesselClient client;
    int64_t taskId = 0;
    ASSERT_EQ(client.UninstallProduct(kInstalled, "1.2.0", &taskId), 0);
    EXPECT_GT(taskId, 0);

    const PeerReply reply =
        post("uninstall", R"({"identifier": "com.tarnby.products.delta.app", "version": "1.3.0"})");
    EXPECT_EQ(reply.status, 0);
    json::Object body = parse(reply.body);
    EXPECT_EQ(json::Number(body["status"]).Value(), 200.0);
    EXPECT_EQ(json::String(body["message"]).Value(), "Deploy job has been submitted");
    json::Object record = body["taskRecord"];
    EXPECT_EQ(json::Number(record["taskId"]).Value(), static_cast<double>(taskId + 1));
    EXPECT_EQ(json::String(record["description"]).Value(), "Uninstall content");
}

TEST_F(ProductTaskPartsTest, AnUninstallThatCannotBeStartedStartsNoTask) {
    const std::string forbidden =
        R"({"status": 403, "message": "uninstalling is reserved to the privileged helper"})";
    const std::string invalid = R"({"status": 400, "message": "invalid input payload"})";
    struct Case {
        const char* name;
        int64_t uid;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"another uid", kNobody, R"({"identifier": "com.tarnby.products.delta.app"})", 403,
         forbidden},
        {"a peer without credentials", -1, R"({"identifier": "com.tarnby.products.delta.app"})",
         403, forbidden},
        {"no identifier", ::getuid(), R"({"version": "1.2.0"})", 400, invalid},
        {"an empty identifier", ::getuid(), R"({"identifier": ""})", 400, invalid},
        {"an identifier that is no string", ::getuid(), R"({"identifier": 12})", 400, invalid},
        {"a test that is no object", ::getuid(),
         R"({"identifier": "com.tarnby.products.delta.app", "test": 1})", 400, invalid},
        {"no body", ::getuid(), "", 400, invalid},
        {"a JSON array", ::getuid(), R"([{"identifier": "com.tarnby.products.delta.app"}])", 400,
         invalid},
    };
    const int64_t before = tasks().nextTaskId();
    for (const Case& c : cases) {
        const PeerReply reply = post("uninstall", c.body, c.uid);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.name;
    }
    EXPECT_EQ(tasks().nextTaskId(), before + 1) << "a task was started";
}

// ---- "cancel" ----

// Registers tasks under fixed ids for the cancel table, and forgets them afterwards.
class ProductCancelPartTest : public ProductTaskPartsTest {
  protected:
    void SetUp() override {
        ProductTaskPartsTest::SetUp();
        for (const int64_t id : kRunning) {
            tasks().createTask(RefPtr<Job>(), "Test task", id);
        }
    }
    void TearDown() override {
        for (const int64_t id : kRunning) {
            tasks().removeTask(id);
        }
        ProductTaskPartsTest::TearDown();
    }
    static constexpr int64_t kRunning[] = {3, 5, 7};
};

TEST_F(ProductCancelPartTest, TheIdsAreReadAndTheRunningOnesAnswered) {
    const std::string manyIds = [] {
        std::string ids = "[3";
        for (size_t i = 1; i <= kMaxCancelTaskIds; ++i) {
            ids += ", 0";
        }
        return ids + "]";
    }();
    const std::string enoughIds = [] {
        std::string ids = "[3";
        for (size_t i = 1; i < kMaxCancelTaskIds; ++i) {
            ids += ", 0";
        }
        return ids + "]";
    }();
    struct Case {
        std::string body;
        int status;
        std::string reply;  // empty: no body
    } cases[] = {
        {R"({"taskId": 7, "taskIds": [7, 3, 1e300, "x"]})", 0,
         R"({"status": 200, "stoppingTaskIds": [3, 7]})"},
        {R"({"taskId": 5.9})", 0, R"({"status": 200, "stoppingTaskIds": [5]})"},
        {R"({"taskId": -0.5, "taskIds": [3.99, 5]})", 0, R"({"status": 200, "stoppingTaskIds": [3, 5]})"},
        {R"({"taskId": "3", "taskIds": 5})", 0, R"({"status": 200, "stoppingTaskIds": []})"},
        {R"({"taskId": 1e19, "taskIds": [-1e300, 1e300, null, [3], {"id": 5}]})", 0,
         R"({"status": 200, "stoppingTaskIds": []})"},
        {R"({"taskIds": [9, 8, 4]})", 0, R"({"status": 200, "stoppingTaskIds": []})"},
        {"{}", 0, R"({"status": 200, "stoppingTaskIds": []})"},
        {R"({"taskIds": )" + enoughIds + "}", 0, R"({"status": 200, "stoppingTaskIds": [3]})"},
        {R"({"taskIds": )" + manyIds + "}", 400, ""},
        {"[3, 5]", 400, ""},
        {"", 400, ""},
        {"not json", 400, ""},
    };
    for (const Case& c : cases) {
        // Any local client may cancel.
        for (const int64_t uid : {static_cast<int64_t>(::getuid()), static_cast<int64_t>(kNobody)}) {
            const PeerReply reply = post("cancel", c.body, uid);
            EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 80);
            if (c.reply.empty()) {
                EXPECT_EQ(reply.body, "") << c.body.substr(0, 80);
            } else {
                EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.body.substr(0, 80);
            }
        }
    }
}

// ---- "download", "deploy" and "checkforupdate", against the package service on loopback ----

class DeploymentPartsTest : public ProductTaskPartsTest {
  protected:
    void SetUp() override {
        packages.start();
        // Every link request answers the payload served under the release's name.
        packages.answerLinksWith([this](const PackageQuery& query) {
            return HttpTestResponse::Text(200, LinksAnswer({packages.payloadUrl(query.param("id"))}));
        });
        // The payload stalls: the task keeps running until it is cancelled or the server stops.
        FakePayload payload;
        payload.name = kTool;
        payload.size = 64 * 1024;
        payload.stallAfterBytes = 1024;
        FakeRelease release;
        release.name = kTool;
        release.version = "2024.1";
        release.uuid = "u-tool";
        release.payloadFilename = "AlphaTool.zip";
        release.filesize = static_cast<int64_t>(payload.size);
        release.payloadMd5 = payload.md5();
        packages.addPayload(payload);
        packages.answerReleases({release});
        ProductTaskPartsTest::SetUp();
    }
    void TearDown() override {
        // Ends the stalled transfers before the service stops.
        packages.stop();
        ProductTaskPartsTest::TearDown();
    }

    void addMyAccount() { database().addAccount(nameOf(::getuid()), "me@example.com", "cid-1"); }

    FakeEndpointConfig endpoint{"production"};
    FakePackageService packages;
};

TEST_F(DeploymentPartsTest, TheClientStartsDownloadsAndDeploymentsAndCancelsThem) {
    addMyAccount();
    ZTL::TesselClient client;
    int64_t download = 0;
    ASSERT_EQ(client.DownloadContent(&download, kTool, "*", "linux", 0), 0);
    int64_t install = 0;
    ASSERT_EQ(client.DeployContentByRegistry(&install, kTool, "*", 0), 0);
    int64_t update = 0;
    ASSERT_EQ(client.UpdateContentByRegistry(&update, true, kTool, ">=2024", 0), 0);
    EXPECT_GT(download, 0);
    EXPECT_EQ(std::set<int64_t>({download, install, update}).size(), 3u);

    std::string reply;
    ASSERT_EQ(client.CancelTasks({update, download, update + 1000}, reply), 0);
    const std::vector<int64_t> sorted = download < update ? std::vector<int64_t>{download, update}
                                                          : std::vector<int64_t>{update, download};
    EXPECT_EQ(parse(reply), parse(R"({"status": 200, "stoppingTaskIds": [)" +
                                  std::to_string(sorted[0]) + ", " + std::to_string(sorted[1]) +
                                  "]}"));
    // Raw frames for what the client never sends: one id alone, as "taskId".
    const PeerReply one = post("cancel", R"({"taskId": )" + std::to_string(install) + ".7}");
    EXPECT_EQ(parse(one.body), parse(R"({"status": 200, "stoppingTaskIds": [)" +
                                     std::to_string(install) + "]}"));
}

TEST_F(DeploymentPartsTest, RepliesOfAStartedDownloadAndDeployment) {
    addMyAccount();
    PeerReply reply = post("download", R"({"package_identifier": "com.tarnby.products.alpha.tool",
        "platform": "linux", "eventStreamRequestId": 4})");
    EXPECT_EQ(reply.status, 0);
    json::Object body = parse(reply.body);
    EXPECT_EQ(json::Number(body["status"]).Value(), 200.0);
    EXPECT_EQ(json::String(body["message"]).Value(), "job has been submitted");
    const double downloadId = json::Number(body["taskId"]).Value();
    EXPECT_GT(downloadId, 0.0);

    // The type is read in any case; a download then goes to its own folder.
    reply = post("deploy", R"({"package_identifier": "com.tarnby.products.alpha.tool",
        "deployment_type": "INSTALL", "version_criteria": "*"})");
    EXPECT_EQ(reply.status, 0);
    body = parse(reply.body);
    EXPECT_EQ(json::Number(body["status"]).Value(), 200.0);
    EXPECT_EQ(json::String(body["message"]).Value(), "Deploy job has been submitted");
    json::Object record = body["taskRecord"];
    EXPECT_EQ(json::Number(record["taskId"]).Value(), downloadId + 1);
    EXPECT_EQ(json::String(record["description"]).Value(), "Deployment");
}

TEST_F(DeploymentPartsTest, FailuresAndRefusalsOfDownloadAndDeploy) {
    // No account for the caller's machine user yet.
    const std::string other = R"("username": "somebody-else")";
    const std::string tool = R"("package_identifier": "com.tarnby.products.alpha.tool")";
    struct Case {
        const char* name;
        const char* part;
        int64_t uid;
        std::string body;
        int status;
        const char* member;  // the member that carries the failure's text
        double bodyStatus;   // its "status", 0 when none
    } cases[] = {
        {"no account", "download", ::getuid(), "{" + tool + "}", 400, "reason", 0},
        {"no account", "deploy", ::getuid(), "{" + tool + "}", 0, "message", 500},
        {"no body", "download", ::getuid(), "", 400, "reason", 0},
        {"no body", "deploy", ::getuid(), "", 0, "message", 500},
        {"another user from an unprivileged peer", "download", kNobody, "{" + tool + ", " + other + "}",
         403, "message", 403},
        {"another user from an unprivileged peer", "deploy", kNobody, "{" + tool + ", " + other + "}",
         403, "message", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + ": " + c.name);
        const PeerReply reply = post(c.part, c.body, c.uid);
        EXPECT_EQ(reply.status, c.status);
        json::Object body = parse(reply.body);
        std::string text;
        EXPECT_TRUE(GetJsonType<json::String>(c.member, text, body)) << reply.body;
        EXPECT_FALSE(text.empty());
        double status = 0;
        GetJsonType<json::Number>("status", status, body);
        EXPECT_EQ(status, c.bodyStatus) << reply.body;
    }
    // The client hears the failures as such.
    ZTL::TesselClient client;
    int64_t taskId = 0;
    EXPECT_NE(client.DownloadContent(&taskId, kTool, "*", "linux", 0), 0);
    EXPECT_NE(client.DeployContentByRegistry(&taskId, kTool, "*", 0), 0);
}

// "download" reads its members only from a body whose client session reads.
TEST_F(DeploymentPartsTest, DownloadBodyRules) {
    addMyAccount();
    struct Case {
        const char* name;
        std::string body;
        int status;
        bool started;
    } cases[] = {
        {"the identifier alone", R"({"package_identifier": "com.tarnby.products.alpha.tool"})", 0,
         true},
        {"criteria that match", R"({"package_identifier": "com.tarnby.products.alpha.tool",
            "version_criteria": ">=2024"})", 0, true},
        {"criteria that match nothing", R"({"package_identifier": "com.tarnby.products.alpha.tool",
            "version_criteria": "<2000"})", 400, false},
        {"a session that does not read", R"({"package_identifier": "com.tarnby.products.alpha.tool",
            "client_pid": "seven", "session_datetime": 5})", 400, false},
        {"an identifier that is no string", R"({"package_identifier": 5})", 400, false},
        {"a JSON array", R"([{"package_identifier": "com.tarnby.products.alpha.tool"}])", 400,
         false},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post("download", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        json::Object body = parse(reply.body);
        EXPECT_EQ(body.Find("taskId") != body.End(), c.started) << c.name;
        EXPECT_EQ(body.Find("reason") != body.End(), !c.started) << c.name;
    }
}

TEST_F(DeploymentPartsTest, AnUpdateCheckIsAnsweredAtOnceWithItsContext) {
    addMyAccount();
    ZTL::TesselClient client;
    EXPECT_EQ(client.CheckForUpdates("from-the-client"), 0);
    struct Case {
        int64_t uid;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {::getuid(), R"({"request_context": "ctx-1"})", 0,
         R"({"status": 200, "requestContext": "ctx-1"})"},
        {::getuid(), R"({"request_context": 7})", 0, R"({"status": 200, "requestContext": ""})"},
        {::getuid(), "", 0, R"({"status": 200, "requestContext": ""})"},
        {::getuid(), "[1]", 0, R"({"status": 200, "requestContext": ""})"},
        {kNobody, R"({"request_context": "mine"})", 0,
         R"({"status": 200, "requestContext": "mine"})"},
        {kNobody, R"({"request_context": "theirs", "username": "somebody-else"})", 403,
         R"({"status": 403, "message": "not permitted for another user"})"},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post("checkforupdate", c.body, c.uid);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.body;
    }
}

}  // namespace
