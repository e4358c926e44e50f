/*
 * Tests the key-value resource from the outside and from within. Most tests send requests to a
 * service run by the fixture, through the client library, as raw paths or as a peer with a chosen
 * uid, and then read the stored value directly to confirm what the reply claims. One runs a child
 * process as a second user against the real socket. The last builds the resource without a service
 * and checks what its observers hear. The request tables run in order on one database, so a row
 * may rely on what earlier rows stored.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/client/TesselClient.h"
#include "service/database/Properties.h"
#include "service/host/BaseServiceController.h"
#include "service/resources/qvo/KeyValueResource.h"
#include "service/resources/tests/ResourceServiceFixture.h"
#include "testing/ExecedChild.h"
#include "testing/ServiceHarness.h"
#include "testing/TestRoot.h"

using namespace ZT;
using ZT::test::PeerReply;
using ZT::test::ResourceServiceTest;

namespace {

// The unprivileged peer of these tests; 65534 is the usual uid of nobody on Linux.
constexpr uid_t kKeyValueNobody = 65534;

// Replies are compared as JSON objects, members in order; an empty text only with itself.
::testing::AssertionResult sameBody(const std::string& actual, const std::string& expected) {
    // An empty text is not a JSON object, so it is compared before parsing; otherwise two empty
    // bodies would count as different.
    if (actual.empty() || expected.empty()) {
        return actual == expected ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure() << "body: " << actual;
    }
    json::Object left;
    json::Object right;
    // A body that does not parse fails in the same way as one that differs, and the message shows
    // at most its first 300 characters.
    if (!ParseJsonObject(actual, left) || !ParseJsonObject(expected, right) || !(left == right)) {
        return ::testing::AssertionFailure() << "body: " << actual.substr(0, 300);
    }
    return ::testing::AssertionSuccess();
}

std::string storedValue(const std::string& key) {
    ZTL::Properties properties;
    std::string value;
    return properties.getValue(key, value) ? value : "<none>";
}

TEST_F(ResourceServiceTest, PropertiesRoundTripThroughTheClientLibrary) {
    // Set before the client is made, so that the test does not depend on the user name of the
    // environment it runs in.
    setenv("USER", "alice", 1);
    ZTL::TesselClient client;
    // The value holds a space, characters with a meaning of their own in a URL and a two-byte
    // UTF-8 character, so it comes back intact only if escaping and unescaping agree.
    const std::string global = "dark & light/?=\xc3\xbc";
    ASSERT_EQ(client.SetProperty("theme", global, true), 0);
    // The last argument chooses between the global value (true) and the user's own (false). Both
    // are stored under one name, and neither may overwrite the other.
    ASSERT_EQ(client.SetProperty("theme", "mine", false), 0);

    std::string value;
    ASSERT_EQ(client.GetProperty("theme", value, true), 0);
    EXPECT_EQ(value, global);
    ASSERT_EQ(client.GetProperty("theme", value, false), 0);
    EXPECT_EQ(value, "mine");

    // Removing the user's own value must leave the global one, and reading the user's value must
    // then fail instead of falling back to the global one.
    ASSERT_EQ(client.RemoveProperty("theme", false), 0);
    EXPECT_NE(client.GetProperty("theme", value, false), 0);
    ASSERT_EQ(client.GetProperty("theme", value, true), 0);
    EXPECT_EQ(value, global);
    EXPECT_NE(client.GetProperty("never-set", value, true), 0);
}

TEST_F(ResourceServiceTest, RawRequestsFollowTheReplyTable) {
    // Rows build on each other: "a b" is written and then read back, and "b" is written, posted to
    // and removed. An update without a value stores an empty one, removing a missing name
    // succeeds, and a path component after the name is ignored.
    struct Case {
        const char* path;
        _zt_server_request_methods action;
        int status;
        std::string body;
    } cases[] = {
        {"/qvo/v1/kvp/a%20b?value=x%26y%3D1", eServerRequestUpdate, 0,
         R"({"key":"a b","value":"x&y=1","machineUser":""})"},
        {"/qvo/v1/kvp/a%20b", eServerRequestGet, 0,
         R"({"key":"a b","value":"x&y=1","machineUser":""})"},
        {"/qvo/v1/kvp/a?value=u&machineUser=u", eServerRequestUpdate, 0,
         R"({"key":"a","value":"u","machineUser":"u"})"},
        {"/qvo/v1/kvp/a", eServerRequestGet, 404, R"({"key":"a","machineUser":""})"},
        {"/qvo/v1/kvp/a?machineUser=u", eServerRequestGet, 0,
         R"({"key":"a","value":"u","machineUser":"u"})"},
        {"/qvo/v1/kvp/b/ignored?value=2", eServerRequestUpdate, 0,
         R"({"key":"b","value":"2","machineUser":""})"},
        {"/qvo/v1/kvp/c", eServerRequestUpdate, 0, R"({"key":"c","value":"","machineUser":""})"},
        {"/qvo/v1/kvp/b?value=3", eServerRequestPost, 0, ""},
        {"/qvo/v1/kvp", eServerRequestGet, 0, ""},
        {"/qvo/v1/kvp/missing", eServerRequestDelete, 0,
         R"({"key":"missing","value":"","machineUser":""})"},
        {"/qvo/v1/kvp/u!a", eServerRequestGet, 400,
         R"({"key":"u!a","error":"property name must not contain '!'","machineUser":""})"},
        {"/qvo/v1/kvp/b", eServerRequestDelete, 0, R"({"key":"b","value":"","machineUser":""})"},
    };
    for (const auto& c : cases) {
        const test::ServiceReply reply = send(c.path, c.action);
        // Stops at the first request without a reply, since the later rows and the stored values
        // depend on it.
        ASSERT_TRUE(reply.received) << c.path;
        EXPECT_EQ(reply.status, c.status) << c.path;
        EXPECT_TRUE(sameBody(reply.body, c.body)) << c.path;
    }
    EXPECT_EQ(storedValue("a b"), "x&y=1");
    // A value for a machine user is stored as "user!name", so the update of "a" for "u" lands here
    // and plain "a" stays unset. This is also why a name containing "!" is refused: "u!a" would
    // reach the value of "u".
    EXPECT_EQ(storedValue("u!a"), "u");
    EXPECT_EQ(storedValue("a"), "<none>");
    EXPECT_EQ(storedValue("b"), "<none>");  // the POST changed nothing, the DELETE removed it
    EXPECT_EQ(storedValue("c"), "");
}

TEST_F(ResourceServiceTest, NamesAndValuesAreCapped) {
    // One byte over the limit for the name and the value, and a value of exactly the limit, so
    // both sides of the value's boundary are tried. The name limit applies to machineUser as well.
    const std::string longName(Plenora::KeyValueResource::kMaxPropertyNameBytes + 1, 'n');
    const std::string longValue(Plenora::KeyValueResource::kMaxPropertyValueBytes + 1, 'v');
    const std::string fullValue(Plenora::KeyValueResource::kMaxPropertyValueBytes, 'v');
    const std::pair<std::string, int> cases[] = {
        {"/qvo/v1/kvp/" + longName + "?value=1", 400},
        {"/qvo/v1/kvp/v?value=" + longValue, 400},
        {"/qvo/v1/kvp/v?value=1&machineUser=" + longName, 400},
        {"/qvo/v1/kvp/v?value=" + fullValue, 0},
    };
    // The accepted row comes last, so the stored value checked below can come from that row alone
    // if the refused ones kept to their status.
    for (const auto& c : cases) {
        const test::ServiceReply reply = send(c.first, eServerRequestUpdate);
        // Paths and bodies are shortened here, as they may carry the whole oversized value.
        EXPECT_EQ(reply.status, c.second)
            << c.first.substr(0, 40) << " " << reply.body.substr(0, 200);
    }
    // Compared as a bool so that a failure does not print both long values.
    EXPECT_EQ(storedValue("v") == fullValue, true);
}

// Falls back to the number as text when the system has no account for the uid, so the tests also
// run where nobody has no entry.
std::string keyValueUserName(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

TEST_F(ResourceServiceTest, PeersActOnlyForThemselvesAndOnlyPrivilegedOnesChangeServiceSettings) {
    const std::string nobody = keyValueUserName(kKeyValueNobody);
    // The rows cover two rules. Names starting with "kx_" can be read by the unprivileged peer but
    // changed by uid 0, and a machineUser other than the peer's own is refused unless the peer is
    // privileged. A peer without credentials gets no more than an ordinary user. The last row acts
    // for bob with the test's own effective uid, which must be allowed even when that is not root.
    struct Case {
        int64_t uid;  // -1: no credentials
        std::string path;
        _zt_server_request_methods action;
        int status;
        std::string body;
    } cases[] = {
        {kKeyValueNobody, "/qvo/v1/kvp/kx_identity_context?value=x", eServerRequestUpdate, 403,
         R"({"key":"kx_identity_context","error":"service properties are read-only","machineUser":""})"},
        {kKeyValueNobody, "/qvo/v1/kvp/kx_identity_context", eServerRequestDelete, 403,
         R"({"key":"kx_identity_context","error":"service properties are read-only","machineUser":""})"},
        {-1, "/qvo/v1/kvp/kx_x?value=x", eServerRequestUpdate, 403,
         R"({"key":"kx_x","error":"service properties are read-only","machineUser":""})"},
        {0, "/qvo/v1/kvp/kx_x?value=root", eServerRequestUpdate, 0,
         R"({"key":"kx_x","value":"root","machineUser":""})"},
        {kKeyValueNobody, "/qvo/v1/kvp/kx_x", eServerRequestGet, 0,
         R"({"key":"kx_x","value":"root","machineUser":""})"},
        {kKeyValueNobody, "/qvo/v1/kvp/a?value=1&machineUser=bob", eServerRequestUpdate, 403,
         R"({"key":"a","error":"not permitted for another user","machineUser":"bob"})"},
        {kKeyValueNobody, "/qvo/v1/kvp/a?machineUser=bob", eServerRequestGet, 403,
         R"({"key":"a","error":"not permitted for another user","machineUser":"bob"})"},
        {-1, "/qvo/v1/kvp/a?machineUser=bob", eServerRequestGet, 403,
         R"({"key":"a","error":"not permitted for another user","machineUser":"bob"})"},
        {kKeyValueNobody, "/qvo/v1/kvp/a?value=own&machineUser=" + nobody, eServerRequestUpdate, 0,
         R"({"key":"a","value":"own","machineUser":")" + nobody + "\"}"},
        {kKeyValueNobody, "/qvo/v1/kvp/a?value=global", eServerRequestUpdate, 0,
         R"({"key":"a","value":"global","machineUser":""})"},
        {0, "/qvo/v1/kvp/a?machineUser=" + nobody, eServerRequestGet, 0,
         R"({"key":"a","value":"own","machineUser":")" + nobody + "\"}"},
        {static_cast<int64_t>(::geteuid()), "/qvo/v1/kvp/a?value=b&machineUser=bob",
         eServerRequestUpdate, 0, R"({"key":"a","value":"b","machineUser":"bob"})"},
    };
    for (const auto& c : cases) {
        // The uid is that of the simulated peer, not of the test process, so these rows need no
        // root.
        const PeerReply reply = requestAs(c.uid, c.path, c.action);
        EXPECT_EQ(reply.status, c.status) << c.uid << " " << c.path;
        EXPECT_TRUE(sameBody(reply.body, c.body)) << c.uid << " " << c.path;
        if (c.status != 0) {
            EXPECT_EQ(reply.mimeType, "application/json") << c.path;
        }
    }
    // Neither the refused update nor the refused removal may leave a value behind.
    EXPECT_EQ(storedValue("kx_identity_context"), "<none>");
    // Bob's value comes from the last row; the "1" that nobody tried to store for him was refused.
    EXPECT_EQ(storedValue("bob!a"), "b");
}

// A global property is its creator's: any peer reads it, but only its creator, root or the
// service's user change or remove it.
TEST_F(ResourceServiceTest, OnlyAPropertysCreatorOrAPrivilegedPeerChangesIt) {
    // A third user, which must differ from root, from kKeyValueNobody and from the uid the tests
    // run as, or the refusals below would not be due.
    constexpr int64_t kOther = 4321;
    const std::string nobody = keyValueUserName(kKeyValueNobody);
    const std::string notOwner = ZTL::Properties::kNotOwner;
    // One property is followed through two lives, first created by root and then by nobody. A
    // removal that names the peer's own machine user succeeds but addresses "user!shared", so the
    // global value stays. A change by root does not pass on ownership: afterwards a third user is
    // still refused and the creator can still remove it.
    struct Case {
        const char* name;
        int64_t uid;  // -1: no credentials
        std::string path;
        _zt_server_request_methods action;
        int status;
        const char* storedAfter;  // the value of "shared" afterwards; null: not stored
    } cases[] = {
        {"root makes a property", 0, "/qvo/v1/kvp/shared?value=root", eServerRequestUpdate, 0,
         "root"},
        {"another user reads it", kKeyValueNobody, "/qvo/v1/kvp/shared", eServerRequestGet, 0,
         "root"},
        {"but may not change it", kKeyValueNobody, "/qvo/v1/kvp/shared?value=forged",
         eServerRequestUpdate, 403, "root"},
        {"nor remove it", kKeyValueNobody, "/qvo/v1/kvp/shared", eServerRequestDelete, 403, "root"},
        {"nor may a peer without credentials", -1, "/qvo/v1/kvp/shared", eServerRequestDelete,
         403, "root"},
        {"nor by naming its own machine user", kKeyValueNobody,
         "/qvo/v1/kvp/shared?machineUser=" + nobody, eServerRequestDelete, 0, "root"},
        {"root removes it", 0, "/qvo/v1/kvp/shared", eServerRequestDelete, 0, nullptr},
        {"a user makes it again", kKeyValueNobody, "/qvo/v1/kvp/shared?value=mine",
         eServerRequestUpdate, 0, "mine"},
        {"another user may not change that", kOther, "/qvo/v1/kvp/shared?value=theirs",
         eServerRequestUpdate, 403, "mine"},
        {"its creator changes it", kKeyValueNobody, "/qvo/v1/kvp/shared?value=changed",
         eServerRequestUpdate, 0, "changed"},
        {"root changes it", 0, "/qvo/v1/kvp/shared?value=by%20root", eServerRequestUpdate, 0,
         "by root"},
        {"it stays its creator's", kOther, "/qvo/v1/kvp/shared", eServerRequestDelete, 403,
         "by root"},
        {"its creator removes it", kKeyValueNobody, "/qvo/v1/kvp/shared", eServerRequestDelete, 0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerReply reply = requestAs(c.uid, c.path, c.action);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // The refused rows all address the global property, hence the empty machineUser in the one
        // expected body.
        if (c.status == 403) {
            EXPECT_TRUE(sameBody(reply.body, R"({"key":"shared","error":")" + notOwner +
                                                 R"(","machineUser":""})"));
            EXPECT_EQ(reply.mimeType, "application/json");
        }
        // Checked after each row, so a refusal that changed the value all the same is caught at
        // the row that did it.
        EXPECT_EQ(storedValue("shared"), c.storedAfter ? c.storedAfter : "<none>");
    }
}

// The child of the test below, as another user: asks the service to change and remove root's
// property over the socket, as "qv1 property" does; 0 when both were refused.
TARNBY_EXECED_CHILD(ChangeRootsPropertyAsAnotherUser) {
    // The first argument is the socket path, the second the property name. Removal is tried before
    // the change.
    const test::ServiceReply removal = test::SendServiceRequest(
        arguments.at(0), "/qvo/v1/kvp/" + arguments.at(1), eServerRequestDelete, "{}");
    const test::ServiceReply change = test::SendServiceRequest(
        arguments.at(0), "/qvo/v1/kvp/" + arguments.at(1) + "?value=forged", eServerRequestUpdate,
        "{}");
    // A reply must have arrived as well: a child that cannot reach the socket has to fail and not
    // pass for one that was refused.
    if (removal.received && removal.status == 403 && change.received && change.status == 403) {
        return 0;
    }
    // The parent sees just the exit code, so the replies are printed here for whoever reads the
    // failure.
    std::fprintf(stderr, "removal %d %s, change %d %s\n", removal.status, removal.body.c_str(),
                 change.status, change.body.c_str());
    return 1;
}

// The removal as it was made: another user runs the property removal against root's property.
TEST_F(ResourceServiceTest, AnotherUserOverTheSocketCannotRemoveRootsProperty) {
    // Starting the child under another uid takes root, so the test is skipped for other users.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    ZTL::TesselClient client;
    // Made while running as root, which makes root the creator of this global property.
    ASSERT_EQ(client.SetProperty("license.server", "root's", true), 0);
    ::chmod(test::TestRoot::path().c_str(), 0755);
    // The second user needs search permission on the directories that lead to the socket. The
    // directory is the path up to its last slash: "/a/b/s" gives "/a/b".
    const std::string socketPath = harness->socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
    // The child exits with 0 when both requests were answered with 403.
    EXPECT_EQ(test::RunExecedChild("ChangeRootsPropertyAsAnotherUser",
                                   {socketPath, "license.server"}, kKeyValueNobody),
              0);
    // The statuses alone do not prove that nothing changed, so the value is read as well.
    EXPECT_EQ(storedValue("license.server"), "root's");
}

// Records the notifications it is shown, on the notification strand.
class RecordingVisitor : public Plenora::KeyValueNotificationVisitor {
  public:
    void visit(const Plenora::KeyValueChangedNotification& notification) override {
        add("changed " + notification.getKey() + "=" + notification.getValue());
    }
    void visit(const Plenora::KeyValueRemovedNotification& notification) override {
        add("removed " + notification.getKey() + "=" + notification.getValue());
    }
    // Waits until at least count entries are there or ten seconds have passed, and returns a copy
    // of what has come so far. A missing notification thus shows as a differing list and does not
    // hang the test. Entries added before the call count too, as the condition is tested first.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _seen.size() >= count; });
        return _seen;
    }

  private:
    // Runs on the notification strand while the test waits on its own thread, so the list is
    // touched under the lock.
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(_mutex);
        _seen.push_back(text);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _seen;
};

TEST(KeyValueResourceObservers, HearChangesAndRemovalsInOrderButNotFailures) {
    test::TestDatabase database;  // jobs run inline on the calling thread
    // The strand runs on this pool, so the pool gets its thread first. With one thread and a
    // strand width of one, notifications are delivered one after another, which the order expected
    // below relies on.
    JobManager::getInstance().addPoolThreads(kNotificationPool, 1);
    JobManager::getInstance().addStrandToPool(kNotificationPool, kNotificationStrand, 1);
    RefPtr<Plenora::KeyValueResource> resource(
        new Plenora::KeyValueResource(std::make_shared<ZTL::Properties>(database.db())));
    // The resource is handed plain pointers to the visitors, so they must stay alive until the
    // last notification has been delivered.
    RecordingVisitor first;
    RecordingVisitor second;
    resource->addObserver(&first);
    resource->addObserver(&second);
    // The resource hangs directly below a plain root handler, so the paths here start at "/kvp"
    // without the service's prefix.
    RefPtr<ServerResourceHandlerBase> root(new PassThroughResourceHandler("root"));
    root->addHandler(resource);

    const std::pair<const char*, _zt_server_request_methods> requests[] = {
        {"/kvp/a?value=1&machineUser=u", eServerRequestUpdate},
        {"/kvp/a?value=2", eServerRequestUpdate},
        {"/kvp/a", eServerRequestGet},
        {"/kvp/u!a?value=3", eServerRequestUpdate},  // refused: no notification
        {"/kvp/a?machineUser=u", eServerRequestDelete},
    };
    for (const auto& entry : requests) {
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL(std::string("ds://localhost") + entry.first), entry.second,
            ""));
        // The headers stand for the peer's credentials. Uid 0 is privileged, so the rows may act
        // for the machine user "u".
        request->setHeader("zt.peer.uid", "0");
        request->setHeader("zt.peer.pid", "1");
        request->setMessageWriter(RefPtr<MessageWriter>(new test::RecordingWriter()));
        // The refused update returns 0 here as well, so the refusal is told by the missing
        // notification and not by this result.
        EXPECT_EQ(root->handleRequest(request), 0) << entry.first;
    }
    // Keys appear in their stored form, and a removal carries an empty value. The removal comes
    // after the read and the refused update, so a notification wrongly sent for either would take
    // the third place and show up in the comparison.
    const std::vector<std::string> expected = {"changed u!a=1", "changed a=2", "removed u!a="};
    EXPECT_EQ(first.waitFor(3), expected);
    EXPECT_EQ(second.waitFor(3), expected);
    // Stops the job threads before the visitors and the database go out of scope.
    JobManager::getInstance().shutDown();
}

}  // namespace
