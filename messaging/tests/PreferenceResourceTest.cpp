/*
 * Sends requests to a preference resource and checks the status, the body and the stored values.
 * Most tests go through a routing node, which picks the resource by the first path component; what
 * follows that component is the preference key. The fixture keeps one preference set for the
 * length of a test, while each run gets a new request and writer, so an update made by one run is
 * visible to later ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Preferences.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/PreferenceResource.h"
#include "messaging/ServerRequest.h"
#include "testing/RecordingWriter.h"
#include "testing/TestRoot.h"

using ZT::PreferenceResource;
using ZT::Preferences;
using ZT::ServerRequest;

namespace {

// "prefs" > "client" over a preference file in the test's root.
class PreferenceResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The resource and the test share this object, so a test can read back directly what a
        // request stored. The starting value n = 7 is what the read cases look for.
        prefs = RefPtr<Preferences>(new Preferences(
            ZT::test::TestRoot::makeFolder("prefs") + "/client.prefs", "client_js", 1));
        prefs->setIntForKey("n", 7);
        resource = RefPtr<PreferenceResource>(new PreferenceResource("client", prefs));
        root = RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PassThroughResourceHandler("prefs"));
        root->addHandler(resource);
    }

    struct Result {
        int16_t status;
        std::string body;
        std::string mimeType;
    };

    // The path starts below the root's own name, because the root is called directly and takes the
    // first component as the name of a child: "/client/n" reaches "client" with "n" left over.
    Result run(const std::string& path, ZT::_zt_server_request_methods action,
               const std::string& content = "") {
        RefPtr<ServerRequest> request(
            new ServerRequest(ZT::Url("ds://localhost" + path), action, content));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        request->setMessageWriter(writer);
        const int16_t status = root->handleRequest(request);
        // The status is the handler's return value, not one read from the writer; the body and
        // type come from what the writer recorded.
        return Result{status, writer->body(), writer->record()->mimeType};
    }

    RefPtr<Preferences> prefs;
    RefPtr<PreferenceResource> resource;
    RefPtr<ZT::ServerResourceHandlerBase> root;
};

TEST_F(PreferenceResourceTest, AnswersTheWholeSetAtItsOwnNodeWhateverTheAction) {
    // With no key left in the path the answer is the whole set as JSON, even for POST and DELETE,
    // which are refused with 501 once a key follows.
    for (auto action : {ZT::eServerRequestGet, ZT::eServerRequestPost, ZT::eServerRequestDelete}) {
        const Result r = run("/client", action);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.mimeType, "application/json");
        EXPECT_NE(r.body.find("\"client_js\""), std::string::npos);
        EXPECT_NE(r.body.find("\"n\""), std::string::npos);
    }
    // The routing node above has no handlers of its own.
    EXPECT_EQ(run("", ZT::eServerRequestGet).status, 501);
}

struct KeyCase {
    const char* name;
    ZT::_zt_server_request_methods action;
    const char* path;
    const char* content;
    int16_t status;
};

TEST_F(PreferenceResourceTest, HandlesKeysByAction) {
    const KeyCase cases[] = {
        {"get existing", ZT::eServerRequestGet, "/client/n", "", 0},
        {"get missing", ZT::eServerRequestGet, "/client/missing", "", 404},
        {"update", ZT::eServerRequestUpdate, "/client/m", R"({"type":"int","value":3})", 0},
        {"update not an object", ZT::eServerRequestUpdate, "/client/m", "[1]", 400},
        {"update no type", ZT::eServerRequestUpdate, "/client/m", R"({"value":3})", 400},
        {"update unknown type", ZT::eServerRequestUpdate, "/client/m", R"({"type":"x"})", 400},
        {"update type not text", ZT::eServerRequestUpdate, "/client/m", R"({"type":5})", 400},
        {"post", ZT::eServerRequestPost, "/client/n", "{}", 501},
        {"delete", ZT::eServerRequestDelete, "/client/n", "", 501},
    };
    // Order matters: the valid update stores m = 3 first, and the malformed ones that follow aim
    // at the same key.
    for (const KeyCase& c : cases) {
        EXPECT_EQ(run(c.path, c.action, c.content).status, c.status) << c.name;
    }
    // Still 3, so none of the updates answered with 400 touched the stored value. The next check
    // does the same for n after the refused POST and DELETE.
    EXPECT_EQ(prefs->getIntForKey("m", true, 0), 3);
    EXPECT_NE(run("/client/n", ZT::eServerRequestGet).body.find("7"), std::string::npos);
}

TEST_F(PreferenceResourceTest, GuardDecidesWhoMayUpdate) {
    // The guard wants a header named "ok", which run() does not set, so this update is refused
    // with 403 before m is stored.
    resource->setUpdateGuard([](const ServerRequest& r) { return r.getHeaders().count("ok") > 0; });
    EXPECT_EQ(run("/client/m", ZT::eServerRequestUpdate, R"({"type":"int","value":3})").status,
              403);
    EXPECT_FALSE(prefs->getIntForKey("m", false, 0) == 3);
    // Reading stays open.
    EXPECT_EQ(run("/client/n", ZT::eServerRequestGet).status, 0);
}

TEST(PreferenceResourceWithoutFile, AnswersBadRequest) {
    // An empty preferences handle is accepted at construction and shows up only as a 400 when a
    // request arrives. The resource is called directly here, without the routing node.
    RefPtr<PreferenceResource> resource(new PreferenceResource("client", RefPtr<Preferences>()));
    RefPtr<ServerRequest> request(
        new ServerRequest(ZT::Url("ds://localhost/"), ZT::eServerRequestGet, ""));
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(new ZT::test::RecordingWriter()));
    EXPECT_EQ(resource->handleRequest(request), 400);
}

}  // namespace
