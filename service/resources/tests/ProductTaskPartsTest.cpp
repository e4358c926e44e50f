/*
 * Checks how a running service answers requests to remove, uninstall, download, deploy and update
 * products and to cancel tasks. Requests go through the client, through post() with a peer uid
 * chosen by the test, or over the real socket as a second user; the test then compares the reply
 * and looks at what changed. Products, accounts and tasks are seeded first in the database and the
 * task controller that the service itself works on, and read back afterwards. Two statuses run
 * side by side: the reply's own, which is 0 on success, and a "status" member in some JSON bodies,
 * which is then 200. The fixtures derive from one another, so each SetUp and TearDown has to call
 * its base.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "service/resources/ProductRequestReaders.h"
#include "service/resources/tests/ProductResourceFixture.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/resources/ProductResource.h"
#include "service/tasks/TesselTaskRecord.h"
#include "service/tasks/controller/TaskController.h"
#include "testing/ExecedChild.h"
#include "testing/LogCapture.h"
#include "testing/ServiceHarness.h"
#include "testing/TestRoot.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/FakePackageService.h"

using namespace ZT;
using namespace ZT::test;

namespace {

// Expected as "key" in the body of a 404 from "remove" or "mark_uninstalled", whether the body is
// empty, an array, or names a version that is not stored.
constexpr const char* kProductMissingKey = "err.prod.product-missing";

// Sets the identifier and the version and nothing else, which is enough for the client calls below
// to find a stored product.
ZTL::ProductData identity(const std::string& identifier, const std::string& version) {
    ZTL::ProductData product;
    product.SetValue(ZTL::kProductIdentifierKey, identifier);
    product.SetValue(ZTL::kProductVersionKey, version);
    return product;
}

// The result of the read is ignored: a body without a string "key" is expected to leave the text
// empty, which then fails the comparison with the key the case wants.
std::string keyOf(const PeerReply& reply) {
    std::string key;
    GetJsonType<json::String>("key", key, parse(reply.body));
    return key;
}

// The service runs in this process, so this is the controller its handlers use too. That is why a
// task created here can be cancelled by a request, and why ids drawn here show whether a request
// started a task.
TaskController& tasks() {
    return TaskController::getInstance();
}

// Whether a record of the identifier and version is installed, as "files" answers it.
class ProductTaskPartsTest : public ProductResourceTest {
  protected:
    // Asks the service instead of the database, so a test sees what a client would see. The
    // arguments are pasted into the JSON unescaped and must not contain quotes or backslashes.
    bool installed(const std::string& identifier, const std::string& version) {
        return post("files", R"({"identifier": ")" + identifier + R"(", "version": ")" + version +
                                 R"("})")
                   .status == 0;
    }
};

// ---- "remove" and "mark_uninstalled" ----

TEST_F(ProductTaskPartsTest, TheClientRemovesAndMarksUninstalledStoredProducts) {
    // Two versions of one identifier are stored, so the test can tell that a change matches on
    // both fields: removing 1.2.0 must leave 1.3.0 installed.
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
    // Repeating both calls must fail. This shows that each part looks for an installed record
    // first and does not report success for a product that is already gone.
    EXPECT_NE(client.MarkProductUninstalled(identity(kInstalled, "1.3.0")), 0);
}

// The reply is built from the request's body: "display_name" was never stored yet comes back,
// while a member the product data does not know is dropped. The raw bodies spell out the value of
// kInstalled, so the constant and these texts must change together.
TEST_F(ProductTaskPartsTest, AChangedProductIsAnsweredAsReceivedNotAsStored) {
    for (const char* part : {"remove", "mark_uninstalled"}) {
        // Stored anew in each round, because the part tried in the round before has taken the
        // product away.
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
    // One request and what must follow from it. A uid of -1 stands for a peer without credentials.
    // The refusals that come with 400 or 403 carry an empty body; only the 404 cases have a key to
    // compare.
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
            // Uid 0 is tried only when the suite itself runs as root. Otherwise the case is passed
            // over, and the one before it covers the privileged peer with the service's own uid.
            if (c.uid == 0 && ::getuid() != 0) {
                continue;  // root is privileged wherever the suite runs; the service's uid is too
            }
            // The cases that succeed take the product away, so it is put back before the next one.
            // Without this, "the stored product from root" would find nothing after "the stored
            // product" and answer 404, and the second part would start without a product.
            if (!installed(kInstalled, "1.2.0")) {
                database().addProduct(kInstalled, "1.2.0", 1);
            }
            const PeerReply reply = post(part, c.body, c.uid);
            EXPECT_EQ(reply.status, c.status);
            if (c.key != nullptr) {
                EXPECT_EQ(keyOf(reply), c.key) << reply.body;
            } else if (c.status != 0) {
                // Reached only for a failure without a key, so the body of a successful change is
                // not compared here.
                EXPECT_EQ(reply.body, "");
            }
            // Pending database work is let through before the product is looked up, so a change
            // made in spite of a refusal would show in the check below instead of arriving after
            // it.
            ASSERT_TRUE(drainDatabaseStrand());
            EXPECT_EQ(installed(kInstalled, "1.2.0"), c.stillInstalled);
        }
    }
}

// Over the socket the transport names the peer: another user's client changes nothing.
TEST_F(ProductTaskPartsTest, OverTheSocketAnotherUserMayNotRemoveOrUninstall) {
    // Only root can start a process under another uid, and here the uid comes from the socket's
    // credentials and cannot be passed in as post() allows.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    database().addProduct(kInstalled, "1.2.0", 1);
    const std::string product =
        R"({"identifier": "com.tarnby.products.delta.app", "version": "1.2.0"})";
    // Reading the next id also uses it up, so the same call after the requests yields exactly one
    // more if no task was created in between. With 10 here, 11 is expected at the end, and 12
    // would mean that a request had started a task.
    const int64_t before = tasks().nextTaskId();
    const std::vector<int> statuses =
        statusesOverSocketAsNobody({{"remove", product},
                                    {"mark_uninstalled", product},
                                    {"uninstall", product},
                                    // What every local client may ask still answers.
                                    {"cancel", "{}"},
                                    {"query_uninstall_steps", product}});
    // In the order of the requests: the three that change something are refused, while "cancel"
    // with no ids and the reading of the uninstall steps succeed.
    EXPECT_EQ(statuses, (std::vector<int>{403, 403, 403, 0, 0}));
    ASSERT_TRUE(drainDatabaseStrand());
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
    // The version that was added is gone, yet the listing must still hold at least one entry under
    // the same identifier. The count is a lower bound, so further entries for the tool do not
    // break the test.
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
    // The product was stored without a display name of its own, and the identifier is expected to
    // stand in for it.
    EXPECT_TRUE(details.canUninstall);
    EXPECT_EQ(details.displayName, kInstalled);

    // Without an identifier the controller's failure comes back in the body, status unset.
    for (const std::string& body : {std::string(R"({"version": "1.0"})"), std::string("[1]"),
                                    std::string(""), std::string(R"({"identifier": 5})")}) {
        // Four ways to arrive without an identifier: the member is missing, the body is an array,
        // the body is empty, or the value is a number. They share one answer, with 500 in the body
        // while the reply's own status stays 0, so a caller that looks only at the latter would
        // miss the failure.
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
    // The new task's id is handed back through the pointer and serves below as the base for the id
    // of the second task.
    ASSERT_EQ(client.UninstallProduct(kInstalled, "1.2.0", &taskId), 0);
    EXPECT_GT(taskId, 0);

    const PeerReply reply =
        post("uninstall", R"({"identifier": "com.tarnby.products.delta.app", "version": "1.3.0"})");
    EXPECT_EQ(reply.status, 0);
    json::Object body = parse(reply.body);
    // JSON numbers are read as doubles, which is why the expected values are doubles as well.
    EXPECT_EQ(json::Number(body["status"]).Value(), 200.0);
    EXPECT_EQ(json::String(body["message"]).Value(), "Deploy job has been submitted");
    json::Object record = body["taskRecord"];
    // Ids are handed out one after the other, so the second uninstall gets the id right after the
    // first. Any call that draws an id between the two requests, nextTaskId() included, would
    // break this line.
    EXPECT_EQ(json::Number(record["taskId"]).Value(), static_cast<double>(taskId + 1));
    EXPECT_EQ(json::String(record["description"]).Value(), "Uninstall content");
}

TEST_F(ProductTaskPartsTest, AnUninstallThatCannotBeStartedStartsNoTask) {
    // Unlike "remove", this part sends a JSON body with its refusals, and the "status" in that
    // body repeats the reply's own status. Both texts are compared as parsed JSON, so spacing does
    // not matter.
    const std::string forbidden =
        R"({"status": 403, "message": "uninstalling is reserved to the privileged helper"})";
    const std::string invalid = R"({"status": 400, "message": "invalid input payload"})";
    // The refused peers send a body that would otherwise be complete, so their 403 can come only
    // from who they are. The 400 cases use the service's own uid, so that the body alone decides.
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
    // Drawn once before the whole table: if any of the cases had started a task, the id drawn
    // after the loop would be more than one higher.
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
    // The base has to run first, since it brings up what the tasks are registered with. The tasks
    // carry an empty job, so nothing is executed; they exist only as records that a cancel request
    // can find.
    void SetUp() override {
        ProductTaskPartsTest::SetUp();
        // Another user's tasks, which both that user and a privileged peer may cancel.
        for (const int64_t id : kRunning) {
            tasks().createTask(RefPtr<Job>(), "Test task", id, RequestPeer(kNobody, 1));
        }
    }
    void TearDown() override {
        // The controller outlives the single test, so the records are taken out again before the
        // base shuts down; left behind, they would still count as running in later tests.
        for (const int64_t id : kRunning) {
            tasks().removeTask(id);
        }
        ProductTaskPartsTest::TearDown();
    }
    // The tables below rely on the gaps as well: 4, 6, 8 and 9 must stay unregistered, because
    // cases name them as ids that match no task.
    static constexpr int64_t kRunning[] = {3, 5, 7};
};

TEST_F(ProductCancelPartTest, TheIdsAreReadAndTheRunningOnesAnswered) {
    // One id too many: the leading 3 plus kMaxCancelTaskIds zeros. The request must be refused
    // with 400 even though 3 is running, so the limit counts the entries sent, not the tasks
    // found.
    const std::string manyIds = [] {
        std::string ids = "[3";
        for (size_t i = 1; i <= kMaxCancelTaskIds; ++i) {
            ids += ", 0";
        }
        return ids + "]";
    }();
    // Exactly the limit: the loop adds one zero fewer than the loop above. Here 3 is found, and
    // the zeros match no task.
    const std::string enoughIds = [] {
        std::string ids = "[3";
        for (size_t i = 1; i < kMaxCancelTaskIds; ++i) {
            ids += ", 0";
        }
        return ids + "]";
    }();
    // Each body is paired with the ids it must yield. Both members are merged, duplicates collapse
    // and the answer is ascending, so 7 with [7, 3, 1e300, "x"] gives [3, 7]. Fractions are cut,
    // 5.9 to 5 and 3.99 to 3. Values beyond 64 bits, such as 1e19, and entries that are no numbers
    // are skipped without failing the request, whereas a body that is not an object is refused
    // with 400.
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
        // The tasks' owner and a privileged peer alike.
        for (const int64_t uid : {static_cast<int64_t>(::getuid()), static_cast<int64_t>(kNobody)}) {
            // The same body is sent twice, once for each uid, and later cases name the same ids
            // again. This works because a cancelled task stays registered until TearDown, so it is
            // answered anew each time.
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

// A task is cancelled only for its owner's user or a privileged peer; a request that names
// another user's task is refused whole and stops nothing.
TEST_F(ProductCancelPartTest, OnlyTheOwnerOrAPrivilegedPeerCancelsATask) {
    // A third uid, different from root and from kNobody, so that there are two ordinary users who
    // each own a task the other may not stop.
    constexpr uid_t kOther = 4321;
    // 3: nobody's, 5: the other user's, 7: a task whose owner is unknown.
    const std::vector<std::pair<int64_t, RequestPeer>> owned = {
        {3, RequestPeer(kNobody, 1)}, {5, RequestPeer(kOther, 1)}, {7, RequestPeer()}};
    // The set holds the ids whose flag must be raised. Unknown ids do no harm to a request: [5, 6]
    // from the owner of 5 succeeds. One id that belongs to somebody else refuses the whole
    // request, so the sweep from 1 to 8 does not even stop the sender's own task 5.
    struct Case {
        const char* name;
        int64_t uid;  // negative: a peer without credentials
        const char* body;
        int status;
        std::set<int64_t> stopped;
    } cases[] = {
        {"the owner", kNobody, R"({"taskId": 3})", 0, {3}},
        {"the owner and unknown ids", kNobody, R"({"taskIds": [3, 100, 101]})", 0, {3}},
        {"another user's task", kNobody, R"({"taskId": 5})", 403, {}},
        {"its own with another user's", kNobody, R"({"taskIds": [3, 5]})", 403, {}},
        {"a task without a known owner", kNobody, R"({"taskId": 7})", 403, {}},
        {"the other owner", kOther, R"({"taskIds": [5, 6]})", 0, {5}},
        {"a sweep over guessed ids", kOther, R"({"taskIds": [1, 2, 3, 4, 5, 6, 7, 8]})", 403, {}},
        {"a peer without credentials", -1, R"({"taskIds": [3]})", 403, {}},
        {"root", 0, R"({"taskIds": [3, 5, 7]})", 0, {3, 5, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.uid == 0 && ::getuid() != 0) {
            continue;  // only root is privileged wherever the suite runs
        }
        // A fresh flag for each task and each case, because a flag raised by one case would
        // otherwise be counted again in the next.
        std::map<int64_t, RefPtr<SharedState<bool>>> flags;
        for (const auto& task : owned) {
            // SetUp has already registered these ids with kNobody as the owner, and the round
            // before has registered them too. The new record must take the old one's place, or the
            // case of the other owner would be refused for task 5.
            RefPtr<TesselTaskRecord> record =
                tasks().createTask(RefPtr<Job>(), "Test task", task.first, task.second);
            flags[task.first] = RefPtr<SharedState<bool>>(new SharedState<bool>(false));
            record->setCancelFlag(flags[task.first]);
        }
        const PeerReply reply = post("cancel", c.body, c.uid);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // What was stopped is read from the flags and not from the reply, so a refusal that still
        // raised a flag would be noticed. The sets must be equal, which also catches a task that
        // should have been stopped and was not.
        std::set<int64_t> raised;
        for (const auto& flag : flags) {
            if (flag.second->get()) {
                raised.insert(flag.first);
            }
        }
        EXPECT_EQ(raised, c.stopped);
        if (c.status == 0) {
            std::string expected;
            // A std::set is walked in ascending order, the order the service answers in, so {3, 5,
            // 7} becomes "3, 5, 7". An empty set would leave the brackets empty.
            for (const int64_t id : c.stopped) {
                expected += (expected.empty() ? "" : ", ") + std::to_string(id);
            }
            EXPECT_EQ(parse(reply.body),
                      parse(R"({"status": 200, "stoppingTaskIds": [)" + expected + "]}"));
        } else {
            json::Object body = parse(reply.body);
            EXPECT_EQ(json::Number(body["status"]).Value(), 403.0) << reply.body;
        }
    }
}

// A flood of cancel requests for unknown ids from one user leaves a bounded trace in the log:
// one line per request at most, and no more than the user's budget of lines (plus one count
// line) however many requests come.
TEST_F(ProductCancelPartTest, UnknownIdsFromOneUserDoNotFloodTheLog) {
    // Builds the ids from 1000 up to 999 + kMaxCancelTaskIds, the largest list that is still
    // accepted. None of them is registered, so each request succeeds and still gives the service a
    // reason to log.
    std::string ids = "[1000";
    for (int id = 1001; id < 1000 + static_cast<int>(kMaxCancelTaskIds); ++id) {
        ids += ", " + std::to_string(id);
    }
    const std::string body = R"({"taskIds": )" + ids + "]}";
    constexpr int kRequests = 200;
    LogCapture log(ProductResource::kLogComponent);
    // Started before the first request, so the time measured covers every moment in which the
    // budget of lines could refill.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(post("cancel", body, kNobody).status, 0);
    }
    // The count of dropped lines is written before the next line let through, which needs a
    // line's credit back: one more request once that has come.
    std::this_thread::sleep_for(std::chrono::milliseconds(PeerLogThrottle::kRefillMilliseconds));
    ASSERT_EQ(post("cancel", body, kNobody).status, 0);
    // Cut to whole seconds, so 2.9 seconds count as 2. The bound below adds one for the part that
    // is lost.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string text = log.text();
    // Counts the occurrences of a text in the captured log. Moving on by one character is enough,
    // as the texts looked for here cannot overlap themselves.
    const auto count = [&text](const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + 1)) {
            ++n;
        }
        return n;
    };
    const size_t unknownLines = count("Asked to remove unknown task");
    EXPECT_GE(unknownLines, 1u);
    // The burst may be used up at once, and after that about one line per second is allowed for.
    // If the run takes 2.4 seconds, the limit is the burst plus 3, far fewer than one line for
    // each id sent.
    EXPECT_LE(unknownLines, static_cast<size_t>(PeerLogThrottle::kBurstLines + seconds + 1));
    // A line let through may be preceded by one count line, hence twice the number, with one line
    // to spare. A line for each unknown id would go far beyond this.
    EXPECT_LE(count("\n"), unknownLines * 2 + 1);
    // Either a count line names the uid whose lines were dropped, or nothing was dropped and all
    // 201 requests left their line: the 200 of the loop and the one after the pause.
    EXPECT_TRUE(text.find("caused by uid " + std::to_string(kNobody) + " dropped") !=
                    std::string::npos ||
                unknownLines == static_cast<size_t>(kRequests + 1))
        << "lines were dropped without a count line";
}

// The child of the test below, as another user: cancels every id up to 1024 over the socket and
// exits 0 when no request stopped a task (refused, or naming none that runs) and its own task
// was stopped on its own.
TARNBY_EXECED_CHILD(CancelEveryTaskAsAnotherUser) {
    // The parent passes two arguments: the path of the socket and the id of the task that belongs
    // to this user.
    const std::string& socketPath = arguments.at(0);
    const std::string own = arguments.at(1);
    // Sixteen requests of 64 ids each, 1 to 64, then 65 to 128, up to 961 to 1024. The batch must
    // not exceed kMaxCancelTaskIds: a longer list is answered with 400, which counts as neither
    // refused nor empty below and would end the child with 1.
    for (int first = 1; first <= 1024; first += 64) {
        std::string ids = "[" + std::to_string(first);
        for (int id = first + 1; id < first + 64; ++id) {
            ids += ", " + std::to_string(id);
        }
        const ServiceReply reply = SendServiceRequest(socketPath, "/tessel/v1/products/cancel",
                                                      eServerRequestPost,
                                                      R"({"taskIds": )" + ids + "]}");
        // The batch that holds this user's own task also holds root's, so it must be refused whole
        // with 403. A batch without any running task succeeds with an empty list, which is what
        // the search for "[]" recognises.
        const bool stoppedNone = reply.status == 403 ||
                                 (reply.status == 0 && reply.body.find("[]") != std::string::npos);
        if (!reply.received || !stoppedNone) {
            return 1;
        }
    }
    // Named alone, the user's own task must be stopped. Exit code 2 tells this failure apart from
    // a batch that stopped something, which exits with 1.
    const ServiceReply mine = SendServiceRequest(socketPath, "/tessel/v1/products/cancel",
                                                 eServerRequestPost, R"({"taskId": )" + own + "}");
    return mine.received && mine.status == 0 && mine.body.find(own) != std::string::npos ? 0 : 2;
}

// The attack as it was made: another user sweeps the task ids over the service socket while
// root's task runs. Root's task keeps running; the user's own is stopped.
TEST_F(ProductTaskPartsTest, AnotherUserOverTheSocketCannotCancelRootsTask) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // The test keeps a reference to both flags, so it can read after the child has ended what the
    // requests did to each task.
    RefPtr<SharedState<bool>> rootsFlag(new SharedState<bool>(false));
    RefPtr<SharedState<bool>> ownFlag(new SharedState<bool>(false));
    tasks().createTask(RefPtr<Job>(), "Root's download", 40, RequestPeer(0, ::getpid()))
        ->setCancelFlag(rootsFlag);
    tasks().createTask(RefPtr<Job>(), "Nobody's download", 41, RequestPeer(kNobody, 1))
        ->setCancelFlag(ownFlag);
    ::chmod(TestRoot::path().c_str(), 0755);
    // The child runs as kNobody and must be able to pass through the directories that lead to the
    // socket. The path is cut at its last slash to get the directory that holds it; if the mode
    // were not widened, connecting could fail before any rule on tasks was tried.
    const std::string socketPath = harness->socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
    // The tasks 40 and 41 both fall into the child's first batch, from 1 to 64. Anything but 0
    // means that the child saw an unexpected answer.
    EXPECT_EQ(RunExecedChild("CancelEveryTaskAsAnotherUser", {socketPath, "41"}, kNobody), 0);
    EXPECT_FALSE(rootsFlag->get());
    EXPECT_TRUE(ownFlag->get());
    // This fixture does not clean up tasks as the cancel fixture does, so they are removed by
    // hand.
    tasks().removeTask(40);
    tasks().removeTask(41);
}

// ---- "download", "deploy" and "checkforupdate", against the package service on loopback ----

class DeploymentPartsTest : public ProductTaskPartsTest {
  protected:
    // Prepares a package service with one release before the base SetUp starts the service, so the
    // answers are in place for the first request. The release and its payload go by the same name,
    // kTool, which is how a link request leads to the right file.
    void SetUp() override {
        packages.start();
        // Every link request answers the payload served under the release's name.
        packages.answerLinksWith([this](const PackageQuery& query) {
            return HttpTestResponse::Text(200, LinksAnswer({packages.payloadUrl(query.param("id"))}));
        });
        // The payload stalls: the task keeps running until it is cancelled or the server stops.
        FakePayload payload;
        // Of the 65536 bytes only the first 1024 are sent. A transfer therefore cannot finish by
        // itself, and the tests can cancel its task without racing against its end.
        payload.name = kTool;
        payload.size = 64 * 1024;
        payload.stallAfterBytes = 1024;
        FakeRelease release;
        release.name = kTool;
        release.version = "2024.1";
        release.uuid = "u-tool";
        release.payloadFilename = "AlphaTool.zip";
        // Size and checksum are taken from the payload, so its fields have to be final before
        // these lines and before the copy is handed over below.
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

    // Stores an account for the user the service runs as. Tests that expect a download or
    // deployment to start call it first; the test of failures leaves it out to provoke the error
    // for a missing account.
    void addMyAccount() { database().addAccount(nameOf(::getuid()), "me@example.com", "cid-1"); }

    FakeEndpointConfig endpoint{"production"};
    FakePackageService packages;
};

TEST_F(DeploymentPartsTest, TheClientStartsDownloadsAndDeploymentsAndCancelsThem) {
    addMyAccount();
    ZTL::TesselClient client;
    int64_t download = 0;
    ASSERT_EQ(client.DownloadContent(&download, kTool, "*", "linux", 0), 0);
    // Deploying and updating return their ids the same way, and the set below has three members
    // only if the three ids differ.
    int64_t install = 0;
    ASSERT_EQ(client.DeployContentByRegistry(&install, kTool, "*", 0), 0);
    int64_t update = 0;
    ASSERT_EQ(client.UpdateContentByRegistry(&update, true, kTool, ">=2024", 0), 0);
    EXPECT_GT(download, 0);
    EXPECT_EQ(std::set<int64_t>({download, install, update}).size(), 3u);

    std::string reply;
    // The third id is far above those handed out and matches no task. It must be left out of the
    // answer without failing the request.
    ASSERT_EQ(client.CancelTasks({update, download, update + 1000}, reply), 0);
    // The service answers in ascending order, whichever order the ids were sent in, so the
    // expected pair is sorted before it is compared.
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
    // "download" puts the id at the top level of the body, whereas "deploy" nests it in
    // "taskRecord". The id is kept to check that the deployment gets the one right after it.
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
    // Members without the braces around them, so the cases can join them into bodies with or
    // without a username.
    const std::string tool = R"("package_identifier": "com.tarnby.products.alpha.tool")";
    // The two parts report failure differently. Without an account, "download" answers 400 with a
    // "reason", while "deploy" answers 0 and puts 500 and a "message" in its body. The refusal for
    // another user looks the same in both.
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
        {"no body", "deploy", ::getuid(), "", 400, "message", 400},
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
        // Stays 0 when the body has no "status", which is what the cases with a bodyStatus of 0
        // expect.
        double status = 0;
        GetJsonType<json::Number>("status", status, body);
        EXPECT_EQ(status, c.bodyStatus) << reply.body;
    }
    // The client hears the failures as such.
    ZTL::TesselClient client;
    // A deployment without an account is answered with status 0, yet the client call must return
    // something other than 0, so the failure carried in the body must not get lost.
    int64_t taskId = 0;
    EXPECT_NE(client.DownloadContent(&taskId, kTool, "*", "linux", 0), 0);
    EXPECT_NE(client.DeployContentByRegistry(&taskId, kTool, "*", 0), 0);
}

// "download" reads its members only from a body whose client session reads.
TEST_F(DeploymentPartsTest, DownloadBodyRules) {
    addMyAccount();
    // The one release is version 2024.1, so ">=2024" finds it and "<2000" finds nothing. The
    // session case has a usable identifier and fails only because its two session members have the
    // wrong types.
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
        // Exactly one of the two members must be present: "taskId" when a task was started,
        // "reason" when it was not.
        EXPECT_EQ(body.Find("taskId") != body.End(), c.started) << c.name;
        EXPECT_EQ(body.Find("reason") != body.End(), !c.started) << c.name;
    }
}

// "deploy" starts a task only from a body that reads; one that does not is refused whole, never
// deployed as far as it was read.
TEST_F(DeploymentPartsTest, DeployBodyRules) {
    addMyAccount();
    // The text that is no JSON lacks only its closing brace. Its identifier could be read up to
    // that point, which makes it the case that would start a task if a partial read were accepted.
    struct Case {
        const char* name;
        std::string body;
        int status;
        bool started;
    } cases[] = {
        {"an install", R"({"package_identifier": "com.tarnby.products.alpha.tool",
            "deployment_type": "INSTALL"})", 0, true},
        {"no body", "", 400, false},
        {"text that is no JSON", R"({"package_identifier": "com.tarnby.products.alpha.tool")", 400,
         false},
        {"a JSON array", R"([{"package_identifier": "com.tarnby.products.alpha.tool"}])", 400,
         false},
    };
    for (const Case& c : cases) {
        const PeerReply reply = post("deploy", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        json::Object body = parse(reply.body);
        // The record of the task appears only when one was started. The refusals carry a fixed
        // message instead, and it is the same for an empty body, broken text and an array.
        EXPECT_EQ(body.Find("taskRecord") != body.End(), c.started) << c.name << ": " << reply.body;
        if (!c.started) {
            std::string message;
            EXPECT_TRUE(GetJsonType<json::String>("message", message, body)) << c.name;
            EXPECT_EQ(message, ProductResource::kInvalidInputPayload) << c.name;
        }
    }
}

TEST_F(DeploymentPartsTest, AnUpdateCheckIsAnsweredAtOnceWithItsContext) {
    addMyAccount();
    ZTL::TesselClient client;
    EXPECT_EQ(client.CheckForUpdates("from-the-client"), 0);
    // The context is echoed back if it is a string and is empty otherwise, so a number, an empty
    // body or an array still succeeds. An ordinary user may ask on its own behalf; the 403 comes
    // only once the body names somebody else's username.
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
