/*
 * Tests the product resources against a running service over a primed database: each test stores
 * rows, sends requests and checks the reply's status and body. Requests go through the resource
 * tree with a chosen user id, through the client library, or over the socket, where a child
 * process can act as another user. The master set gives three products that are stored but not
 * installed, so one added row makes a list of four. The listing tests share one larger fixture and
 * the texts of ProductListReplies.h. Tests that change process-wide state, such as the interface
 * store or the resolve time-out, put it back themselves.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/InterfaceStore.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "model/QVErrorResponse.h"
#include "model/QvPushMessages.h"
#include "service/catalogue/DatabaseJob.h"
#include "service/catalogue/ProductController.h"
#include "service/database/Database.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/Product.h"
#include "service/resources/ProductRequestJob.h"
#include "service/resources/qvo/ProductResource.h"
#include "service/resources/tests/ProductListReplies.h"
#include "service/resources/tests/ProductResourceFixture.h"
#include "service/tasks/PushMessageQuery.h"
#include "testing/CaseName.h"
#include "testing/ExecedChild.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"
#include "testing/PrimedProductDatabase.h"
#include "testing/RecordingStreamListener.h"
#include "testing/RecordingWriter.h"
#include "testing/StrandJobs.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::PeerReply;

namespace {

using namespace ZT::test;

// Keeps the order and any repeats of the reply, so comparing the result with a vector checks order
// and count as well as the names.
std::vector<std::string> identifiersOf(const json::Array& products) {
    std::vector<std::string> identifiers;
    for (const json::UnknownElement& product : products) {
        const json::Object& object = product;
        identifiers.push_back(json::String(object["identifier"]).Value());
    }
    return identifiers;
}

// The same calls are made for both forms of the list, since the client has to read product_type as
// a string in one and as a number in the other. Only the row added here has an install state above
// 0, so the installed filter must leave it alone in the result.
TEST_F(ProductResourceTest, TheClientListsStoredAndMasterSetProducts) {
    database().addProduct(kInstalled, "1.2.0", 1);
    ZTL::TesselClient client;
    for (const bool detail : {true, false}) {
        std::vector<ZTL::ProductData> all;
        ASSERT_EQ(client.GetProducts(all, detail, false), 0);
        std::set<std::string> identifiers;
        for (const ZTL::ProductData& product : all) {
            identifiers.insert(product.GetValue(ZTL::kProductIdentifierKey));
        }
        // The set drops order and repeats, so this checks only which products are present;
        // ListOptionsComeFromTheQueryAndTheBody checks the count.
        EXPECT_EQ(identifiers, (std::set<std::string>{kSuite, kTool, kKit, kInstalled}));

        std::vector<ZTL::ProductData> installed;
        ASSERT_EQ(client.GetProducts(installed, detail, true), 0);
        ASSERT_EQ(installed.size(), 1u);
        // The master-set entries all carry version 2023.1.0, so 1.2.0 shows that the stored row
        // came back.
        EXPECT_EQ(installed[0].GetValue(ZTL::kProductVersionKey), "1.2.0");
    }
}

// Follows the options from the request to the shape of the reply, where the ProductListOptions
// test looks at the reader alone. Either source can turn detail off or the filter on, and neither
// can undo the other: detail=true in the query with "false" in the body gives the short form. A
// JSON false is not a string and changes nothing, and the filter value must match in case.
TEST_F(ProductResourceTest, ListOptionsComeFromTheQueryAndTheBody) {
    database().addProduct(kInstalled, "1.2.0", 1);
    struct Case {
        const char* query;
        const char* body;
        bool detail;
        bool installedOnly;
    } cases[] = {
        {"", "", true, false},
        {"?detail=False", "", false, false},
        {"?detail=f", "", false, false},
        {"?detail=false", "", false, false},
        {"?detail=", "", true, false},
        {"?detail=true", "", true, false},
        {"", R"({"detail": "False"})", false, false},
        {"", R"({"detail": false})", true, false},
        {"?detail=true", R"({"detail": "false"})", false, false},
        {"?filter=Installed", "", true, false},
        {"?filter=installed", "", true, true},
        {"?filter=other", R"({"filter": "installed"})", true, true},
        {"?filter=installed", "not json", true, true},
        {"?detail=no&filter=installed", R"({"detail": "f"})", false, true},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post(std::string("list") + c.query, c.body);
        // Success is status 0 here, not 200.
        ASSERT_EQ(reply.status, 0) << c.query << c.body;
        json::Object object = parse(reply.body);
        EXPECT_EQ(json::String(object["request-handled"]).Value(), "list");
        const json::Array& products = object["products"];
        // Without this an empty list would pass the loop over the elements below, which would then
        // check nothing.
        ASSERT_FALSE(products.Empty());
        if (c.installedOnly) {
            EXPECT_EQ(identifiersOf(products), std::vector<std::string>{kInstalled});
        } else {
            // Three products of the master set and the one stored above.
            EXPECT_EQ(products.Size(), 4u) << c.query << c.body;
        }
        for (const json::UnknownElement& element : products) {
            const json::Object& product = element;
            if (c.detail) {
                EXPECT_GT(product.Size(), 4u) << c.query << c.body;
                // The JSON kind of product_type tells the forms apart: a string in the detailed
                // form, a number in the short one.
                EXPECT_NO_THROW(static_cast<void>(json::String(product["product_type"])));
            } else {
                // Stops the test on a wrong size, so that Begin() on the next line is not read
                // from an empty object.
                ASSERT_EQ(product.Size(), 4u) << c.query << c.body;
                EXPECT_EQ(product.Begin()->name, "identifier");
                EXPECT_NO_THROW(static_cast<void>(json::Number(product["product_type"])));
            }
        }
    }
}

TEST_F(ProductResourceTest, TheListIsWrittenInTheObjectLayoutWithKeysInTableOrder) {
    ZTL::Product odd = test::TestDatabase::makeProduct(kInstalled, "1.2.0", 1);
    // Holds a quote, a backslash, a newline, a control character and a two-byte UTF-8 letter, so
    // that each way of escaping is met. The space after \x01 also ends the hex escape; without it
    // the letters c, a and f would be read as further digits.
    odd.displayName = std::string("Delta \"app\"\\\n\x01 caf\xc3\xa9");
    odd.buyUrl = "https://shop.example/delta?a=1&b=/2";
    database().addProduct(odd);
    for (const char* part : {"list", "list?detail=false"}) {
        const PeerReply reply = post(part, "");
        ASSERT_EQ(reply.status, 0) << part;
        json::Object object = parse(reply.body);
        // Parsing the reply and writing it again must give the same bytes, which pins the white
        // space, the escapes and the member order of the reply to those of json::Writer.
        EXPECT_EQ(json::Writer::ToString(object), reply.body) << part;
        const json::Array& products = object["products"];
        ASSERT_EQ(products.Size(), 4u) << part;
        // In detail, the members follow the product keys' table.
        for (const json::UnknownElement& element : products) {
            const json::Object& product = element;
            // Four members mean the short form, whose order (display_name before product_type) is
            // not that of the table.
            if (product.Size() == 4) {
                continue;
            }
            // Each search starts where the last match stood, so a member that comes earlier in the
            // table than the one before it is not found. The position then stays at the end, and
            // the members after it fail too. Members that a product lacks are simply skipped over.
            auto key = ZTL::kAllKeys.begin();
            for (const json::Object::Member& member : product) {
                key = std::find(key, ZTL::kAllKeys.end(), member.name);
                EXPECT_NE(key, ZTL::kAllKeys.end()) << part << " " << member.name;
            }
        }
        // The suite comes first and the other products follow by display name, so the name
        // starting with "Delta" lands behind Alpha Tool and Beta Kit, at index 3.
        const json::Object& delta = products[3];
        EXPECT_EQ(json::String(delta["display_name"]).Value(), odd.displayName) << part;
    }
}

// A right path with the wrong method, a part in the wrong case and a path without a part all count
// as unknown. The empty body sets these replies apart from the 404 for an identifier that is not
// stored, which carries a JSON error object.
TEST_F(ProductResourceTest, OtherActionsAndUnknownPartsReachTheClientAs404) {
    const std::pair<std::string, _zt_server_request_methods> cases[] = {
        {"/tessel/v1/products/list", eServerRequestGet},
        {"/tessel/v1/products/List", eServerRequestPost},
        {"/tessel/v1/products/availabletoinstall", eServerRequestPost},
        {"/tessel/v1/products", eServerRequestPost},
        {"/tessel/v1/products/queryGuiData", eServerRequestGet},
        {"/qvo/v1/products", eServerRequestPost},
        {"/qvo/v1/products/halcyon", eServerRequestGet},
    };
    for (const auto& c : cases) {
        const test::ServiceReply reply = harness->send(c.first, c.second);
        // Without a reply the status and body checked next would say nothing about the service.
        ASSERT_TRUE(reply.received) << c.first;
        EXPECT_EQ(reply.status, 404) << c.first;
        EXPECT_EQ(reply.body, "") << c.first;
    }
}

TEST_F(ProductResourceTest, RegistrationStoresTheProductAndFilesAnswersItsPaths) {
    ZTL::ProductData product = entry(kInstalled, "1", "Delta");
    // Replaces the 2023.1.0 that entry() sets, so that the look-ups below can ask with a shorter
    // form of the version.
    product.SetValue(ZTL::kProductVersionKey, "1.2.0");
    product.AddInstalledFilePaths({"/opt/Delta/bin/delta", "/opt/Delta/share/"});
    ZTL::TesselClient client;
    ASSERT_EQ(client.AddOrUpdateProduct(product), 0);

    ZTL::ProductData asked;
    asked.SetValue(ZTL::kProductIdentifierKey, kInstalled);
    // Asks for 1.2 where 1.2.0 is stored: versions are matched by value, not by text. The raw
    // request below shows that the reply then names the stored form, 1.2.0.
    asked.SetValue(ZTL::kProductVersionKey, "1.2");
    ASSERT_EQ(client.GetProductFiles(asked), 0);
    // The paths come back in the order given, with the trailing slash of the folder kept.
    EXPECT_EQ(asked.GetInstalledFilePaths(),
              (std::vector<std::string>{"/opt/Delta/bin/delta", "/opt/Delta/share/"}));

    const PeerReply files =
        post("files", R"({"identifier": ")" + std::string(kInstalled) + R"(", "version": "1.2"})");
    EXPECT_EQ(files.status, 0);
    EXPECT_EQ(parse(files.body),
              parse(R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0",
                        "files": ["/opt/Delta/bin/delta", "/opt/Delta/share/"]})"));
}

// A registration the database cannot store tells the client the database's own words (a full
// disk reads as such), not a bare 400.
TEST_F(ProductResourceTest, ARegistrationTheDatabaseCannotStoreSaysWhy) {
    // Runs the statement on the database strand, through the shared connection. SQLite keeps
    // query_only per connection, so setting it on another one would not stop the service's writes.
    // RunOnStrand returning an empty text means that the statement did not fail.
    const auto onDatabaseStrand = [](const std::string& sql) {
        EXPECT_EQ(ZT::test::RunOnStrand(ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand,
                                        [sql] { ZTL::Database::GetSharedInstance().Exec(sql); }),
                  "");
    };
    onDatabaseStrand("PRAGMA query_only = ON");
    ZTL::ProductData product = entry(kInstalled, "1", "Delta");
    product.SetValue(ZTL::kProductVersionKey, "1.3.0");
    ZTL::TesselClient client;
    // An EXPECT and not an ASSERT: an ASSERT that failed here would return before query_only is
    // switched off again.
    EXPECT_NE(client.AddOrUpdateProduct(product), 0);
    // Taken before the next call on the same client, so that the text belongs to the refused
    // registration.
    const std::string cause = client.LastFailure().describe();
    onDatabaseStrand("PRAGMA query_only = OFF");
    // SQLite's own message for a refused write contains the word "readonly".
    EXPECT_NE(cause.find("readonly"), std::string::npos) << cause;
    // The same product is accepted once writes are allowed, so nothing in the product itself
    // caused the failure.
    EXPECT_EQ(client.AddOrUpdateProduct(product), 0);
}

TEST_F(ProductResourceTest, RegistrationIsRefusedToOthersAndForUnsafePaths) {
    const std::string product =
        R"("identifier": "com.tarnby.products.zeta.app", "version": "2.0", "product_type": "1")";
    const std::string productMissing =
        R"({"key": "err.prod.product-missing", "msg": "", "context": {}})";
    // The rows all use the same identifier, so their order matters: the two that store the product
    // stand last. Once one has run, the look-up in the loop would find the product for any row
    // after it, and a refusal could no longer be told from a success.
    struct Case {
        int64_t uid;
        std::string body;
        int status;
        std::string reply;
        bool stored;
    } cases[] = {
        {kNobody, "{" + product + "}", 403,
         R"({"status": 403, "message": "product registration is reserved to the privileged helper"})",
         false},
        {-1, "{" + product + "}", 403,
         R"({"status": 403, "message": "product registration is reserved to the privileged helper"})",
         false},
        {::getuid(), "{" + product + R"(, "installed_file_paths": ["relative/file"]})", 400, "",
         false},
        {::getuid(), "{" + product + R"(, "installed_file_paths": ["/opt/../etc/passwd"]})", 400,
         "", false},
        {::getuid(), "{" + product + R"(, "installed_file_paths": ["/opt/./x", "/opt/y"]})", 400,
         "", false},
        {::getuid(), R"({"identifier": "com.tarnby.products.zeta.app"})", 400, "", false},
        {::getuid(), R"({"identifier": "com.tarnby.products.zeta.app", "version": "2.0"})", 400,
         R"({"key": "err.prod.bad-params", "msg": "missing type info", "context": {}})", false},
        {::getuid(), "", 400,
         R"({"key": "err.prod.bad-params", "msg": "missing type info", "context": {}})", false},
        {::getuid(), "{" + product + R"(, "installed_file_paths": "/opt/zeta"})", 0, "", true},
        {0, "{" + product + "}", 0, "", true},
    };
    // Each registration is followed by a look-up of its product, so a refusal is checked by its
    // effect as well as by its status. One bad path refuses the whole request, as the row with
    // /opt/./x and /opt/y shows, while a path list given as a plain string is accepted and stores
    // no paths.
    for (const Case& c : cases) {
        const PeerReply reply = post("add_or_update", c.body, c.uid);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // An empty expected reply means that the body must be empty too; other replies are
        // compared as parsed JSON, so their spacing does not count.
        if (c.reply.empty()) {
            EXPECT_EQ(reply.body, "") << c.body;
        } else {
            EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.body;
        }
        const PeerReply files = post("files", "{" + product + "}");
        if (c.stored) {
            EXPECT_EQ(files.status, 0) << c.body;
            // Both accepted rows end with an empty file list: one gave its paths as a string, the
            // other gave none.
            EXPECT_EQ(parse(files.body)["files"], json::UnknownElement(json::Array())) << c.body;
        } else {
            EXPECT_EQ(files.status, 400) << c.body;
            EXPECT_EQ(parse(files.body), parse(productMissing)) << c.body;
        }
    }
}

TEST_F(ProductResourceTest, FilesAnswersOnlyInstalledRecords) {
    database().addProduct(kInstalled, "1.2.0", 1);
    const std::string productMissing =
        R"({"key": "err.prod.product-missing", "msg": "", "context": {}})";
    // Two kinds of bad input are told apart. Empty content or an array is answered like a product
    // that is not there, with the product-missing object, but an object without a version, or with
    // a number as its identifier, gets a 400 with no body. Unknown members, such as "extra", are
    // ignored.
    struct Case {
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        // A master-set placeholder is stored but not installed.
        {R"({"identifier": "com.tarnby.products.alpha.tool", "version": "2023.1.0"})", 400,
         productMissing},
        {"", 400, productMissing},
        {"[1, 2]", 400, productMissing},
        {R"({"identifier": "com.tarnby.products.delta.app"})", 400, ""},
        {R"({"identifier": 7, "version": "1.2.0"})", 400, ""},
        {R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2", "extra": 1})", 0,
         R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0", "files": []})"},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post("files", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.reply.empty()) {
            EXPECT_EQ(reply.body, "") << c.body;
        } else {
            EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.body;
        }
    }
}

// The client of the test below, as another user: 0 when the service refused its registration.
TARNBY_EXECED_CHILD(RegisterAsAnotherUser) {
    const test::ServiceReply reply = test::SendServiceRequest(
        arguments.at(0), "/tessel/v1/products/add_or_update", eServerRequestPost,
        R"({"identifier": "com.tarnby.products.zeta.app", "version": "2.0",
            "product_type": "1"})");
    // A reply that was not received gives 1 as well, so a child that could not connect is not
    // taken for one that was refused.
    return reply.received && reply.status == 403 ? 0 : 1;
}

// The privileged check holds over the socket too: a client that runs as another user, in a
// process of its own.
TEST_F(ProductResourceTest, RegistrationOverTheSocketFromAnotherUserIsRefused) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    ::chmod(test::TestRoot::path().c_str(), 0755);
    // The child runs as nobody and needs search permission on the folders that lead to the socket.
    // Cutting the path at its last slash gives the socket's folder. If the child could not reach
    // the socket, it would get no reply and return 1 instead of seeing the 403.
    const std::string socketPath = harness->socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
    EXPECT_EQ(test::RunExecedChild("RegisterAsAnotherUser", {socketPath}, kNobody), 0);
    // Asked under the test's own user id: the 400 shows that the refused registration stored
    // nothing.
    EXPECT_EQ(
        post("files", R"({"identifier": "com.tarnby.products.zeta.app", "version": "2.0"})").status,
        400);
}

// Of the three entries in the master set only the one of type 0 is listed; the tool and the kit
// are left out. The whole reply is compared, so a further member or product would fail the test.
TEST_F(ProductResourceTest, GuiDataListsOnlySuitesInTheFullForm) {
    ZTL::TesselClient client;
    std::string reply;
    ASSERT_EQ(client.QueryGuiData(reply), 0);
    EXPECT_EQ(parse(reply), parse(R"({"products": [{
        "identifier": "com.tarnby.suites.alpha.release", "displayName": "Alpha Suite",
        "version": "2023.1.0", "uuid": "", "isInstalled": false, "isTarnbyProduct": true,
        "isMobileApp": false, "buyUrl": "https://shop.example/alpha"}]})"))
        << reply;
    // Content without a session still lists; no content at all is refused.
    EXPECT_EQ(post("queryGuiData", R"({"unrelated": 1})").status, 0);
    // An empty body is refused, while the JSON object with an unrelated member above is accepted.
    EXPECT_EQ(post("queryGuiData", "").status, 400);
}

// Stands in for the task controller's push-message query.
class FakePushMessageQuery : public PushMessageQuery {
  public:
    // Sets only the uuid and the button address of the item. The colour and the cancel button that
    // the test below expects are therefore filled in elsewhere, and the signature set here must
    // not turn up in the reply. The promise is already resolved when it is returned, so the
    // request does not have to wait for another job.
    RefPtr<Promise<RefPtr<Plenora::QvPushMessages>>> queryPushMessages() override {
        RefPtr<Plenora::QvPushMessages> messages(new Plenora::QvPushMessages());
        Plenora::QvPushMessages::MessagesItem item;
        item.uuid = "m-1";
        item.buttonUrl = "https://news.example/1";
        messages->messages = std::vector<Plenora::QvPushMessages::MessagesItem>{item};
        messages->signature = "not sent";
        return Promise<RefPtr<Plenora::QvPushMessages>>::Resolved(messages);
    }
};

// With no PushMessageQuery registered the part still succeeds, with an empty body. The fake is
// registered only for the second request.
TEST_F(ProductResourceTest, PushMessagesAreTheQuerysListOrAnEmptyReply) {
    PeerReply reply = post("queryPushMessages", "");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.body, "");

    RegisterInterfaceLazy<PushMessageQuery, FakePushMessageQuery>(
        [] { return new FakePushMessageQuery(); });
    reply = post("queryPushMessages", "");
    // The interface store is shared by the whole process, so the fake is taken out straight after
    // its one request; left in, it would also answer later tests.
    GetInterfaceStore().unregisterInterface(InterfaceIdOf<PushMessageQuery>());
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(parse(reply.body), parse(R"({"messages": [{"buttonUrl": "https://news.example/1",
        "color": "yellow", "showCancelButton": true, "uuid": "m-1"}]})"));
}

// ---- Release queries, against the package service on loopback ----

class ReleasePartsTest : public ProductResourceTest {
  protected:
    // The base set-up comes first because it starts the service; the package service only has to
    // be up before the first request of a test. The two releases differ in version and uuid, so a
    // reply shows which one was chosen.
    void SetUp() override {
        ProductResourceTest::SetUp();
        packages.start();
        packages.answerReleases({release("2023.1.0", "u-1"), release("2023.2.0", "u-2")});
    }
    // The reverse of SetUp: the package service stops before the service that calls it is torn
    // down.
    void TearDown() override {
        packages.stop();
        ProductResourceTest::TearDown();
    }
    // Both releases carry the name of the master set's tool, which is the identifier that the
    // requests ask for.
    static test::FakeRelease release(const std::string& version, const std::string& uuid) {
        test::FakeRelease r;
        r.name = kTool;
        r.version = version;
        r.uuid = uuid;
        return r;
    }

    // Members are constructed before SetUp runs, so this configuration is in place when the
    // service starts.
    test::FakeEndpointConfig endpoint{"production"};
    test::FakePackageService packages;
};

TEST_F(ReleasePartsTest, TheThreePartsAnswerFromThePackageService) {
    const std::string me = nameOf(::getuid());
    // The look-ups run on the account of the calling user. FailuresAndRefusalsFollowTheReplyTable
    // stores none, and its manifest request fails with user.notfound.
    database().addAccount(me, "me@example.com", "cid-1");

    PeerReply reply =
        post("availableToInstall", R"({"package_identifier": "com.tarnby.products.alpha.tool"})");
    EXPECT_EQ(reply.status, 0);
    EXPECT_NE(reply.body.find("2023.2.0"), std::string::npos) << reply.body;

    // The uuid decides alone: identifier x and version 9 match no release, yet u-1 is found.
    reply = post("releaseManifest", R"({"packageUUID": "u-1", "identifier": "x", "version": "9"})");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(json::String(parse(reply.body)["uuid"]).Value(), "u-1");

    // With neither a uuid nor a version the newest release is chosen: 2023.2.0, which is u-2.
    reply = post("releaseManifest", R"({"identifier": "com.tarnby.products.alpha.tool"})");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(json::String(parse(reply.body)["uuid"]).Value(), "u-2");

    reply =
        post("installationViability",
             R"({"package_identifier": "com.tarnby.products.alpha.tool", "packageUUID": "u-2"})");
    EXPECT_EQ(reply.status, 0);
    json::Object verdict = parse(reply.body);
    EXPECT_EQ(json::String(static_cast<json::Object&>(verdict["product"])["uuid"]).Value(), "u-2")
        << reply.body;
}

TEST_F(ReleasePartsTest, FailuresAndRefusalsFollowTheReplyTable) {
    // Added to a request that is sent as nobody, this names a user other than the sender, which
    // each of the three parts has to refuse with the same 403.
    const std::string other = R"("username": "somebody-else")";
    struct Case {
        const char* part;
        std::string body;
        int64_t uid;
        int status;
        std::string reply;
    } cases[] = {
        {"availableToInstall", "{}", ::getuid(), 400, "missing product identifier"},
        {"availableToInstall", "", ::getuid(), 400, ""},
        {"releaseManifest", R"({"version": "1.0"})", ::getuid(), 400, ""},
        {"installationViability", R"({"packageUUID": 3})", ::getuid(), 400, ""},
        {"installationViability", "{}", ::getuid(), 400, ""},
        {"installationViability",
         R"({"packageUUID": "u-9", "package_identifier": "com.tarnby.products.alpha.tool"})",
         ::getuid(), 400, "couldn't find package matching given UUID"},
        {"availableToInstall", R"({"package_identifier": "a.b", )" + other + "}", kNobody, 403,
         R"({"status": 403, "message": "not permitted for another user"})"},
        {"releaseManifest", R"({"packageUUID": "u-1", )" + other + "}", kNobody, 403,
         R"({"status": 403, "message": "not permitted for another user"})"},
        {"installationViability", R"({"packageUUID": "u-1", )" + other + "}", kNobody, 403,
         R"({"status": 403, "message": "not permitted for another user"})"},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post(c.part, c.body, c.uid);
        EXPECT_EQ(reply.status, c.status) << c.part << c.body;
        // Expected replies that do not start with a brace, the empty one included, are plain text
        // and must match exactly; the others are compared as parsed JSON.
        if (c.reply.empty() || c.reply[0] != '{') {
            EXPECT_EQ(reply.body, c.reply) << c.part << c.body;
        } else {
            EXPECT_EQ(parse(reply.body), parse(c.reply)) << c.part << c.body;
        }
    }
    // Without an account the manifest look-up fails with the account's error.
    const PeerReply reply = post("releaseManifest", R"({"packageUUID": "u-1"})");
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body.find("user.notfound"), std::string::npos) << reply.body;
}

// ---- The all-products API ----

TEST_F(ProductResourceTest, IdentifierQueriesFollowTheVersionRules) {
    // Three situations are stored: qa is installed in two versions, the older one first; qb has
    // only 2023.2.0, below the version asked for; qc has only 2024.1.0, above it.
    for (const char* version : {"2023.2.0", "2023.2.1"}) {
        database().addProduct("net.veltro.qa", version, 1);
    }
    database().addProduct("net.veltro.qb", "2023.2.0", 0);
    database().addProduct("net.veltro.qc", "2024.1.0", 1);
    // A plain version prefers the exact row and otherwise falls back to an older one: asking qb
    // for 2023.2.1 gives 2023.2.0. It does not reach up to a newer one, so qc gives 404.
    // alwaysExact stops the fallback and synthesize makes up a missing product, but each counts
    // only when written exactly as "true". %3E%3D is ">=": a range selects among stored rows, and
    // nothing is synthesized for it.
    struct Case {
        std::string path;
        int status;
        std::vector<std::string> versions;
    } cases[] = {
        {"net.veltro.qa", 0, {"2023.2.1", "2023.2.0"}},
        {"net.veltro.qa?version=2023.2.1", 0, {"2023.2.1"}},
        {"net.veltro.qb?version=2023.2.1", 0, {"2023.2.0"}},
        {"net.veltro.qc?version=2023.2.1", 404, {}},
        {"net.veltro.qb?version=2023.2.1&alwaysExact=true", 404, {}},
        {"net.veltro.qb?version=2023.2.1&alwaysExact=1", 0, {"2023.2.0"}},
        {"net.veltro.none?version=2023.2.1&synthesize=true", 0, {"2023.2.1"}},
        {"net.veltro.none?version=2023.2.1&synthesize=TRUE", 404, {}},
        {"net.veltro.none?version=%3E%3D2023&synthesize=true", 404, {}},
        {"net.veltro.qa?version=%3E%3D2023.2.1", 0, {"2023.2.1"}},
        // A raw "=" splits the piece: the criteria stays "*".
        {"net.veltro.qa?version=>=2023.2.1", 0, {"2023.2.1", "2023.2.0"}},
    };
    for (const Case& c : cases) {
        // Without a question mark, find returns npos and substr keeps the whole path.
        const std::string identifier = c.path.substr(0, c.path.find('?'));
        const PeerReply reply = get("/qvo/v1/products/" + c.path);
        EXPECT_EQ(reply.status, c.status) << c.path;
        json::Object object = parse(reply.body);
        if (c.status != 0) {
            // The error names the identifier without its query, and is built with the resource's
            // own function, so that the two cannot drift apart.
            EXPECT_EQ(object, parse(Plenora::ProductResource::notFoundError(identifier).toJson()))
                << c.path;
            continue;
        }
        const json::Array& products = object["products"];
        EXPECT_EQ(json::Number(object["count"]).Value(), static_cast<double>(c.versions.size()));
        std::vector<std::string> versions;
        for (const json::UnknownElement& element : products) {
            const json::Object& product = element;
            versions.push_back(json::String(product["version"]).Value());
            EXPECT_EQ(json::String(product["identifier"]).Value(), identifier);
        }
        // Compared as vectors, so the order counts too: newest first, although the older version
        // was stored first.
        EXPECT_EQ(versions, c.versions) << c.path;
    }
    // The synthesized product carries nothing but its identity.
    json::Object made =
        parse(get("/qvo/v1/products/net.veltro.none?version=2023.2.1&synthesize=true").body);
    EXPECT_EQ(made, parse(R"({"products": [{"identifier": "net.veltro.none", "displayName": "",
        "version": "2023.2.1", "uuid": "", "isInstalled": false}], "count": 1})"));
}

TEST_F(ProductResourceTest, TheListRouteAnswersEveryProduct) {
    database().addProduct(kInstalled, "1.2.0", 2);
    const PeerReply reply = get("/qvo/v1/products");
    EXPECT_EQ(reply.status, 0);
    json::Object object = parse(reply.body);
    EXPECT_EQ(json::Number(object["count"]).Value(), 4.0);
    // Starts as false, so the test fails when the product is missing as well as when it is listed
    // as not installed. The row was stored with state 2, which counts as installed just as 1 does.
    bool sawInstalled = false;
    for (const json::UnknownElement& element :
         static_cast<const json::Array&>(object["products"])) {
        const json::Object& product = element;
        if (json::String(product["identifier"]).Value() == kInstalled) {
            sawInstalled = json::Boolean(product["isInstalled"]).Value();
        }
    }
    EXPECT_TRUE(sawInstalled);
}

TEST_F(ProductResourceTest, AStalledDatabaseStrandAnswers500AfterTheTimeOut) {
    using Resource = Plenora::ProductResource;
    // Shortens the wait to 200 ms so that the test is quick. The setting is static and outlives
    // the test, which is why the default is put back once the reply has come.
    Resource::setIdentifierResolveTimeout(std::chrono::milliseconds(200));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the database strand until the promise is fulfilled, so the look-up behind it cannot
    // start. The lambda holds its own copy of the shared future.
    JobManager::getInstance().submitJob(makeLambdaJob([released] {
                                            released.wait();
                                            return eJobSuccess;
                                        }),
                                        ProductController::kDatabasePool,
                                        ProductController::kDatabaseStrand, 0);
    const auto started = std::chrono::steady_clock::now();
    const PeerReply reply = get("/qvo/v1/products/net.veltro.qa");
    // Five seconds is far above the 200 ms limit, so a slow machine still passes, while a request
    // that waited for the strand would not have come back at all before the release below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Frees the strand before any check on the reply; the drain below could not finish while the
    // blocking job still waits.
    release.set_value();
    Resource::setIdentifierResolveTimeout(
        std::chrono::milliseconds(Resource::kIdentifierResolveTimeoutMS));
    EXPECT_EQ(reply.status, 500);
    json::Object body = parse(reply.body);
    // The time-out reply has a fixed identifier of its own and gives the product that was asked
    // for in its details.
    EXPECT_EQ(json::String(body["identifier"]).Value(), Resource::kTimeoutIdentifier);
    EXPECT_EQ(json::String(body["details"]).Value(), "net.veltro.qa");
    // The late resolution finds no writer and the strand goes on serving. The start-up's own
    // database jobs waited behind the stalled one: the test writes once they are done.
    ASSERT_TRUE(drainDatabaseStrand());
    database().addProduct("net.veltro.qa", "1.0.0", 1);
    // Runs with the default time-out again and must find the row, which shows that the strand
    // recovered.
    EXPECT_EQ(get("/qvo/v1/products/net.veltro.qa").status, 0);
}

TEST_F(ProductResourceTest, AHiddenNetworkRenderProductIsRevealedOnceStored) {
    ZTL::Product hidden = test::TestDatabase::makeProduct("net.veltro.flockrender", "2023.1.0", 1);
    hidden.productVisibility = 2;
    database().addProduct(hidden);
    // Attached before the first request, so that the event it causes is not missed.
    RefPtr<test::RecordingStreamListener> events = test::RecordingStreamListener::attach();

    const auto changes = [&] {
        size_t count = 0;
        for (const std::string& name : events->names()) {
            // The listener may record other events as well, so only those with this one name are
            // counted.
            count += name == Plenora::ProductResource::kVisibilityChangedEvent ? 1 : 0;
        }
        return count;
    };
    // The update runs after the resolution on the database strand; its event follows on the
    // delivery strand.
    const auto settle = drainDatabaseStrand;

    PeerReply reply = get("/qvo/v1/products/net.veltro.flockrender");
    EXPECT_EQ(reply.status, 0);
    settle();
    // The first look-up changes the stored visibility and sends one event. The second finds it
    // already changed, so the count must still be 1 after it.
    EXPECT_EQ(changes(), 1u);
    reply = get("/qvo/v1/products/net.veltro.flockrender");
    EXPECT_EQ(reply.status, 0);
    settle();
    EXPECT_EQ(changes(), 1u);
    events->detach();
}

// A job of a part that throws anything but a product error, or never runs, still answers.
TEST(ProductRequestJob, AJobThatThrowsOrNeverRunsAnswers500) {
    JobManager& jobs = JobManager::getInstance();
    // No service is started in this test, so it adds the database strand by itself.
    jobs.addStrandToPool(ProductController::kDatabasePool, ProductController::kDatabaseStrand, 1);
    const auto run = [](std::function<void()> work) {
        RefPtr<ServerRequest> request(
            new ServerRequest(Url::CreateFromAbsoluteURL("ds://localhost/tessel/v1/products/list"),
                              eServerRequestPost, ""));
        auto* writer = new test::RecordingWriter();
        // The record is shared with the test and taken before the writer is handed over, so it
        // stays readable after the request and its writer are gone.
        std::shared_ptr<test::RecordingWriter::Record> record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        SubmitProductRequestJob(request, std::move(work), nullptr);
        // Drops the test's own reference, so the reply must not depend on the submitter still
        // holding the request.
        request.reset();
        std::unique_lock<std::mutex> lock(record->mutex);
        // The predicate also covers a reply that was sent before the wait began. The lock is still
        // held when the status and body are read below.
        EXPECT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return record->sent > 0; }));
        return std::make_pair(record->status, record->body);
    };
    auto reply = run([] { throw std::logic_error("no such column"); });
    EXPECT_EQ(reply.first, 500);
    EXPECT_EQ(parse(reply.second), parse(R"({"status": 500, "message": "no such column"})"));
    // A job that returns without writing anything is answered too, with status 0 and an empty
    // body.
    reply = run([] {});
    EXPECT_EQ(reply.first, 0);
    EXPECT_EQ(reply.second, "");

    // Comes last because the two runs above need a strand that still takes jobs. Afterwards the
    // work must not run, which the ADD_FAILURE in it would report, yet the request still gets its
    // reply.
    jobs.shutDown();
    reply = run([] { ADD_FAILURE() << "ran after shutdown"; });
    EXPECT_EQ(reply.first, 500);
    EXPECT_EQ(parse(reply.second),
              parse(R"({"status": 500, "message": "service is shutting down"})"));
}

}  // namespace

namespace {

// Every kind of row the listing completes: suites found by link and by identifier, a suite left
// out by the installed filter, a product in two suites, the short version line, visibility
// shown once installed, the acknowledgements file, the flags and odd texts.
void storeListingFixture(TestDatabase& db) {
    using ZTL::Product;
    const auto product = [](const std::string& identifier, const std::string& version,
                            int32_t installState, int32_t type = Product::kMemberType) {
        return TestDatabase::makeProduct(identifier, version, installState, type);
    };
    // Stored with visibility 4 and installed: the detailed list shows product_visibility as 0.
    // Quelt Paint below has the same 4 but state 0, and keeps it.
    Product edit = product("com.tarnby.quelt.edit", "2024.1.0", 1);
    edit.displayName = "Quelt Edit";
    edit.productVisibility = 4;
    edit.categoryName = "Video";
    // The row that addProduct returns replaces the local one, because it is passed to
    // SetSuiteRelations below. Rows that are not linked to a suite, such as Quelt Extra, do not
    // need this.
    edit = db.addProduct(edit);
    Product paint = product("com.tarnby.quelt.paint", "2024.0.3", 0);
    paint.displayName = "Quelt Paint";
    paint.productVisibility = 4;
    paint = db.addProduct(paint);
    Product both = product("net.maker.shared.tool", "3.1", 2);
    both.displayName = "Shared Tool";
    both = db.addProduct(both);
    Product quelt = product("com.tarnby.quelt", "2024.1.0", 1, Product::kSuiteType);
    quelt.displayName = "Quelt Suite";
    quelt.productUrl = "https://www.example.com/quelt";
    quelt = db.addProduct(quelt);
    // Links the three members to their suite explicitly. A failing ASSERT returns from this helper
    // only; the test that called it goes on.
    ASSERT_TRUE(ZTL::DbWriter::SetSuiteRelations(quelt, {edit, paint, both}, db.db()));
    Product other = product("net.other.suite", "7.0", 3, Product::kSuiteType);
    other.displayName = "Other Suite";
    other = db.addProduct(other);
    // Shared Tool is now a member of two suites; the expected replies name net.other.suite for it.
    ASSERT_TRUE(ZTL::DbWriter::SetSuiteRelations(other, {both}, db.db()));

    // Stored without a link to any suite. The expected replies still give it the suite
    // com.tarnby.quelt, whose identifier begins its own.
    Product extra = product("com.tarnby.quelt.extra", "2024.1.0", 2);
    extra.displayName = "Quelt Extra";
    db.addProduct(extra);

    // Carries suite fields of its own that differ from those of its linked suite. The full list
    // shows the linked suite, but that one has state 0, so the installed list leaves it out and
    // shows the stored fields. The minimum version 8 stays in both. The version 2021.7.2 is listed
    // as 2021.007, and the suite's 2021.5.0 as 2021.005.
    Product fx = product("com.tarnby.halcyon.fx", "2021.7.2", 2);
    fx.displayName = "Halcyon FX";
    fx.suiteIdentifier = "stored.suite";
    fx.suiteVersion = "9";
    fx.suiteDisplayName = "Stored Suite";
    fx.minimumSuiteVersion = "8";
    fx = db.addProduct(fx);
    db.addSuite("com.tarnby.halcyon", "2021.5.0", {fx}, 0);

    // Fills the optional fields, so that the detailed reply has a member for nearly all of them;
    // the upgrade manifest version is the one value that appears in none of the expected texts.
    Product odd = product("net.maker.brimo.odd", "1.0", 1);
    odd.displayName = std::string("Odd \"name\"\\\n\x01 caf\xc3\xa9 a/b\t");
    odd.buyUrl = "https://shop.example/odd?a=1&b=/2";
    odd.installedHosts = "[\"host/1\"]";
    odd.legacyProductId = 77;
    odd.buildstamp = "b-12";
    odd.upgradeAvailable = true;
    odd.upgradeManifestUuid = "u-1";
    odd.upgradeManifestVersion = "1.1";
    odd.updateAvailable = true;
    odd.updateManifestUuid = "u-2";
    odd.updateManifestVersion = "1.0.1";
    odd.installedDateTime = "2024-02-03 04:05:06";
    odd.supportedHosts = "linux";
    db.addProduct(odd);

    // Stored out of order on purpose: the replies must give 1.9, 1.9.0, 1.10, while text order
    // would put 1.10 first.
    for (const char* version : {"1.10", "1.9", "1.9.0"}) {
        Product twin = product("net.maker.twin", version, 3, 2);
        twin.displayName = "Twin";
        db.addProduct(twin);
    }
    // Shares its display name with the three rows above and is stored after them, yet is listed
    // first, because net.maker.atwin sorts before net.maker.twin. Its type, 4 against their 2,
    // plays no part.
    Product twinOther = product("net.maker.atwin", "1.0", 0, 4);
    twinOther.displayName = "Twin";
    db.addProduct(twinOther);
    // Has no version, no name and type -1. The detailed form leaves these members out; the short
    // form writes them as empty texts and -1.
    Product hidden = product("net.maker.hidden", "", -1, -1);
    hidden.displayName = "";
    db.addProduct(hidden);
}

// One suite of the listing fixture ships its acknowledgements file.
constexpr const char* kAcknowledgementsFile =
    "/var/lib/Tarnby/Documentation/Acknowledgements/QueltAcknowledgements.txt";

// An expected reply with the system's support folder in place of ${SUPPORT}.
std::string withSupportFolder(std::string text) {
    std::string support;
    EXPECT_TRUE(PlatformLocations::getSystemAppSupportDir(support));
    const std::string token = "${SUPPORT}";
    // The search goes on from the start of the text just put in, so the folder must not contain
    // the token itself.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), support);
    }
    return text;
}

// Compares the raw bytes and not parsed JSON, so a change in spacing, member order or escaping
// fails here. The acknowledgements file has to exist before the first request, because the
// detailed texts include its path.
TEST_F(ProductResourceTest, TheListRepliesAreTheStoredBytes) {
    storeListingFixture(database());
    TestRoot::writeSystemFile(kAcknowledgementsFile, "thanks");
    struct Case {
        const char* part;
        const char* expected;
    } cases[] = {
        {"list", kListDetail},
        {"list?detail=false", kListSummary},
        {"list?filter=installed", kListInstalledDetail},
        {"list?detail=false&filter=installed", kListInstalledSummary},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post(c.part, "");
        ASSERT_EQ(reply.status, 0) << c.part;
        EXPECT_EQ(reply.body, withSupportFolder(c.expected)) << c.part;
    }
}


// A list reply follows every input it is made from: after listings of every form, a change of
// only that input, and the next listing of each form shows it.
class ListInputTest;
// One input of the list and how to change it. The change receives the test object to reach the
// database and the service. Cases in which nothing disappears set "gone" to a text that no reply
// contains.
struct ListInputCase {
    const char* name;
    bool acknowledgementsBefore;  // the suite's acknowledgements file exists at first
    std::function<void(ListInputTest&)> change;
    const char* shown;  // in the detailed list after the change
    const char* gone;   // in no form of the list after the change
};

// The using declarations make two protected members of the base public, because the change
// functions are plain lambdas and not members of the class.
class ListInputTest : public ProductResourceTest,
                      public ::testing::WithParamInterface<ListInputCase> {
  public:
    using ProductResourceTest::database;
    using ProductResourceTest::post;
    void SetUp() override {
        // An earlier test in the same process may have left the acknowledgements file behind, and
        // the cases that start without it would then begin in the wrong state.
        std::filesystem::remove_all(TestRoot::path() + "/var/lib/Tarnby");
        ProductResourceTest::SetUp();
    }
    void TearDown() override {
        ProductResourceTest::TearDown();
        std::filesystem::remove_all(TestRoot::path() + "/var/lib/Tarnby");
    }
    // Expects exactly one row. An EXPECT is used because an ASSERT cannot return from a function
    // with a result; when no row is found, an empty product is returned so that rows[0] is not
    // read from an empty vector.
    ZTL::Product rowOf(const std::string& identifier) {
        std::vector<ZTL::Product> rows;
        ZTL::DbReader::GetProductsByIdentifier(identifier, rows, database().db(), false, false);
        EXPECT_EQ(rows.size(), 1u) << identifier;
        return rows.empty() ? ZTL::Product() : rows[0];
    }
    static std::string acknowledgementsPath() { return TestRoot::path() + kAcknowledgementsFile; }
};

std::vector<ListInputCase> listInputCases() {
    return {
        {"a row renamed through the service's connection", false,
         [](ListInputTest& t) {
             // Shared Tool has state 2 and a display name in both forms, so its old name stood in
             // all four lists before the change.
             ZTL::Product row = t.rowOf("net.maker.shared.tool");
             row.displayName = "Renamed Tool";
             ASSERT_TRUE(ZTL::DbWriter::Update(row, t.database().db()));
         },
         "Renamed Tool", "Shared Tool"},
        {"a row renamed by another connection", false,
         [](ListInputTest& t) {
             // Writes through a second connection, so the service's own connection takes no part
             // in the change. A list that noticed only its own writes would still show the old
             // name.
             std::unique_ptr<ZTL::Database> other = t.database().openAnother();
             ZTL::Product row = t.rowOf("net.maker.shared.tool");
             row.displayName = "Renamed Elsewhere";
             ASSERT_TRUE(ZTL::DbWriter::Update(row, *other));
         },
         "Renamed Elsewhere", "Shared Tool"},
        {"a row deleted by another connection", false,
         [](ListInputTest& t) {
             std::unique_ptr<ZTL::Database> other = t.database().openAnother();
             // Only the absence of the deleted row matters here; "Shared Tool" is looked for just
             // to show that the rest of the list is still there.
             ASSERT_TRUE(ZTL::DbWriter::DeleteProduct(t.rowOf("net.maker.brimo.odd"), *other));
         },
         "Shared Tool", "net.maker.brimo.odd"},
        {"a product registered through the service", false,
         [](ListInputTest& t) {
             ZTL::ProductData added;
             added.SetValue(ZTL::kProductIdentifierKey, "net.maker.added");
             added.SetValue(ZTL::kProductVersionKey, "1.0");
             added.SetValue(ZTL::kProductTypeKey, "2");
             added.SetValue(ZTL::kProductDisplayNameKey, "Added");
             added.SetValue(ZTL::kProductInstallStateKey, "1");
             // Goes through the public route, so the new row is written by the service itself and
             // must be in the very next list.
             const PeerReply reply = t.post("add_or_update", added.GetJson());
             ASSERT_EQ(reply.status, 0) << reply.body;
         },
         "net.maker.added", "no such text"},
        {"an acknowledgements file written", false,
         [](ListInputTest&) { TestRoot::writeSystemFile(kAcknowledgementsFile, "thanks"); },
         "QueltAcknowledgements.txt", "no such text"},
        {"an acknowledgements file removed", true,
         [](ListInputTest& t) { ASSERT_EQ(::unlink(t.acknowledgementsPath().c_str()), 0); },
         "Quelt Suite", "QueltAcknowledgements.txt"},
        {"an acknowledgements file replaced by a folder", true,
         [](ListInputTest& t) {
             // Leaves something at the same path that is not a file. The path must vanish from the
             // list all the same, so checking only that it exists would not be enough.
             ASSERT_EQ(::unlink(t.acknowledgementsPath().c_str()), 0);
             ASSERT_EQ(::mkdir(t.acknowledgementsPath().c_str(), 0755), 0);
         },
         "Quelt Suite", "QueltAcknowledgements.txt"},
    };
}

TEST_P(ListInputTest, AChangeOfOneInputIsSeenByTheNextListing) {
    const ListInputCase& c = GetParam();
    storeListingFixture(database());
    if (c.acknowledgementsBefore) {
        TestRoot::writeSystemFile(kAcknowledgementsFile, "thanks");
    }
    const char* const parts[] = {"list", "list?detail=false", "list?filter=installed",
                                 "list?detail=false&filter=installed"};
    // Each form is listed twice before the change, so that anything the service might keep from an
    // earlier listing is there to be found out of date afterwards.
    for (int round = 0; round < 2; ++round) {
        for (const char* part : parts) {
            ASSERT_EQ(post(part, "").status, 0) << part;
        }
    }
    c.change(*this);
    for (const char* part : parts) {
        const PeerReply reply = post(part, "");
        ASSERT_EQ(reply.status, 0) << part;
        // The new text is looked for only in the full detailed list, since the short form has no
        // acknowledgement path. The old text must be gone from all four.
        if (std::string(part) == "list") {
            EXPECT_NE(reply.body.find(c.shown), std::string::npos) << part;
        }
        EXPECT_EQ(reply.body.find(c.gone), std::string::npos) << part;
    }
}

INSTANTIATE_TEST_SUITE_P(ListInputs, ListInputTest, ::testing::ValuesIn(listInputCases()),
                         [](const ::testing::TestParamInfo<ListInputCase>& info) {
                             // The case names contain spaces and an apostrophe, which GoogleTest
                             // does not allow in test names, so they are converted first.
                             return ZT::test::CaseName(info.param.name);
                         });

// Forms of the list asked in turn, each twice over in both orders, answer their own bytes.
TEST_F(ProductResourceTest, ListFormsAskedInTurnAnswerTheirOwnBytes) {
    storeListingFixture(database());
    TestRoot::writeSystemFile(kAcknowledgementsFile, "thanks");
    // The last two cases use the plain path of the first and choose their form in the body, so a
    // reply that was looked up by path alone would be the wrong one for them.
    struct Case {
        const char* part;
        const char* body;
        const char* expected;
    } cases[] = {
        {"list", "", kListDetail},
        {"list?detail=false", "", kListSummary},
        {"list?filter=installed", "", kListInstalledDetail},
        {"list?detail=false&filter=installed", "", kListInstalledSummary},
        {"list", R"({"detail": "false"})", kListSummary},
        {"list", R"({"filter": "installed"})", kListInstalledDetail},
    };
    // Builds 24 requests: the six cases forwards, then backwards, and all of that again. At each
    // turning point the same case comes twice in a row, and elsewhere a different one comes before
    // it. The pointers refer to the array above, which outlives them.
    std::vector<const Case*> order;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            order.push_back(&c);
        }
        for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
            order.push_back(&*it);
        }
    }
    for (const Case* c : order) {
        const PeerReply reply = post(c->part, c->body);
        ASSERT_EQ(reply.status, 0) << c->part;
        EXPECT_EQ(reply.body, withSupportFolder(c->expected)) << c->part << " " << c->body;
    }
    // Removes the acknowledgements folder, which lies outside the database and would otherwise
    // still be there for later tests.
    std::filesystem::remove_all(TestRoot::path() + "/var/lib/Tarnby");
}

}  // namespace
