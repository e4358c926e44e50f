#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/services/LoginWindowHost.h"
#include "app/services/OAuth2Authorization.h"
#include "app/shell/AppController.h"
#include "foundation/InterfaceStore.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/IHttpRequest.h"
#include "messaging/client/Analytics.h"
#include "messaging/client/ClientSettings.h"
#include "model/OAuth2config.h"
#include "testing/AppHarness.h"
#include "testing/CompactJson.h"
#include "testing/Eventually.h"
#include "testing/FakeSignedSession.h"
#include "testing/IdentityServiceStandIn.h"
#include "testing/PromiseWait.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"

using ZT::AppController;
using ZT::OAuth2Authorization;
using ZT::test::AppHarness;
using ZT::test::Eventually;
using ZT::test::FakeSignedSession;
using ZT::test::IdentityServiceStandIn;
using ZT::test::RecordingLogger;
using ZT::test::TestRoot;

namespace {

constexpr const char* kO2LoginPath = "/tessel/v1/useraccount/o2login";
constexpr const char* kAccountReply =
    R"({"useracct_machineUSER":"alice","useracct_username":"u1@example.test","useracct_userid":"u1"})";
constexpr const char* kRedirect = "qvapp://localhost/identity/v1/veltro";
constexpr auto kWait = std::chrono::seconds(10);

// The text member of a compact JSON object; empty when it has none.
std::string textMember(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = json.find(key);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

// The controller with its login host, the fake service (signed sessions, o2login) and the
// identity stand-in that the service's web configuration names.
class SignInTest : public ::testing::Test {
  protected:
    SignInTest() : log(RecordingLogger::install()), harness("development", false) {}

    void SetUp() override {
        setenv("USER", "alice", 1);
        OAuth2Authorization::forgetStates();
        identity.start(TestRoot::makeFolder("identity"));
        IdentityServiceStandIn::User user;
        user.id = "u1";
        user.email = "u1@example.test";
        identity.addUser(user);
        ZTL::SetSessionPublicKey(sessions.key().publicKeyBase64());
        sessions.install(harness.service());
        harness.service().addReply(
            {"/tessel/v1/handshake", ZT::eServerRequestPost, 0, handshakeReply()});
        harness.service().addReply({kO2LoginPath, ZT::eServerRequestPost, 0, kAccountReply});
        ASSERT_TRUE(harness.service().start());
        harness.start();
        harness.clientStartup();
        ASSERT_TRUE(harness.controller().getLoginHost());
    }
    void TearDown() override { identity.stop(); }

    // The harness's reply with the stand-in's origin and client pair.
    std::string handshakeReply() {
        std::string reply = AppHarness::HandshakeReply("development");
        const auto replace = [&reply](const std::string& from, const std::string& to) {
            reply.replace(reply.find(from), from.size(), to);
        };
        replace("https://127.0.0.1:1/idp", identity.urlIdP());
        replace("harness-client", IdentityServiceStandIn::kClientId);
        replace("harness-secret", IdentityServiceStandIn::kClientSecret);
        return reply;
    }

    // A state that went out in an authorize URL of the login host.
    std::string issuedState() {
        std::string url;
        harness.controller().getLoginHost()->getAuthUrl(url);
        const size_t at = url.find("state=");
        return url.substr(at + 6, url.find('&', at) - at - 6);
    }
    std::string code() { return identity.issueAuthorizationCode("u1", kRedirect); }
    std::string redirect(const std::string& code, const std::string& state) {
        return std::string(kRedirect) + "?code=" + code + "&state=" + state;
    }

    // The strand's queue drained: a login job submitted before it has run.
    void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        harness.onTesselStrand([] {});
    }
    std::vector<std::string> analytics(const std::string& name) {
        std::vector<std::string> found;
        for (const auto& request : harness.requestsTo(Plenora::Analytics::kStoreEventPath)) {
            if (request.content.find("\"" + name + "\"") != std::string::npos) {
                found.push_back(request.content);
            }
        }
        return found;
    }
    std::vector<std::string> pageEvents(const std::string& name) {
        std::vector<std::string> found;
        for (const auto& event : harness.notifier().events()) {
            if (event.first == name) {
                found.push_back(ZT::test::CompactJson(event.second));
            }
        }
        return found;
    }
    bool logged(const std::string& text) {
        for (const RecordingLogger::Line& line : log.lines()) {
            if (line.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // No secret of the sign-in in any log line or page event.
    void expectNoSecrets(const std::vector<std::string>& secrets) {
        for (const std::string& secret : secrets) {
            ASSERT_FALSE(secret.empty());
            for (const RecordingLogger::Line& line : log.lines()) {
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
            }
            for (const auto& event : harness.notifier().events()) {
                EXPECT_EQ(event.second.find(secret), std::string::npos) << event.second;
            }
        }
    }

    // The addresses the login host opens in the system browser, recorded instead.
    void recordBrowser() {
        auto opened = std::make_shared<std::vector<std::string>>();
        harness.controller().getLoginHost()->setUrlOpener([opened](const std::string& url) {
            opened->push_back(url);
            return true;
        });
        harness.controller().getLoginHost()->setSchemeHandlerCheck(
            [](const std::string&) { return true; });
        _opened = opened;
    }
    std::vector<std::string> browserOpened() const {
        return _opened ? *_opened : std::vector<std::string>();
    }
    // What a browser does with an address: GET it and follow the authorize page's "allow"
    // button to the redirect it names (entities of the attribute decoded). Empty when the
    // page does not offer one.
    std::string allowOnAuthorizePage(const std::string& url) {
        ZT::HttpRequestParams params(url, "get");
        auto reply = ZT::GetInterface<ZT::IHttpRequest>().Query(params);
        if (!ZT::test::WaitForPromise(reply, "the authorize page")) {
            return std::string();
        }
        std::string body;
        reply->then([&body](const ZT::HttpResponse& response) {
            body = response.statusCode == 200 ? response.body : std::string();
        });
        const std::string marker = "data-target=\"";
        const size_t at = body.find(marker);
        if (at == std::string::npos) {
            return std::string();
        }
        std::string target = body.substr(at + marker.size());
        target = target.substr(0, target.find('"'));
        for (size_t amp = target.find("&amp;"); amp != std::string::npos;
             amp = target.find("&amp;", amp + 1)) {
            target.replace(amp, 5, "&");
        }
        return target;
    }

    std::shared_ptr<std::vector<std::string>> _opened;
    RecordingLogger& log;
    IdentityServiceStandIn identity;
    FakeSignedSession sessions;
    AppHarness harness;
};

TEST_F(SignInTest, AnIssuedStateSignsTheAccountInWithTheService) {
    const std::string theCode = code();
    const std::string state = issuedState();
    harness.controller().handleLaunchUrls({redirect(theCode, state)});
    ASSERT_TRUE(harness.service().waitForRequests(1, kWait));
    ASSERT_TRUE(Eventually([&] { return !harness.requestsTo(kO2LoginPath).empty(); }, kWait));
    settle();

    const auto logins = harness.requestsTo(kO2LoginPath);
    ASSERT_EQ(logins.size(), 1u);
    const std::string body = ZT::test::CompactJson(logins[0].content);
    int64_t relayId = 0;
    harness.onTesselStrand([&] { relayId = harness.controller().getEventStreamRequestId(); });
    ASSERT_GT(relayId, 0);
    for (const std::string& expected :
         {std::string(R"("service_name":"veltro")"), std::string(R"("expiry_time":"3600")"),
          std::string(R"("use_veltro_scheme":true)"),
          std::string(R"("useracct_machineUSER":"alice")"),
          R"("eventStreamRequestId":)" + std::to_string(relayId)}) {
        EXPECT_NE(body.find(expected), std::string::npos) << expected << " in " << body;
    }
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), 1u);
    EXPECT_TRUE(logged("Succesfully exchanged OAuth2 code for access tokens."));
    EXPECT_EQ(analytics("net.veltro.app-manager.account.loginoauth2").size(), 1u);
    EXPECT_TRUE(pageEvents("zta.user.login.failed").empty());

    // The state is used up: the same redirect again exchanges nothing.
    harness.controller().handleLaunchUrls({redirect(code(), state)});
    settle();
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), 1u);
    EXPECT_EQ(harness.requestsTo(kO2LoginPath).size(), 1u);

    // The tokens themselves reached the service only.
    const std::string access = textMember(body, "access_token");
    const std::string refresh = textMember(body, "refresh_token");
    EXPECT_EQ(access.rfind("access-", 0), 0u) << body;
    EXPECT_EQ(refresh.rfind("refresh-", 0), 0u) << body;
    expectNoSecrets({theCode, state, access, refresh});
}

TEST_F(SignInTest, AStateTheHostDidNotIssueSignsNobodyIn) {
    const std::string issued = issuedState();
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"forged", redirect(code(), "forged-state")},
        {"missing", std::string(kRedirect) + "?code=" + code()},
        {"empty", redirect(code(), "")},
        {"issued, with other letters", redirect(code(), issued + "x")},
    };
    for (const Case& c : cases) {
        harness.controller().handleLaunchUrls({c.url});
    }
    settle();
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), 0u);
    EXPECT_TRUE(harness.requestsTo(kO2LoginPath).empty());
    // Each refusal is said to the page, as a sign-in that did not happen.
    EXPECT_TRUE(Eventually(
        [&] { return pageEvents("zta.user.login.failed").size() == std::size(cases); }, kWait));
    size_t refusals = 0;
    for (const RecordingLogger::Line& line : log.lines()) {
        if (line.text == "Could not exchange OAuth2 code; state mismatch") {
            EXPECT_EQ(line.level, ZT::kLogError);
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, std::size(cases));
    // The issued state still serves the genuine redirect.
    harness.controller().handleLaunchUrls({redirect(code(), issued)});
    ASSERT_TRUE(Eventually([&] { return !harness.requestsTo(kO2LoginPath).empty(); }, kWait));
}

TEST_F(SignInTest, AFailedExchangeIsOnlyLogged) {
    ZT::test::HttpTestResponse refusal;
    refusal.status = 400;
    refusal.body = R"({"error":"invalid_grant"})";
    identity.setFault(IdentityServiceStandIn::Endpoint::Token, refusal);
    harness.controller().handleLaunchUrls({redirect(code(), issuedState())});
    ASSERT_TRUE(Eventually(
        [&] { return logged(R"(Could not exchange OAuth2 code; 400: {"error":"invalid_grant"})"); },
        kWait));
    settle();
    EXPECT_TRUE(harness.requestsTo(kO2LoginPath).empty());
    EXPECT_TRUE(pageEvents("zta.user.login.failed").empty());
}

TEST_F(SignInTest, AServiceThatRefusesTheLoginTellsThePage) {
    struct Case {
        const char* name;
        int16_t status;
        std::string reply;
    } cases[] = {
        {"refused", 500, R"({"status":500,"message":"no account"})"},
        {"not an account", 0, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.service().addReply({kO2LoginPath, ZT::eServerRequestPost, c.status, c.reply});
        const size_t before = pageEvents("zta.user.login.failed").size();
        harness.controller().handleLaunchUrls({redirect(code(), issuedState())});
        ASSERT_TRUE(
            Eventually([&] { return pageEvents("zta.user.login.failed").size() > before; }, kWait));
        const std::string event = pageEvents("zta.user.login.failed").back();
        EXPECT_NE(event.find(R"("accountType":"veltro")"), std::string::npos) << event;
        const std::string reason = textMember(event, "reason");
        ASSERT_FALSE(reason.empty()) << event;
        EXPECT_TRUE(logged("Error handling query: " + reason.substr(0, reason.find('\\'))));
        ASSERT_TRUE(Eventually(
            [&] {
                return analytics("net.veltro.app-manager.account.loginoauth2.fail").size() > before;
            },
            kWait));
    }
}

TEST_F(SignInTest, LoginHostCallsRunOnTheMainThread) {
    std::mutex mutex;
    std::vector<std::string> opened;
    harness.controller().getLoginHost()->setUrlOpener([&](const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(url);
        return true;
    });
    // Not the machine's desktop handlers: GIO's look-up starts worker threads of its own, whose
    // locks ThreadSanitizer cannot see.
    harness.controller().getLoginHost()->setSchemeHandlerCheck(
        [](const std::string&) { return true; });
    const std::string query = "?client_id=c&state=theirs&redirect_uri=r";
    // A launch URL that waited for the page arrives on the tessel strand.
    harness.onTesselStrand([&] {
        // The address only asks the page; the person's yes starts the browser sign-in.
        harness.controller().handleLaunchUrls({"qvapp://localhost/identity/v1/veltro/idp" + query});
        harness.controller().startBrowserSignIn();
        harness.controller().abortExternalLogin();
        harness.controller().abortLogin();
        harness.controller().onApplicationResized(1000, 650);
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(opened.empty());
    }
    EXPECT_GT(harness.pumpUI(), 0u);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind(identity.urlIdP() + "/oauth2/authz?", 0), 0u) << opened[0];
    // The browser gets a state of ours, not the one the URL carried.
    EXPECT_EQ(opened[0].find("theirs"), std::string::npos) << opened[0];
    EXPECT_EQ(pageEvents("va.user.login.browserWait").size(), 1u);

    ASSERT_TRUE(Eventually(
        [&] { return !analytics("net.veltro.app-manager.account.loginexternal").empty(); }, kWait));
    for (const char* event : {"net.veltro.app-manager.account.abortexternallogin",
                              "net.veltro.app-manager.account.abortlogin"}) {
        EXPECT_TRUE(Eventually([&] { return analytics(event).size() == 1; }, kWait)) << event;
    }
    // The query's values reach no analytics event.
    for (const std::string& content : analytics("net.veltro.app-manager.account.loginexternal")) {
        EXPECT_NE(content.find("?client_id&state&redirect_uri"), std::string::npos) << content;
        EXPECT_EQ(content.find("theirs"), std::string::npos) << content;
    }
}

// Login CSRF: a page the person visits opens the browser sign-in with its own redirect, to learn
// a state the application issued, then sends the application back the attacker's code with it.
// The address opens nothing and issues no state; the attacker's redirect signs nobody in, and
// the page is told.
TEST_F(SignInTest, AnAddressCannotStartASignInNorFinishOneItDidNotStart) {
    IdentityServiceStandIn::User attacker;
    attacker.id = "mallory";
    attacker.email = "mallory@example.test";
    identity.addUser(attacker);
    recordBrowser();
    const std::string idp = "qvapp://x/identity/idp?response_type=code&client_id=" +
                            std::string(IdentityServiceStandIn::kClientId) +
                            "&redirect_uri=https%3A%2F%2Fattacker.example.test%2Fcollect&state=s";
    harness.controller().handleLaunchUrls({idp});
    harness.pumpUI();
    // Whatever state went out is the attacker's now: the redirect pointed at them.
    std::string leaked = "guessed";
    for (const std::string& url : browserOpened()) {
        const size_t at = url.find("state=");
        if (at != std::string::npos) {
            leaked = url.substr(at + 6, url.find('&', at) - at - 6);
        }
    }
    harness.controller().handleLaunchUrls(
        {redirect(identity.issueAuthorizationCode("mallory", kRedirect), leaked)});
    settle();
    harness.pumpUI();

    EXPECT_TRUE(browserOpened().empty()) << browserOpened()[0];
    EXPECT_EQ(identity.hits(IdentityServiceStandIn::Endpoint::Token), 0u);
    EXPECT_TRUE(harness.requestsTo(kO2LoginPath).empty()) << "the attacker's account signed in";
    // The page asks the person instead, and says the forged redirect signed nobody in.
    EXPECT_EQ(pageEvents("va.user.login.browserAsk").size(), 1u);
    ASSERT_TRUE(Eventually([&] { return pageEvents("zta.user.login.failed").size() == 1; }, kWait));
    EXPECT_NE(pageEvents("zta.user.login.failed")[0].find("not started by this application"),
              std::string::npos)
        << pageEvents("zta.user.login.failed")[0];
}

// The browser sign-in as the person starts it: the application's own request (both forms of the
// authorize path answer), the identity service's page, its redirect back with the code, and the
// exchange with the request's PKCE verifier.
TEST_F(SignInTest, TheBrowserSignInThePersonStartsSignsTheAccountIn) {
    recordBrowser();
    identity.setAuthorizingUser("u1");
    harness.controller().startBrowserSignIn();
    harness.pumpUI();
    ASSERT_EQ(browserOpened().size(), 1u);
    const std::string opened = browserOpened()[0];
    EXPECT_EQ(opened.rfind(identity.urlIdP() + "/oauth2/authz?response_type=code&client_id=" +
                               IdentityServiceStandIn::kClientId + "&state=",
                           0),
              0u)
        << opened;
    EXPECT_NE(opened.find("&redirect_uri=qvapp%3A%2F%2Flocalhost%2Fidentity%2Fv1%2Fveltro"),
              std::string::npos)
        << opened;
    EXPECT_NE(opened.find("&code_challenge_method=S256"), std::string::npos) << opened;

    const std::string back = allowOnAuthorizePage(opened);
    ASSERT_EQ(back.rfind(std::string(kRedirect) + "?code=", 0), 0u) << back;
    // The code is bound to the request's challenge: without its verifier it buys nothing.
    harness.controller().handleLaunchUrls({back});
    ASSERT_TRUE(Eventually([&] { return !harness.requestsTo(kO2LoginPath).empty(); }, kWait))
        << identity.requests().back().body;
    const auto form = IdentityServiceStandIn::decodeForm(identity.requests().back().body);
    EXPECT_FALSE(form.at("code_verifier").empty());
}

}  // namespace
