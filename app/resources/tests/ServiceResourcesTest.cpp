// The resources that forward the page's requests to the service, against a fake service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/resources/LoginResource.h"
#include "app/resources/ProductsResource.h"
#include "app/resources/TesselStrand.h"
#include "app/resources/tests/ResourceRequests.h"
#include "foundation/JobManager.h"
#include "foundation/json/picojson.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/ProductAPI.h"
#include "testing/CaseName.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"

namespace {

using ZT::_zt_server_request_methods;
using ZT::eServerRequestDelete;
using ZT::eServerRequestGet;
using ZT::eServerRequestPost;
using ZT::eServerRequestUpdate;
using ZT::test::askResource;
using ZT::test::CannedReply;
using ZT::test::FakeService;
using ZT::test::FakeSignedSession;
using ZT::test::PageReply;

const char kHandshakeReply[] = R"({"tessel.api.version":"2.0","tessel.session":"tok-1"})";
const char kListPath[] = "/tessel/v1/products/list";
const char kGuiPath[] = "/tessel/v1/products/queryGuiData";

// Gives each test a fake service and a client without state from the test before. SetUp prepares
// the client and the job strand, the test calls start() with its canned replies, and
// serviceCalls() then tells what was asked of the service.
class ServiceResourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token is static client state; clearing it keeps a session of an earlier test from
        // being used against a new service.
        ZTL::ProductAPI::SetTesselToken("");
        // The client checks sessions against this key, so it has to be the one that belongs to the
        // fake sessions.
        ZTL::SetSessionPublicKey(_sessions.key().publicKeyBase64());
        // Overwrites the real user name, so that the account request has a known name in it, which
        // a login test looks for.
        setenv("USER", "alice", 1);
        ZT::JobManager::getInstance().addStrandToPool(ZT::kTesselJobPool, ZT::kTesselJobStrand, 1);
    }
    // Runs before the members are destroyed, so the job manager goes while the fake service still
    // exists.
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    // Builds a new service each time, dropping one from an earlier call. The handshake reply and
    // the sessions are put in before the service starts.
    void start(const std::vector<CannedReply>& replies) {
        _service = std::make_unique<FakeService>(replies);
        _service->addReply({"/tessel/v1/handshake", eServerRequestPost, 0, kHandshakeReply});
        _sessions.install(*_service);
        ASSERT_TRUE(_service->start());
    }

    // The requests that reached the service after the handshake and session openings.
    std::vector<ZT::test::ReceivedRequest> serviceCalls() {
        // Handshakes and session openings are filtered out, as how many occur is the client's
        // affair; an empty result means that no resource request got through, not that the service
        // was never contacted.
        std::vector<ZT::test::ReceivedRequest> out;
        for (const auto& r : _service->received()) {
            if (r.path != "/tessel/v1/handshake" && r.path != "/tessel/v1/session") {
                out.push_back(r);
            }
        }
        return out;
    }

    // Declared before the service and so destroyed after it, which keeps the installed sessions
    // alive for as long as the service lives.
    FakeSignedSession _sessions;
    std::unique_ptr<FakeService> _service;
};

// ---------------------------------------------------------------------------------------------
// Products

struct ProductsCase {
    const char* name;
    std::string list;  // the service's product list reply
    std::string gui;   // the interface data reply
    std::string reply;
};

// The reply with the typed fields that every record shows left out where they hold their
// defaults, keys in byte order.
std::string withoutTypedDefaults(const std::string& body) {
    // A body that is not a JSON object comes back as a message, so the comparison fails with the
    // body in view instead of an exception from picojson.
    picojson::value reply;
    if (!picojson::parse(reply, body).empty() || !reply.is<picojson::object>()) {
        return "not an object: " + body;
    }
    // Values are compared as text, so -1 and false match whether typed or quoted. A field with
    // another value stays and shows up in the comparison.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"install_state", "-1"},
        {"is_mobile_app", "false"},
        {"is_tarnby_product", "false"},
        {"uninstall", "false"}};
    for (picojson::value& record : reply.get("products").get<picojson::array>()) {
        picojson::object& fields = record.get<picojson::object>();
        for (const auto& field : defaults) {
            const auto found = fields.find(field.first);
            if (found != fields.end() && found->second.to_str() == field.second) {
                fields.erase(found);
            }
        }
    }
    // picojson keeps objects in a std::map, hence the byte order of the keys.
    return reply.serialize();
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test next to the one of ServiceResourcesTest.
class ProductsReplies : public ServiceResourcesTest,
                        public ::testing::WithParamInterface<ProductsCase> {};

TEST_P(ProductsReplies, GroupSuitesWithTheirProducts) {
    const ProductsCase& c = GetParam();
    start({{kListPath, eServerRequestPost, 0, c.list}, {kGuiPath, eServerRequestPost, 0, c.gui}});
    RefPtr<ZT::ServerResourceHandlerBase> resource(new ZT::ProductsResource());
    const PageReply reply = askResource(resource, eServerRequestGet, "/products");
    EXPECT_EQ(reply.returned, 0);
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.mimeType, "application/json");
    EXPECT_EQ(withoutTypedDefaults(reply.body), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ProductsReplies,
    ::testing::Values(
        ProductsCase{"no products", R"({"products":[]})", R"({"products":[{"a":1}]})",
                     R"({"newGuiProducts":[{"a":1}],"products":[]})"},
        ProductsCase{"a product without its suite heads group - with {}",
                     R"({"products":[{"identifier":"p","version":"1.2","product_type":"3",)"
                     R"("suite_identifier":"s"},)"
                     R"({"identifier":"s","version":"9","product_type":"0"}]})",
                     "{}",
                     R"({"products":[{},{"identifier":"p","product_type":"3",)"
                     R"("suite_identifier":"s","suite_version":"0.0","version":"1.2"},)"
                     R"({"identifier":"s","product_type":"0","version":"9.0"}]})"},
        ProductsCase{"two stored versions with one legacy string form one group",
                     R"({"products":[{"identifier":"s","version":"5.0.0.0","product_type":"0"},)"
                     R"({"identifier":"p","version":"1","product_type":"3",)"
                     R"("suite_identifier":"s","suite_version":"5.0"}]})",
                     "{}",
                     R"({"products":[{"identifier":"s","product_type":"0","version":"5.0"},)"
                     R"({"identifier":"p","product_type":"3","suite_identifier":"s",)"
                     R"("suite_version":"5.0","version":"1.0"}]})"},
        ProductsCase{"two suites with one key: the later wins, the products merge",
                     R"({"products":[{"identifier":"s","version":"2","product_type":"0",)"
                     R"("display_name":"old"},)"
                     R"({"identifier":"a","version":"1","product_type":"3",)"
                     R"("suite_identifier":"s","suite_version":"2"},)"
                     R"({"identifier":"s","version":"2.0","product_type":"0",)"
                     R"("display_name":"new"},)"
                     R"({"identifier":"b","version":"3","product_type":"3",)"
                     R"("suite_identifier":"s","suite_version":"2.0.0"}]})",
                     "{}",
                     R"({"products":[{"display_name":"new","identifier":"s","product_type":"0",)"
                     R"("version":"2.0"},)"
                     R"({"identifier":"a","product_type":"3","suite_identifier":"s",)"
                     R"("suite_version":"2.0","version":"1.0"},)"
                     R"({"identifier":"b","product_type":"3","suite_identifier":"s",)"
                     R"("suite_version":"2.0","version":"3.0"}]})"},
        ProductsCase{"groups in byte order, a suite alone stands alone",
                     R"({"products":[{"identifier":"z","version":"1","product_type":"0"},)"
                     R"({"identifier":"a","version":"1","product_type":"0"},)"
                     R"({"identifier":"x","version":"1","product_type":"3",)"
                     R"("suite_identifier":"z","suite_version":"1"}]})",
                     R"({"other":1})",
                     R"({"products":[{"identifier":"a","product_type":"0","version":"1.0"},)"
                     R"({"identifier":"z","product_type":"0","version":"1.0"},)"
                     R"({"identifier":"x","product_type":"3","suite_identifier":"z",)"
                     R"("suite_version":"1.0","version":"1.0"}]})"},
        ProductsCase{"interface data not JSON drops newGuiProducts", R"({"products":[]})",
                     "not json", R"({"products":[]})"}),
    [](const ::testing::TestParamInfo<ProductsCase>& info) {
        return ZT::test::CaseName(info.param.name);
    });

TEST_F(ServiceResourcesTest, ProductsListFailureIs500WithoutBody) {
    // The interface data would be answered, so the 500 comes from the list alone.
    start({{kListPath, eServerRequestPost, 500, "{}"}, {kGuiPath, eServerRequestPost, 0, "{}"}});
    RefPtr<ZT::ServerResourceHandlerBase> resource(new ZT::ProductsResource());
    const PageReply reply = askResource(resource, eServerRequestGet, "/products");
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
}

TEST_F(ServiceResourcesTest, ProductsAnswerOnlyGetAtTheirEndpoint) {
    start({{kListPath, eServerRequestPost, 0, R"({"products":[]})"}});
    RefPtr<ZT::ServerResourceHandlerBase> resource(new ZT::ProductsResource());
    // The refusal comes back from the tree at once, in returned, and not through a reply.
    for (const auto action : {eServerRequestPost, eServerRequestUpdate, eServerRequestDelete}) {
        EXPECT_EQ(askResource(resource, action, "/products").returned, 501) << action;
    }
    EXPECT_EQ(askResource(resource, eServerRequestGet, "/products/child").returned, 501);
    EXPECT_TRUE(serviceCalls().empty());
}

// ---------------------------------------------------------------------------------------------
// Login

TEST(LoginResults, MapTheClientLibraryResultToAReplyStatus) {
    // The input is a result of the client library and not an HTTP status: 200 counts as success,
    // but 404 is unknown and ends as 500. 10, 11, 13 and 14 map to 4xx and 110, 111 and 113 to
    // 5xx, with the gaps 12 and 112 falling to 500, as -1 does; -2 gives 404.
    const std::vector<std::pair<int32_t, int16_t>> table = {
        {0, 0},     {200, 0},   {10, 400}, {11, 401}, {13, 403},  {14, 404}, {110, 500},
        {111, 501}, {113, 503}, {-2, 404}, {12, 500}, {112, 500}, {-1, 500}, {404, 500}};
    for (const auto& row : table) {
        EXPECT_EQ(ZT::LoginResource::TesselClientLoginResponseToServerError(row.first), row.second)
            << row.first;
    }
}

class LoginTest : public ServiceResourcesTest {
  protected:
    RefPtr<ZT::ServerResourceHandlerBase> makeResource() {
        // The callback holds this, so the resource must not outlive the test. Resources made by
        // repeated calls record into the same events.
        return RefPtr<ZT::ServerResourceHandlerBase>(new ZT::LoginResource(
            "auth", [this](const std::string& name, const ZT::LoginResource::EventDetails& d) {
                events.emplace_back(name, d);
            }));
    }
    std::vector<std::pair<std::string, ZT::LoginResource::EventDetails>> events;
};

// Holds two kinds of token under two prefixes. Each token value contains SECRET, so one search
// finds a leak whatever key it is under.
const char kFullAccount[] =
    R"({"useracct_machineUSER":"alice","useracct_email":"bob@x.test","useracct_cid":"u1",)"
    R"("useracct_servertoken":"SECRET-1","useracct_refreshtoken":"SECRET-2",)"
    R"("zt_servertoken":"SECRET-3","zt_refreshtoken":"SECRET-4"})";

TEST_F(LoginTest, SessionAndRefreshReturnTheAccountWithoutItsTokens) {
    start({{"/tessel/v1/useraccount/get", eServerRequestPost, 0, kFullAccount},
           {"/tessel/v1/useraccount/refresh", eServerRequestPost, 0, kFullAccount}});
    auto resource = makeResource();
    for (const auto& ask : {std::make_pair(eServerRequestGet, "/auth/session"),
                            std::make_pair(eServerRequestPost, "/auth/refresh")}) {
        const PageReply reply = askResource(resource, ask.first, ask.second);
        EXPECT_EQ(reply.returned, 0) << ask.second;
        ASSERT_TRUE(reply.sent) << ask.second;
        EXPECT_EQ(reply.status, 0) << ask.second;
        EXPECT_NE(reply.body.find(R"("useracct_email":"bob@x.test")"), std::string::npos)
            << reply.body;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << reply.body;
        // Looks for the key names too, as an emptied token field would pass the search for SECRET.
        EXPECT_EQ(reply.body.find("token"), std::string::npos) << reply.body;
    }
    const auto calls = serviceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].content.find("alice"), std::string::npos);
    // Only the refresh is an analytics event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, ZT::LoginResource::kRefreshEvent);
    EXPECT_EQ(events[0].second, (ZT::LoginResource::EventDetails{{"action", "refresh"}}));
}

TEST_F(LoginTest, LogoutAnswersAnEmptyObjectAndRecordsItsEvent) {
    // The service sends an empty body; the page still gets an object, so it can parse the answer.
    start({{"/tessel/v1/useraccount/logout", eServerRequestPost, 0, ""}});
    const PageReply reply = askResource(makeResource(), eServerRequestPost, "/auth/logout");
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.body, "{}");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, ZT::LoginResource::kLogoutEvent);
    EXPECT_EQ(events[0].second, (ZT::LoginResource::EventDetails{{"action", "logout"}}));
}

TEST_F(LoginTest, LogoutWithTheServiceGoneIsAServerErrorWithAnEmptyObject) {
    // The client holds a session, then the service goes away before the sign-out.
    start({{"/tessel/v1/useraccount/get", eServerRequestPost, 0, kFullAccount}});
    // Asked through another resource than the one that signs out: the session belongs to the
    // client library and outlasts the resource.
    ASSERT_TRUE(askResource(makeResource(), eServerRequestGet, "/auth/session").sent);
    _service->stop();
    const PageReply reply = askResource(makeResource(), eServerRequestPost, "/auth/logout");
    ASSERT_TRUE(reply.sent);
    // The client reads a refused connection as a failure without a reply status (-1).
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "{}");
}

TEST_F(LoginTest, ServiceErrorsPassThroughTheTableWithAnEmptyObject) {
    struct Case {
        const char* path;
        const char* page;
        _zt_server_request_methods action;
        int16_t serviceStatus;
        const char* reply;
        int16_t expected;
    };
    // In the third case the service reports success but its JSON is cut short, which must end as
    // 500 and not as a session without data.
    const std::vector<Case> cases = {
        {"/tessel/v1/useraccount/get", "/auth/session", eServerRequestGet, 401, "{}", 401},
        {"/tessel/v1/useraccount/refresh", "/auth/refresh", eServerRequestPost, 403, "{}", 403},
        {"/tessel/v1/useraccount/get", "/auth/session", eServerRequestGet, 0, "{", 500},
    };
    for (const Case& c : cases) {
        start({{c.path, eServerRequestPost, c.serviceStatus, c.reply}});
        const PageReply reply = askResource(makeResource(), c.action, c.page);
        ASSERT_TRUE(reply.sent) << c.page;
        EXPECT_EQ(reply.status, c.expected) << c.page << " " << c.serviceStatus;
        EXPECT_EQ(reply.body, "{}") << c.page;
        // Without this the old service would still exist while start() builds the next one, since
        // the pointer is assigned after construction.
        _service.reset();
    }
}

TEST_F(LoginTest, WrongActionsAndUnknownChildrenAre501) {
    start({});
    auto resource = makeResource();
    struct Case {
        _zt_server_request_methods action;
        const char* path;
    };
    // Each known child is tried with an action it does not take; /auth itself and an unknown child
    // are refused as well.
    for (const Case& c :
         {Case{eServerRequestGet, "/auth/logout"}, Case{eServerRequestPost, "/auth/session"},
          Case{eServerRequestGet, "/auth/refresh"}, Case{eServerRequestGet, "/auth"},
          Case{eServerRequestPost, "/auth/x"}}) {
        EXPECT_EQ(askResource(resource, c.action, c.path).returned, 501) << c.path;
    }
    // A refused request must neither reach an account path nor record an event.
    EXPECT_TRUE(serviceCalls().empty());
    EXPECT_TRUE(events.empty());
}

}  // namespace
