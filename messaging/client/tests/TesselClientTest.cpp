/*
 * Exercises the client API against a fake service: the handshake and its token, the signed
 * session, a large table of client methods, properties, threads, and the state without a service.
 * ServiceFixture sets up the process and start() brings the service up with its replies; the
 * client's requests are recorded there and read back through requests(). The token, the session
 * key and the host identity are shared by the whole process, so a test has to set those it depends
 * on before it acts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Base64.h"
#include "foundation/json/picojson.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequestContentEncryption.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/CurrentHost.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"
#include "model/UserAccount.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"

using ZT::test::CannedReply;
using ZT::test::FakeService;
using ZT::test::FakeSignedSession;
using ZTL::ProductAPI;
using ZTL::TesselClient;

namespace {

// The reply start() registers for the handshake. Its token tok-1 is what later requests must carry
// as tessel.session.
const char kHandshakeReply[] = R"({"tessel.api.version":"2.0","tessel.session":"tok-1"})";

// A parse error is not reported here. Where the shape matters, the caller checks it, as
// SendTheirRequestAndReadTheReply does with is<picojson::object>().
picojson::value parse(const std::string& text) {
    picojson::value value;
    picojson::parse(value, text);
    return value;
}

// The fake service with a handshake answered and signed sessions issued with a key the client
// trusts; `alter` changes a signed session reply before it is sent.
class ServiceFixture : public ::testing::Test {
  protected:
    // The empty token makes the client do a handshake before its first ordinary request. The key
    // makes it accept what _sessions signs, and USER fixes the machine user that turns up in the
    // records as alice.
    void SetUp() override {
        ProductAPI::SetTesselToken("");
        ZTL::SetSessionPublicKey(_sessions.key().publicKeyBase64());
        setenv("USER", "alice", 1);
    }

    // Registers the caller's replies, the handshake and the session opening before the service
    // starts, so no request can arrive too early. Calling it again in one test replaces the
    // service: the assignment destroys the old one before the new one is started, and the record
    // of received requests begins afresh.
    void start(const std::vector<CannedReply>& replies,
               FakeSignedSession::Alteration alter = nullptr) {
        _service = std::make_unique<FakeService>(replies);
        _service->addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0, kHandshakeReply});
        _sessions.install(*_service, alter);
        ASSERT_TRUE(_service->start());
    }

    // The requests after the handshake and the session openings.
    std::vector<ZT::test::ReceivedRequest> requests() {
        std::vector<ZT::test::ReceivedRequest> out;
        for (const auto& r : _service->received()) {
            // Whether these two steps happen depends on the token held and on encryption. Leaving
            // them out lets a test count just the requests of the methods it calls.
            if (r.path != "/tessel/v1/handshake" && r.path != "/tessel/v1/session") {
                out.push_back(r);
            }
        }
        return out;
    }

    // Holds the signing key whose public half SetUp installs in the client. Tests also take the
    // key from here to sign altered messages.
    FakeSignedSession _sessions;
    // Null until a test makes a service. Members are destroyed in reverse order, so the service
    // goes before the sessions it was installed with.
    std::unique_ptr<FakeService> _service;
};

// ---------------------------------------------------------------------------------------------
// Handshake

TEST_F(ServiceFixture, HandshakeFillsTheSessionInformationAndSendsTheClientIdentity) {
    ProductAPI::SetTesselToken("");
    start({});
    // Takes the place of the handshake reply from start(). The values try the conversions: the
    // numbers 2 and 5 become the texts "2" and "5", and the port 8080.9 is cut to 8080.
    _service->addReply(
        {"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
         R"({"tessel.api.version":2,"tessel.session":"tok-9","http-port":8080.9,"ws-port":9090,)"
         R"("tessel.app.version":"3.1","tessel.buildstamp":"B7","tessel.db.version":5,)"
         R"("webConfig":{"serviceVariation":"prod","authToken":"at","endpointUrl":"https://e",)"
         R"("qv":{"urlIdP":"i","urlStore":"s","urlProfile":"p","o2ClientId":"c","o2ClientSec":"x"}}})"});
    ZTL::SessionInfo info;
    ASSERT_EQ(ProductAPI::Handshake(info), 0);
    EXPECT_EQ(info.apiVersion, "2");
    EXPECT_EQ(info.sessionToken, "tok-9");
    // The handshake stores the token twice, in the caller's record and in the process-wide place
    // that later requests read.
    EXPECT_EQ(ProductAPI::GetTesselToken(), "tok-9");
    EXPECT_EQ(info.httpPort, 8080);
    EXPECT_EQ(info.wsPort, 9090);
    EXPECT_EQ(info.serviceVersion, "3.1");
    EXPECT_EQ(info.buildStamp, "B7");
    EXPECT_EQ(info.dbVersion, "5");
    EXPECT_EQ(info.serviceVariation, "prod");
    EXPECT_EQ(info.authToken, "at");
    EXPECT_EQ(info.endpointUrl, "https://e");
    EXPECT_EQ(info.webSettings.urlIdP, "i");
    EXPECT_EQ(info.webSettings.o2ClientSec, "x");

    const auto received = _service->received();
    // Counted on received() directly, because requests() would drop the handshake.
    ASSERT_EQ(received.size(), 1u);
    const picojson::value content = parse(received[0].content);
    EXPECT_EQ(content.get("client").get<std::string>(), ZTL::HandshakeClientId());
    EXPECT_EQ(content.get("clientInfo").serialize(),
              R"({"api":"tarnby.product-api","api-version":"1.0"})");
    EXPECT_TRUE(content.get("client_pid").is<double>());
    // The handshake names the program but no user; username belongs to the ordinary requests.
    EXPECT_FALSE(content.contains("username"));
}

// One handshake reply and what it must leave behind. A reply can be read in part before the
// handshake gives up, so token and record are checked on failure as well.
struct HandshakeCase {
    const char* name;
    int16_t status;
    const char* reply;
    // The result is 0 for success and -1 for a reply that cannot be used. Status 401 gives 11, the
    // number the method table expects for an expired session too.
    int32_t result;
    const char* token;  // the process-wide token afterwards ("old" was held before)
    // May be empty; the test then leaves the record unchecked.
    std::function<void(const ZTL::SessionInfo&)> check;
    // Null means that the output is not compared, whereas an empty text requires that nothing was
    // printed.
    const char* printed = nullptr;  // what the handshake writes to standard output, when checked
};

// Joins the fixture's setup with one table row per test. The test body makes its own service
// instead of calling start(), which would register the good handshake reply as well.
class HandshakeReplies : public ServiceFixture,
                         public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeReplies, AreCheckedInOrder) {
    const HandshakeCase& c = GetParam();
    _service = std::make_unique<FakeService>(std::vector<CannedReply>{
        {"/tessel/v1/handshake", ZT::eServerRequestPost, c.status, c.reply}});
    ASSERT_TRUE(_service->start());
    // The held token shows how far the handshake came. A reply refused before its session is read
    // leaves "old" in place; one with a session replaces it, even if a later member then fails.
    ProductAPI::SetTesselToken("old");
    ZTL::SessionInfo info;
    ::testing::internal::CaptureStdout();
    // Output is captured around this call alone, so printed holds the handshake's own words and
    // nothing else.
    const int32_t result = ProductAPI::Handshake(info);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ProductAPI::GetTesselToken(), c.token);
    if (c.printed != nullptr) {
        EXPECT_EQ(printed, c.printed);
    }
    if (c.check) {
        c.check(info);
    }
}

// gtest finds this overload through the type's namespace and prints the name of the case instead
// of the bytes of the struct.
void PrintTo(const HandshakeCase& c, std::ostream* out) {
    *out << c.name;
}

// The rows go through a reply in reading order: status, JSON, session, port, then webConfig. "port
// as text" shows the effect of that order: the token is already "t" when the port fails, so the
// result is -1 with the new token kept. An empty session likewise replaces the old token before
// the handshake fails.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeReplies,
    ::testing::Values(
        HandshakeCase{"turned down", 401, "{}", 11, "old", nullptr, ""},
        HandshakeCase{"empty", 0, "", -1, "old", nullptr,
                      "Exception caught from handshake: parse error\n"},
        HandshakeCase{"not json", 0, "nonsense", -1, "old", nullptr,
                      "Exception caught from handshake: is<object>()\n"},
        HandshakeCase{"no session", 0, R"({"tessel.api.version":"2.0"})", -1, "old", nullptr},
        HandshakeCase{"empty session", 0, R"({"tessel.api.version":"2.0","tessel.session":""})", -1,
                      "", nullptr},
        HandshakeCase{"port as text", 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"t","http-port":"80"})", -1,
                      "t", nullptr},
        HandshakeCase{"no qv", 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"t",)"
                      R"("webConfig":{"serviceVariation":"v","authToken":"a","endpointUrl":"e"}})",
                      0, "t",
                      [](const ZTL::SessionInfo& info) {
                          // A webConfig without qv is accepted: its own members are filled and the
                          // web settings stay empty.
                          EXPECT_EQ(info.endpointUrl, "e");
                          EXPECT_EQ(info.webSettings.urlIdP, "");
                      }},
        HandshakeCase{"qv without profile", 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"t",)"
                      R"("webConfig":{"serviceVariation":"v","authToken":"a","endpointUrl":"e",)"
                      R"("qv":{"urlIdP":"i","urlStore":"s","o2ClientId":"c","o2ClientSec":"x"}}})",
                      0, "t",
                      [](const ZTL::SessionInfo& info) {
                          // The qv members are read in order up to the missing urlProfile.
                          // urlStore comes before it and is kept; o2ClientId stays empty although
                          // the reply has it, and the handshake still returns 0.
                          EXPECT_EQ(info.webSettings.urlStore, "s");
                          EXPECT_EQ(info.webSettings.o2ClientId, "");
                      }},
        HandshakeCase{"webConfig without authToken", 0,
                      R"({"tessel.api.version":"2.0","tessel.session":"t",)"
                      R"("webConfig":{"serviceVariation":"v","endpointUrl":"e"}})",
                      -1, "t",
                      [](const ZTL::SessionInfo& info) { EXPECT_EQ(info.serviceVariation, "v"); }}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) {
        // gtest allows only letters, digits and underscores here, and the case names contain
        // spaces, so the index is used. The readable name comes from PrintTo.
        return "case" + std::to_string(info.index);
    });

// Only a program that names itself (the command-line tool) sends its identity; its record then
// follows SetProductHostDetails, which other programs ignore.
TEST_F(ServiceFixture, ClientInformationNamesTheProgramOnlyWhenSwitchedOn) {
    start({{"/tessel/v1/products/list", ZT::eServerRequestPost, 0, R"({"products":[]})"}});
    // A reference to the process-wide record, so the assignments below take effect for the client
    // directly.
    ZTL::CurrentHost& host = ZTL::CurrentHost::Get();
    host.applicationIdentifier = "net.example.tool";
    host.applicationName = "tool";
    host.applicationVersion = "2.0";
    std::vector<ZTL::ProductData> products;
    TesselClient client;

    // Set while the identity switch is off, so it must have no lasting effect: the second request
    // still names net.example.tool and not "ignored".
    ProductAPI::SetProductHostDetails({"ignored", "9"});
    ASSERT_EQ(client.GetProducts(products, TesselClient::ProductQuery()), 0);
    host.setSendsIdentity(true);
    ASSERT_EQ(client.GetProducts(products, TesselClient::ProductQuery()), 0);
    ProductAPI::SetProductHostDetails({"host.app", "7.1"});
    ASSERT_EQ(client.GetProducts(products, TesselClient::ProductQuery()), 0);
    // The switch belongs to the process, so it would otherwise carry over into later tests.
    host.setSendsIdentity(false);

    const auto sent = requests();
    // The order is known: switch off, switch on, then switch on with other host details. The
    // checks below rely on these positions.
    ASSERT_EQ(sent.size(), 3u);
    const picojson::value off = parse(sent[0].content);
    EXPECT_EQ(off.get("username").get<std::string>(), "alice");
    EXPECT_TRUE(off.get("client_pid").is<double>());
    for (const char* key : {"appidentifier", "appname", "appversion"}) {
        EXPECT_FALSE(off.contains(key)) << key;
    }
    const picojson::value on = parse(sent[1].content);
    EXPECT_EQ(on.get("appidentifier").get<std::string>(), "net.example.tool");
    EXPECT_EQ(on.get("appname").get<std::string>(), "tool");
    EXPECT_EQ(on.get("appversion").get<std::string>(), "2.0");
    const picojson::value replaced = parse(sent[2].content);
    EXPECT_EQ(replaced.get("appidentifier").get<std::string>(), "host.app");
    // The host details consist of an identifier and a version, so the identifier also serves as
    // the name.
    EXPECT_EQ(replaced.get("appname").get<std::string>(), "host.app");
    EXPECT_EQ(replaced.get("appversion").get<std::string>(), "7.1");
}

// Uses no fixture, so nothing listens. The -1 of the handshake becomes false in
// EnsureClientSession and -1 again in GetProducts.
TEST(ProductAPIHandshake, WithoutServiceFailsAndEnsureReportsFalse) {
    ProductAPI::SetTesselToken("");
    ZTL::SessionInfo info;
    EXPECT_EQ(ProductAPI::Handshake(info), -1);
    EXPECT_FALSE(ProductAPI::EnsureClientSession());
    TesselClient client;
    std::vector<ZTL::ProductData> products;
    EXPECT_EQ(client.GetProducts(products, TesselClient::ProductQuery()), -1);
}

// ---------------------------------------------------------------------------------------------
// Signed session

TEST_F(ServiceFixture, SignedSessionIsAcceptedOnlyWithTheServiceSignature) {
    start({});
    // Opening a session needs no token, so no handshake comes first and the service sees a single
    // request.
    const TesselAuthSession session =
        CreateTesselAuthSession(KXAuthClientInfo("TesselClient", "1.6"));
    EXPECT_EQ(session.getConnectionId(), FakeSignedSession::kConnectionId);
    EXPECT_EQ(session.getKey(), FakeSignedSession::session().getKey());
    // 32 bytes fit an AES-256 key, and the 16 bytes of the IV below are one AES block.
    EXPECT_EQ(session.getKey().size(), 32u);
    EXPECT_EQ(session.getIV(), FakeSignedSession::session().getIV());
    EXPECT_EQ(session.getIV().size(), 16u);
    const auto received = _service->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].headers.count("zt.auth.session_id"), 0u);  // a plain frame
    EXPECT_EQ(parse(received[0].content).serialize(),
              R"({"clientContext":"","clientName":"TesselClient","clientStatus":2436919809,)"
              R"("clientVersion":"1.6","tesselProtocolVersion":"1.6"})");
}

TEST_F(ServiceFixture, TamperedSessionMessageFailsTheSignatureCheck) {
    // Changes the message but not its signature, so the two no longer belong together.
    start({}, [](std::string& message, std::string&) { message[message.find('7')] = '8'; });
    try {
        CreateTesselAuthSession(KXAuthClientInfo("TesselClient", "1.6"));
        // Reached only if no exception came; without it an accepted session would pass unnoticed.
        FAIL() << "tampered session accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "TesselAuthSession rx error");
    }
    // A sign-in then fails before the credentials leave the client.
    ProductAPI::SetTesselToken("tok-1");
    // With a token held the handshake is skipped, which leaves the session opening as the one step
    // before the sign-in request. That step fails, so LoginUser returns -1, and requests(), which
    // ignores session openings, finds nothing.
    TesselClient client;
    ZTL::UserAccount account;
    EXPECT_EQ(client.LoginUser("bob", "pw", account, "", 1), -1);
    EXPECT_TRUE(requests().empty());
}

// The cases fail at different checks but must raise the same text. The last two are signed again
// with the trusted key after the change, so they pass the signature check and fail on the content
// of the message.
TEST_F(ServiceFixture, SessionRepliesThatAreNotGenuineAreRefused) {
    const ZT::test::SessionSigningKey& key = _sessions.key();
    const struct {
        const char* name;
        // Gets the message and the signature by reference and may change either.
        FakeSignedSession::Alteration alter;
    } cases[] = {
        {"signature not base64", [](std::string&, std::string& sig) { sig = "!!not base64!!"; }},
        {"signature by another key",
         [](std::string& msg, std::string& sig) {
             // A fresh key pair makes a well-formed signature of the unchanged message, so only
             // the choice of key is wrong.
             sig = ZT::test::SessionSigningKey().signBase64(msg);
         }},
        {"signed record without tesselWs",
         [&key](std::string& msg, std::string& sig) {
             // Removes one member the client requires. The record is then written out and signed
             // again, since the old signature would fail first and hide the missing member.
             picojson::value record = parse(msg);
             record.get<picojson::object>().erase("tesselWs");
             msg = record.serialize();
             sig = key.signBase64(msg);
         }},
        {"signed text that is not JSON",
         [&key](std::string& msg, std::string& sig) {
             msg = "not json";
             sig = key.signBase64(msg);
         }},
    };
    for (const auto& c : cases) {
        // Brings up a new service for each case, because the alteration is fixed when the session
        // is installed.
        start({}, c.alter);
        try {
            CreateTesselAuthSession(KXAuthClientInfo("TesselClient", "1.6"));
            // Unlike FAIL(), this records the failure and lets the remaining cases run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "TesselAuthSession rx error") << c.name;
        }
    }
}

TEST_F(ServiceFixture, SessionSignedByAnotherKeyIsRefused) {
    start({});
    ZTL::SetSessionPublicKey("");  // back to the built-in key, which did not sign
    EXPECT_THROW(CreateTesselAuthSession(KXAuthClientInfo("TesselClient", "1.6")),
                 std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Every method: path, action, payload and reply reading

const char kAccountJson[] =
    R"({"useracct_machineUSER":"alice","useracct_username":"bob","useracct_userid":"u1"})";

// One call of a client method, the reply it meets, and what must be sent and returned. The
// defaults describe the common request: not encrypted, with client information and with a token.
struct MethodCase {
    const char* name;
    // Serves both as the address of the canned reply and as the path the request must have.
    const char* path;
    ZT::_zt_server_request_methods action;
    int16_t status;
    std::string reply;
    // Runs the method and may check its output arguments as well. Where the method returns
    // nothing, the lambda returns 0 itself.
    std::function<int32_t(TesselClient&)> call;
    // The product files and uninstall details cases tell two bad replies apart: -2 for text that
    // does not parse and -1 for JSON of the wrong shape. Statuses 401, 500 and 501 give 11, 110
    // and 14.
    int32_t result;
    // Compared with picojson's serialized text, so strings keep their quotes and a slash is
    // written as \/. Members not listed here are not checked.
    std::map<std::string, std::string> sent = {};  // key -> JSON text of the value
    std::set<std::string> notSent = {};
    // True where the request must travel inside the signed session, which shows in its
    // zt.auth.session_id header.
    bool encrypted = false;
    bool clientInfo = true;
    bool sessionStep = true;  // a handshake first, so the token travels
};

void PrintTo(const MethodCase& c, std::ostream* out) {
    *out << c.name;
}

ZTL::ProductData product(const std::string& identifier, const std::string& version) {
    ZTL::ProductData p;
    p.SetValue("identifier", identifier);
    p.SetValue("version", version);
    return p;
}

// Builds the table before the tests run, at a time when no service exists. It may therefore only
// describe the calls; the lambdas do the work later, inside ClientMethods.
std::vector<MethodCase> methodCases() {
    using ZT::eServerRequestPost;
    std::vector<MethodCase> cases;
    // These are static because the lambdas run after this function has returned, and static
    // variables need no capture. They keep their values from case to case, so the cases that check
    // taskId set it first.
    static int64_t taskId;
    static std::string text;
    static bool flag1, flag2;
    static ZTL::UserAccount account;
    static std::vector<ZTL::ProductData> products;
    static TesselClient::UninstallDetails details;

    cases.push_back({"add or update",
                     "/tessel/v1/products/add_or_update",
                     eServerRequestPost,
                     0,
                     "{}",
                     [](TesselClient& c) {
                         ZTL::ProductData p = product("com.x", "1.0");
                         p.AddInstalledFilePaths({"/opt/x"});
                         return c.AddOrUpdateProduct(p);
                     },
                     0,
                     {{"identifier", R"("com.x")"},
                      {"installed_file_paths", R"(["\/opt\/x"])"},
                      {"tessel.session", R"("tok-1")"},
                      {"username", R"("alice")"}}});
    // The reply [1] is valid JSON but not an object, so the call gives -1 in spite of status 0.
    // The record sent has no installed_file_paths, since the product carries none.
    cases.push_back(
        {"mark uninstalled",
         "/tessel/v1/products/mark_uninstalled",
         eServerRequestPost,
         0,
         "[1]",
         [](TesselClient& c) { return c.MarkProductUninstalled(product("com.x", "1.0")); },
         -1,
         {{"identifier", R"("com.x")"}, {"version", R"("1.0")"}},
         {"installed_file_paths"}});
    // Here the result does not depend on the reply text: "not json" with status 0 still gives 0,
    // unlike the case above.
    cases.push_back({"remove",
                     "/tessel/v1/products/remove",
                     eServerRequestPost,
                     0,
                     "not json",
                     [](TesselClient& c) { return c.RemoveProduct(product("com.x", "1.0")); },
                     0,
                     {{"identifier", R"("com.x")"}}});
    // The record without a version is dropped, so two of the three products remain. Both query
    // flags travel as text: "true" and "installed".
    cases.push_back({"products with both flags",
                     "/tessel/v1/products/list",
                     eServerRequestPost,
                     0,
                     R"({"products":[{"identifier":"a","version":"1"},{"identifier":"b"},)"
                     R"({"identifier":"c","version":"2","product_type":3}]})",
                     [](TesselClient& c) {
                         products.clear();
                         const int32_t r = c.GetProducts(
                             products, TesselClient::ProductQuery().detailed().installedOnly());
                         EXPECT_EQ(products.size(), 2u);
                         return r;
                     },
                     0,
                     {{"detail", R"("true")"}, {"filter", R"("installed")"}}});
    // product_type is turned into text: 3.7 is cut to "3", and a value that is not a number
    // becomes "-1". Query flags that are not set are left out of the request.
    cases.push_back({"products without detail",
                     "/tessel/v1/products/list",
                     eServerRequestPost,
                     0,
                     R"({"products":[{"identifier":"a","version":"1","product_type":3.7},)"
                     R"({"identifier":"b","version":"1","product_type":"x"}]})",
                     [](TesselClient& c) {
                         products.clear();
                         const int32_t r = c.GetProducts(products, TesselClient::ProductQuery());
                         EXPECT_EQ(products.size(), 2u);
                         // EXPECT_EQ does not stop the case, so this guards the indexing below.
                         if (products.size() == 2) {
                             EXPECT_EQ(products[0].GetValue("product_type"), "3");
                             EXPECT_EQ(products[1].GetValue("product_type"), "-1");
                         }
                         return r;
                     },
                     0,
                     {},
                     {"detail", "filter"}});
    // The element 5 is not an object, and this fails the call with -1. A record that merely lacks
    // its version was skipped two cases earlier.
    cases.push_back({"products element not object keeps the list", "/tessel/v1/products/list",
                     eServerRequestPost, 0, R"({"products":[{"identifier":"a","version":"1"},5]})",
                     [](TesselClient& c) {
                         products.assign(1, product("keep", "1"));
                         const int32_t r = c.GetProducts(products, TesselClient::ProductQuery());
                         EXPECT_EQ(products.size(), 1u);
                         return r;
                     },
                     -1});
    // The reply's list replaces the old paths and its empty entry is skipped, so /old gives way to
    // /a and /b. The other fields of the record stay.
    cases.push_back(
        {"product files",
         "/tessel/v1/products/files",
         eServerRequestPost,
         0,
         R"({"files":["/a","","/b"]})",
         [](TesselClient& c) {
             ZTL::ProductData p = product("com.x", "1.0");
             p.AddInstalledFilePaths({"/old"});
             const int32_t r = c.GetProductFiles(p);
             EXPECT_EQ(p.GetInstalledFilePaths(), (std::vector<std::string>{"/a", "/b"}));
             EXPECT_EQ(p.GetValue("identifier"), "com.x");
             return r;
         },
         0,
         {{"identifier", R"("com.x")"}, {"version", R"("1.0")"}}});
    // An object without files gives -1, and the caller's old paths must survive the failure.
    cases.push_back({"product files without files keeps the record", "/tessel/v1/products/files",
                     eServerRequestPost, 0, R"({"other":1})",
                     [](TesselClient& c) {
                         ZTL::ProductData p = product("com.x", "1.0");
                         p.AddInstalledFilePaths({"/old"});
                         const int32_t r = c.GetProductFiles(p);
                         EXPECT_EQ(p.GetInstalledFilePaths(), (std::vector<std::string>{"/old"}));
                         return r;
                     },
                     -1});
    // The text breaks off inside the list and cannot be parsed, which gives -2 and not the -1 of
    // the case above. The record stays as it was in both.
    cases.push_back({"product files not JSON keeps the record", "/tessel/v1/products/files",
                     eServerRequestPost, 0, "{\"files\": [\"/a\"",
                     [](TesselClient& c) {
                         ZTL::ProductData p = product("com.x", "1.0");
                         p.AddInstalledFilePaths({"/old"});
                         const int32_t r = c.GetProductFiles(p);
                         EXPECT_EQ(p.GetInstalledFilePaths(), (std::vector<std::string>{"/old"}));
                         return r;
                     },
                     -2});
    // The task id is read from inside taskRecord. An install leaves out keep_existing_versions,
    // which the update case below does send.
    cases.push_back({"deploy",
                     "/tessel/v1/products/deploy",
                     eServerRequestPost,
                     0,
                     R"({"taskRecord":{"taskId":42}})",
                     [](TesselClient& c) {
                         // Cleared first, so the 42 cannot be left over from another case.
                         taskId = 0;
                         const int32_t r = c.DeployContentByRegistry(&taskId, "pkg", ">=1", 5);
                         EXPECT_EQ(taskId, 42);
                         return r;
                     },
                     0,
                     {{"package_identifier", R"("pkg")"},
                      {"eventStreamRequestId", "5"},
                      {"version_criteria", R"(">=1")"},
                      {"deployment_type", R"("install")"}},
                     {"keep_existing_versions"}});
    // Deploy does not accept the id at the top level, where the download case expects it. The same
    // 42 in this place gives -1.
    cases.push_back({"deploy with top-level task id", "/tessel/v1/products/deploy",
                     eServerRequestPost, 0, R"({"taskId":42})",
                     [](TesselClient& c) { return c.DeployContentByRegistry(&taskId, "p", "", 0); },
                     -1});
    // A null pointer for the task id is allowed and the result is still 0. The flag travels as
    // JSON true, not as text.
    cases.push_back(
        {"update",
         "/tessel/v1/products/deploy",
         eServerRequestPost,
         0,
         R"({"taskRecord":{"taskId":3}})",
         [](TesselClient& c) { return c.UpdateContentByRegistry(nullptr, true, "pkg", "", 9); },
         0,
         {{"deployment_type", R"("update")"}, {"keep_existing_versions", "true"}}});
    // Download replies hold taskId directly, without the taskRecord around it that deploy and
    // uninstall use.
    cases.push_back({"download",
                     "/tessel/v1/products/download",
                     eServerRequestPost,
                     0,
                     R"({"taskId":7})",
                     [](TesselClient& c) {
                         taskId = 0;
                         const int32_t r = c.DownloadContent(&taskId, "pkg", "1", "linux", 2);
                         EXPECT_EQ(taskId, 7);
                         return r;
                     },
                     0,
                     {{"deployment_type", R"("download")"}, {"platform", R"("linux")"}}});
    cases.push_back({"uninstall",
                     "/tessel/v1/products/uninstall",
                     eServerRequestPost,
                     0,
                     R"({"taskRecord":{"taskId":11}})",
                     [](TesselClient& c) {
                         taskId = 0;
                         const int32_t r = c.UninstallProduct("com.x", "1.0", &taskId);
                         EXPECT_EQ(taskId, 11);
                         return r;
                     },
                     0,
                     {{"identifier", R"("com.x")"}, {"version", R"("1.0")"}}});
    // Status 0 alone is not success here, because the caller needs a task to follow. The 99 must
    // still be there afterwards: the output is not touched on failure.
    cases.push_back({"uninstall without task is a failure", "/tessel/v1/products/uninstall",
                     eServerRequestPost, 0, "{}",
                     [](TesselClient& c) {
                         taskId = 99;
                         const int32_t r = c.UninstallProduct("com.x", "1.0", &taskId);
                         EXPECT_EQ(taskId, 99);
                         return r;
                     },
                     -1});
    // The nested primaryInstaller object is spread over flat fields, so its args end up in
    // primaryInstallerArgs, while the two file lists stay lists.
    cases.push_back({"uninstall details",
                     "/tessel/v1/products/query_uninstall_steps",
                     eServerRequestPost,
                     0,
                     R"({"canUninstall":true,"displayName":"X","primaryInstaller":{"path":"/p",)"
                     R"("args":"-u"},"filesToExecute":[{"path":"/e","args":"1"}],)"
                     R"("filesToRemove":["/r"]})",
                     [](TesselClient& c) {
                         details = TesselClient::UninstallDetails();
                         const int32_t r = c.GetUninstallDetails("com.x", "1.0", details);
                         EXPECT_TRUE(details.canUninstall);
                         EXPECT_EQ(details.primaryInstallerArgs, "-u");
                         EXPECT_EQ(details.filesToExecute.size(), 1u);
                         EXPECT_EQ(details.filesToRemove, (std::vector<std::string>{"/r"}));
                         return r;
                     },
                     0,
                     {{"identifier", R"("com.x")"}}});
    // filesToRemove is missing, so reading fails after several good members. displayName must
    // still be "before" and canUninstall false: the caller's record is written only once the reply
    // was read in full.
    cases.push_back({"uninstall details partly read are not written",
                     "/tessel/v1/products/query_uninstall_steps", eServerRequestPost, 0,
                     R"({"canUninstall":true,"displayName":"X","primaryInstaller":{"path":"/p",)"
                     R"("args":"-u"},"filesToExecute":[]})",
                     [](TesselClient& c) {
                         details = TesselClient::UninstallDetails();
                         details.displayName = "before";
                         const int32_t r = c.GetUninstallDetails("com.x", "1.0", details);
                         EXPECT_EQ(details.displayName, "before");
                         EXPECT_FALSE(details.canUninstall);
                         return r;
                     },
                     -1});
    // Text that breaks off gives -2. The canUninstall member seen before the break must not reach
    // the caller.
    cases.push_back({"uninstall details not JSON are not written",
                     "/tessel/v1/products/query_uninstall_steps", eServerRequestPost, 0,
                     "{\"canUninstall\":true,",
                     [](TesselClient& c) {
                         details = TesselClient::UninstallDetails();
                         const int32_t r = c.GetUninstallDetails("com.x", "1.0", details);
                         EXPECT_FALSE(details.canUninstall);
                         return r;
                     },
                     -2});
    // Success is judged by the status member in the body as well as by the status of the reply:
    // 200 gives 0, and the next case shows that 204 gives -1.
    cases.push_back({"check for updates",
                     "/tessel/v1/products/checkforupdate",
                     eServerRequestPost,
                     0,
                     R"({"status":200})",
                     [](TesselClient& c) { return c.CheckForUpdates("ctx"); },
                     0,
                     {{"request_context", R"("ctx")"}}});
    cases.push_back({"check for updates not 200", "/tessel/v1/products/checkforupdate",
                     eServerRequestPost, 0, R"({"status":204})",
                     [](TesselClient& c) { return c.CheckForUpdates("ctx"); }, -1});
    // The single id is sent as a list of one, [12]. The reply text is handed on as it stands, so
    // "ok" need not be JSON.
    cases.push_back({"cancel one task",
                     "/tessel/v1/products/cancel",
                     eServerRequestPost,
                     0,
                     "ok",
                     [](TesselClient& c) {
                         const int32_t r = c.CancelTask(12, text);
                         EXPECT_EQ(text, "ok");
                         return r;
                     },
                     0,
                     {{"taskIds", "[12]"}}});
    cases.push_back({"releases by product",
                     "/tessel/v1/products/releaseManifest",
                     eServerRequestPost,
                     0,
                     "manifest",
                     [](TesselClient& c) {
                         const int32_t r = c.QueryReleasesByProduct("com.x", "1", text, "linux");
                         EXPECT_EQ(text, "manifest");
                         return r;
                     },
                     0,
                     {{"identifier", R"("com.x")"}, {"platform", R"("linux")"}}});
    // Uses the same path as the query by product, but names the release by packageUUID and leaves
    // identifier out.
    cases.push_back({"releases by uuid",
                     "/tessel/v1/products/releaseManifest",
                     eServerRequestPost,
                     0,
                     "m",
                     [](TesselClient& c) { return c.QueryReleasesByReleaseUUID("U", text); },
                     0,
                     {{"packageUUID", R"("U")"}},
                     {"identifier"}});
    // The product goes under package_identifier here and in the next case, not under identifier as
    // in the release query.
    cases.push_back(
        {"viability",
         "/tessel/v1/products/installationViability",
         eServerRequestPost,
         0,
         "v",
         [](TesselClient& c) { return c.DetermineInstallationViability("pkg", "U", text); },
         0,
         {{"package_identifier", R"("pkg")"}, {"packageUUID", R"("U")"}}});
    cases.push_back({"installable",
                     "/tessel/v1/products/availableToInstall",
                     eServerRequestPost,
                     0,
                     "i",
                     [](TesselClient& c) { return c.GetInstallableProductPackages("pkg", text); },
                     0,
                     {{"package_identifier", R"("pkg")"}}});
    cases.push_back({"gui data", "/tessel/v1/products/queryGuiData", eServerRequestPost, 0, "g",
                     [](TesselClient& c) {
                         const int32_t r = c.QueryGuiData(text);
                         EXPECT_EQ(text, "g");
                         return r;
                     },
                     0});
    cases.push_back({"push messages", "/tessel/v1/products/queryPushMessages", eServerRequestPost,
                     0, "pm", [](TesselClient& c) { return c.GetPushMessages(text); }, 0});
    // The caller's pairs are sent except for mode, which is held back. The caller's username z
    // takes the place of alice, which the client information would otherwise supply.
    cases.push_back(
        {"dev command",
         "/tessel/v1/devcommand",
         eServerRequestPost,
         0,
         "d",
         [](TesselClient& c) {
             return c.DevCommand({{"mode", "x"}, {"name", "y"}, {"username", "z"}}, text);
         },
         0,
         {{"name", R"("y")"}, {"username", R"("z")"}},
         {"mode"}});
    // A command that is not served has its own result, 14, so a caller can tell it from an expired
    // session (11) or a service error (110).
    cases.push_back({"dev command not served", "/tessel/v1/devcommand", eServerRequestPost, 501, "",
                     [](TesselClient& c) { return c.DevCommand({}, text); }, 14});
    // The caller chooses the path, and the request still carries the client information and the
    // token like the other methods.
    cases.push_back({"simple request", "/x/y", ZT::eServerRequestGet, 0, "s",
                     [](TesselClient& c) { return c.DoSimpleRequest("/x/y", text, 1); }, 0});
    // An empty list of tasks is still sent. With an empty body the result can only come from the
    // status, and the test's count of one request means that 401 leads to no second attempt.
    cases.push_back({"session expired", "/tessel/v1/products/cancel", eServerRequestPost, 401, "",
                     [](TesselClient& c) { return c.CancelTasks({}, text); }, 11});
    cases.push_back({"service error", "/tessel/v1/products/cancel", eServerRequestPost, 500, "",
                     [](TesselClient& c) { return c.CancelTasks({}, text); }, 110});

    // Accounts.
    cases.push_back({"login",
                     "/tessel/v1/useraccount/login",
                     eServerRequestPost,
                     0,
                     kAccountJson,
                     [](TesselClient& c) { return c.LoginUser("bob", "pw", account, "", 77); },
                     0,
                     {{"useracct_machineUSER", R"("alice")"},
                      {"username", R"("bob")"},
                      {"password", R"("pw")"},
                      {"eventStreamRequestId", "77"}},
                     {},
                     true});
    // A machine user that is given, here m, is sent as it is; the cases that pass an empty one
    // expect alice from USER. The reply is valid JSON but not an account, hence -1. The request is
    // encrypted all the same.
    cases.push_back({"login reply not an account",
                     "/tessel/v1/useraccount/login",
                     eServerRequestPost,
                     0,
                     "[]",
                     [](TesselClient& c) { return c.LoginUser("bob", "pw", account, "m", 1); },
                     -1,
                     {{"useracct_machineUSER", R"("m")"}},
                     {},
                     true});
    // This sign-in hands no account back, so an empty reply is a success. It takes no event stream
    // id, and none may be sent.
    cases.push_back({"password grant",
                     "/tessel/v1/useraccount/passwordlogin",
                     eServerRequestPost,
                     0,
                     "",
                     [](TesselClient& c) { return c.loginUserWithPasswordGrant("bob", "pw", ""); },
                     0,
                     {{"username", R"("bob")"}, {"password", R"("pw")"}},
                     {"eventStreamRequestId"},
                     true});
    cases.push_back({"oauth2",
                     "/tessel/v1/useraccount/o2login",
                     eServerRequestPost,
                     0,
                     kAccountJson,
                     [](TesselClient& c) {
                         // The members are the access token, the refresh token, the expiry and the
                         // service name. The expiry 3600 is sent as the text "3600", whereas the
                         // event stream id 4 stays a number.
                         TesselClient::OAuth2LoginParams params{"acc", "ref", 3600, "svc"};
                         // Returns nothing and reports failure by raising, so an exception would
                         // fail the case and the 0 below means only that none came.
                         c.LoginUserOAuth2(params, account, "", 4, true);
                         return 0;
                     },
                     0,
                     {{"access_token", R"("acc")"},
                      {"refresh_token", R"("ref")"},
                      {"service_name", R"("svc")"},
                      {"expiry_time", R"("3600")"},
                      {"eventStreamRequestId", "4"},
                      {"use_veltro_scheme", "true"}},
                     {},
                     true});
    // With the flag false the member is left out of the request; it is not sent as false.
    cases.push_back({"oauth2 without custom scheme",
                     "/tessel/v1/useraccount/o2login",
                     eServerRequestPost,
                     0,
                     kAccountJson,
                     [](TesselClient& c) {
                         c.LoginUserOAuth2({"a", "r", 1, "s"}, account, "", 4, false);
                         return 0;
                     },
                     0,
                     {},
                     {"use_veltro_scheme"},
                     true});
    // Both log-out cases send just the machine user on top of the usual client information, in a
    // plain frame, and accept an empty reply.
    cases.push_back({"log out",
                     "/tessel/v1/useraccount/logout",
                     eServerRequestPost,
                     0,
                     "",
                     [](TesselClient& c) { return c.LogOutUser(""); },
                     0,
                     {{"useracct_machineUSER", R"("alice")"}}});
    cases.push_back({"legacy log out",
                     "/tessel/v1/useraccount/logoutlegacy",
                     eServerRequestPost,
                     0,
                     "",
                     [](TesselClient& c) { return c.LegacyLogOut("m"); },
                     0,
                     {{"useracct_machineUSER", R"("m")"}}});
    cases.push_back({"get account",
                     "/tessel/v1/useraccount/get",
                     eServerRequestPost,
                     0,
                     kAccountJson,
                     [](TesselClient& c) { return c.GetUserSession(account, ""); },
                     0,
                     {{"useracct_machineUSER", R"("alice")"}}});
    // An unfinished object gives -1 here and not -2. Account replies have one result both for text
    // that does not parse and for JSON of another shape, as the login case with [] shows.
    cases.push_back({"refresh account", "/tessel/v1/useraccount/refresh", eServerRequestPost, 0,
                     "{", [](TesselClient& c) { return c.RefreshUserSession(account, ""); }, -1});
    // Sent without client information, so only what the caller put into the builder travels:
    // neither username nor tessel.session may appear. In the reply, true is taken as consent,
    // while the text "yes" is not a boolean and leaves the second flag false.
    cases.push_back({"opt-in",
                     "/tessel/v1/useraccount/optin",
                     eServerRequestPost,
                     0,
                     R"({"analyticsOptIn":true,"userTrialCommConsent":"yes"})",
                     [](TesselClient& c) {
                         flag1 = false;
                         flag2 = false;
                         const int32_t r =
                             c.QueryUserOptIn(_JSON_BUILDER_KX().string("who", "me"), flag1, flag2);
                         EXPECT_TRUE(flag1);
                         EXPECT_FALSE(flag2);
                         return r;
                     },
                     0,
                     {{"who", R"("me")"}},
                     {"username", "tessel.session"},
                     false,
                     false});

    // Analytics, reports, support packages and the service log.
    cases.push_back({"start analytics",
                     "/qvo/v1/analytics/startsession",
                     ZT::eServerRequestUpdate,
                     0,
                     R"({"sessionId":"S1"})",
                     [](TesselClient& c) {
                         // Reports failure by raising, as the test without a service shows, so
                         // there is no result to hand on; the session id from the reply is the
                         // output.
                         c.StartAnalyticsSession(_JSON_BUILDER_KX().string("a", "b"), text);
                         EXPECT_EQ(text, "S1");
                         return 0;
                     },
                     0,
                     {{"a", R"("b")"}},
                     {"username"},
                     false,
                     false});
    // An empty builder is still sent as a JSON object, which the test body requires of the content
    // of each request.
    cases.push_back({"end analytics",
                     "/qvo/v1/analytics/endsession",
                     ZT::eServerRequestUpdate,
                     0,
                     "",
                     [](TesselClient& c) {
                         c.EndAnalyticsSession(_JSON_BUILDER_KX());
                         return 0;
                     },
                     0,
                     {},
                     {"username"},
                     false,
                     false});
    cases.push_back({"store event",
                     "/qvo/v1/analytics/storeevent",
                     ZT::eServerRequestUpdate,
                     0,
                     "",
                     [](TesselClient& c) {
                         c.StoreAnalyticsEvent(_JSON_BUILDER_KX().string("e", "1"));
                         return 0;
                     },
                     0,
                     {{"e", R"("1")"}},
                     {},
                     false,
                     false});
    // A GET, and yet its content must be a JSON object as well. It carries neither client_pid nor
    // username.
    cases.push_back({"send home",
                     "/qvo/v1/analytics/sendhome",
                     ZT::eServerRequestGet,
                     0,
                     "",
                     [](TesselClient& c) {
                         c.SendAnalyticsHome();
                         return 0;
                     },
                     0,
                     {},
                     {"username"},
                     false,
                     false});
    // The numbers travel as text, and a negative progress is neither refused nor cut to zero: -5
    // arrives as "-5".
    cases.push_back(
        {"helper progress",
         "/tessel/v1/eventstream/helper_progress",
         eServerRequestPost,
         0,
         "",
         [](TesselClient& c) {
             return c.PostHelperToolStatus({"op", "src", "t1"}, {"com.x", "1"}, {-5, 10, "half"});
         },
         0,
         {{"tool_operation", R"("op")"},
          {"tool_taskId", R"("t1")"},
          {"tool_targetIdentifier", R"("com.x")"},
          {"tool_progress", R"("-5")"},
          {"tool_total", R"("10")"},
          {"tool_progressText", R"("half")"}}});
    // The booleans arrive as the texts "1" and "0". The three strings do not follow in the order
    // description, code: d is the description, but the code is the last one, e.
    cases.push_back({"helper completion",
                     "/tessel/v1/eventstream/helper_completion",
                     eServerRequestPost,
                     0,
                     "",
                     [](TesselClient& c) {
                         return c.PostHelperToolCompletion({"op", "src", "t1"}, {"com.x", "1"},
                                                           {true, false, "d", "c", "e"});
                     },
                     0,
                     {{"tool_hasAborted", R"("1")"},
                      {"tool_hasFailed", R"("0")"},
                      {"tool_errorDescription", R"("d")"},
                      {"tool_errorCode", R"("e")"}}});
    // An empty email is left out rather than sent as an empty text. As with the update, a null
    // pointer for the task id is allowed.
    cases.push_back({"support package",
                     "/tessel/v1/supportpackage/upload",
                     eServerRequestPost,
                     0,
                     R"({"taskRecord":{"taskId":5}})",
                     [](TesselClient& c) {
                         return c.UploadSupportPackage(nullptr, "/tmp/p.zip", "msg", "", "");
                     },
                     0,
                     {{"pathToPackage", R"("\/tmp\/p.zip")"}, {"message", R"("msg")"}},
                     {"email"}});
    // Logging does without a handshake: the record carries the client information but no token.
    // sessionStep is therefore false, and tessel.session is listed among the members that must be
    // absent.
    cases.push_back(
        {"service log",
         "/qvo/v1/service/log",
         eServerRequestPost,
         0,
         "",
         [](TesselClient& c) {
             c.LogMessageThroughService("hello", "comp", "2");
             return 0;
         },
         0,
         {{"componentName", R"("comp")"}, {"message", R"("hello")"}, {"logLevel", R"("2")"}},
         {"tessel.session"},
         false,
         true,
         false});
    return cases;
}

// Runs each MethodCase as a test of its own with a fresh service and client, so one failing method
// does not hide the others.
class ClientMethods : public ServiceFixture, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ClientMethods, SendTheirRequestAndReadTheReply) {
    const MethodCase& c = GetParam();
    // The one reply for this case; start() adds the handshake and the session opening, which the
    // methods that need a token or encryption go through first.
    start({{c.path, c.action, c.status, c.reply}});
    TesselClient client;
    EXPECT_EQ(c.call(client), c.result);

    const auto sent = requests();
    // Must stop the test, because the checks below read sent[0]. It also pins down that a method
    // sends its request once, even after a failure status.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].action, c.action);
    // Comparing with the flag checks both directions: credentials must go through the signed
    // session, and the other requests must not.
    EXPECT_EQ(sent[0].headers.count("zt.auth.session_id") == 1, c.encrypted);
    // This works for encrypted requests too, as the login cases show: the fake service records
    // their content in readable form.
    const picojson::value content = parse(sent[0].content);
    ASSERT_TRUE(content.is<picojson::object>()) << sent[0].content;
    for (const auto& member : c.sent) {
        // For a missing member picojson returns a null value, which serializes as null and so
        // fails the comparison with the expected text.
        EXPECT_EQ(content.get(member.first).serialize(), member.second) << member.first;
    }
    for (const std::string& key : c.notSent) {
        EXPECT_FALSE(content.contains(key)) << key;
    }
    // client_pid stands for the client information as a whole, and its presence must match the
    // flag either way.
    EXPECT_EQ(content.contains("client_pid"), c.clientInfo);
    // Both flags must be true: a request without client information carries no token, and one
    // without the session step goes out before any token is asked for.
    if (c.clientInfo && c.sessionStep) {
        EXPECT_EQ(content.get("tessel.session").serialize(), R"("tok-1")");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClientMethods, ::testing::ValuesIn(methodCases()),
                         [](const ::testing::TestParamInfo<MethodCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// ---------------------------------------------------------------------------------------------
// Properties

class PropertyRecorder {
  public:
    // Makes a handler that notes the URL of each request and answers with a fixed reply. The
    // lambda captures this recorder, so the recorder has to live as long as requests can reach the
    // node.
    RefPtr<ZT::ServerResourceHandlerBase> node(const std::string& name, const std::string& reply) {
        auto handler = [this, reply](const RefPtr<ZT::ServerRequest>& request) {
            ZT::Url url = request->getUrl();
            // The client waits for the reply while the handler runs on the service's side, so the
            // list is shared between threads and both methods take the lock.
            std::lock_guard<std::mutex> lock(_mutex);
            _urls.push_back(url.getUrlString());
            request->respond(reply);
            // The explicit type fixes the return type of the lambda; a bare 0 would make it int.
            return int16_t(0);
        };
        // The same handler stands for all four actions, so the recorder cannot tell them apart.
        // The test reads the actions from requests() instead.
        return RefPtr<ZT::ServerResourceHandlerBase>(
            new ZT::BasicServerHandlerPart(name, handler, handler, handler, handler));
    }
    std::vector<std::string> urls() {
        std::lock_guard<std::mutex> lock(_mutex);
        // Returns a copy made under the lock, which the test can read while further requests come
        // in.
        return _urls;
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _urls;
};

TEST_F(ServiceFixture, PropertyPathsCarryEncodedComponents) {
    start({});
    PropertyRecorder recorder;
    _service->addHandler("/qvo/v1/kvp", recorder.node("k", R"({"value":"v1"})"));
    // The node is registered under the plain key a&b, while the URL must carry it as a%26b.
    _service->addHandler("/qvo/v1/kvp", recorder.node("a&b", R"({"value":5})"));
    TesselClient client;
    // Sent as it stands, this value would end at the ampersand and bring in a machineUser of its
    // own. Encoded, it arrives as x%20y%26machineUser%3Droot, followed by the real
    // machineUser=alice.
    EXPECT_EQ(client.SetProperty("k", "x y&machineUser=root", false), 0);
    // With true as last argument the URL must have no machineUser, as the check of urls[1]
    // confirms.
    EXPECT_EQ(client.SetProperty("k", "v", true), 0);
    std::string value = "before";
    EXPECT_EQ(client.GetProperty("k", value, false), 0);
    EXPECT_EQ(value, "v1");
    EXPECT_EQ(client.RemoveProperty("k", true), 0);
    // A reply of another shape is a result, not an exception.
    value = "before";
    // The reply holds the number 5 where a text is expected, so the call fails and the caller's
    // value stays untouched.
    EXPECT_EQ(client.GetProperty("a&b", value, true), -1);
    EXPECT_EQ(value, "before");

    const auto urls = recorder.urls();
    ASSERT_EQ(urls.size(), 5u);
    EXPECT_NE(urls[0].find("/qvo/v1/kvp/k?value=x%20y%26machineUser%3Droot&machineUser=alice"),
              std::string::npos)
        << urls[0];
    EXPECT_NE(urls[1].find("/qvo/v1/kvp/k?value=v"), std::string::npos);
    EXPECT_EQ(urls[1].find("machineUser"), std::string::npos);
    // The ampersand belongs to the key, so it has to be encoded in the path as well as in the
    // query. A read also carries a value parameter.
    EXPECT_NE(urls[4].find("/qvo/v1/kvp/a%26b?value="), std::string::npos) << urls[4];

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 5u);
    // In the order of the calls above: two writes as update, a read as get, a removal as delete,
    // and the last read as get.
    const ZT::_zt_server_request_methods actions[] = {
        ZT::eServerRequestUpdate, ZT::eServerRequestUpdate, ZT::eServerRequestGet,
        ZT::eServerRequestDelete, ZT::eServerRequestGet};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].action, actions[i]);
        // Everything a property request says is in its URL, so its content is an empty object
        // without client information.
        EXPECT_EQ(sent[i].content, "{}");
    }
}

TEST_F(ServiceFixture, PropertyRepliesOfAnotherShapeGiveMinusOne) {
    start({});
    PropertyRecorder recorder;
    // The three nodes cover the ways a reply can lack a value: text that does not parse, a list
    // where an object is expected, and an object without the member.
    _service->addHandler("/qvo/v1/kvp", recorder.node("k", "nonsense"));
    _service->addHandler("/qvo/v1/kvp", recorder.node("list", "[1]"));
    _service->addHandler("/qvo/v1/kvp", recorder.node("none", "{}"));
    TesselClient client;
    std::string value = "before";
    for (const char* key : {"k", "list", "none"}) {
        EXPECT_EQ(client.GetProperty(key, value, true), -1) << key;
    }
    // One variable served all three reads, so this shows that none of the failures wrote to it.
    EXPECT_EQ(value, "before");
}

// ---------------------------------------------------------------------------------------------
// Threads

TEST_F(ServiceFixture, ClientsOnSeveralThreadsShareTheProcessToken) {
    // This one reply answers all 20 requests. The token is empty at the start, so the threads may
    // also meet in the first handshake.
    start({{"/tessel/v1/products/list", ZT::eServerRequestPost, 0,
            R"({"products":[{"identifier":"a","version":"1"}]})"}});
    constexpr int kThreads = 4;
    constexpr int kRequestsEach = 5;
    std::vector<std::thread> threads;
    // Four threads count into it, so it is atomic. The gtest checks wait until the threads have
    // been joined.
    std::atomic<int> succeeded{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&succeeded] {
            TesselClient client;  // one client per thread, as callers use them
            for (int i = 0; i < kRequestsEach; ++i) {
                std::vector<ZTL::ProductData> products;
                if (client.GetProducts(products, TesselClient::ProductQuery()) == 0 &&
                    products.size() == 1) {
                    ++succeeded;
                }
                // Called between the requests so that it too runs on several threads at once; its
                // result plays no part in the count.
                ProductAPI::GetAnonymousAnalyticsUUID();
            }
        });
    }
    // The joins come before any check, so the count is final and no client is still sending when
    // the recorded requests are read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(succeeded.load(), kThreads * kRequestsEach);
    // Several threads may find the token empty and each do a handshake, but every such reply
    // carries tok-1. requests() leaves handshakes out, so the count of 20 below holds however many
    // there were.
    EXPECT_EQ(ProductAPI::GetTesselToken(), "tok-1");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kRequestsEach));
    for (const auto& request : sent) {
        EXPECT_EQ(parse(request.content).get("tessel.session").serialize(), R"("tok-1")");
    }
}

// ---------------------------------------------------------------------------------------------
// Without a service

TEST(TesselClientOffline, MethodsFailWithoutSendingAndRaisingOnlyWhereTheyReportByRaising) {
    // With no token the methods need a handshake first, and that fails because no service runs.
    // Each then reports in its own way: by a result of -1, by raising, or, for the log message,
    // not at all.
    ProductAPI::SetTesselToken("");
    TesselClient client;
    ZTL::ProductData p;
    EXPECT_EQ(client.AddOrUpdateProduct(p), -1);
    int64_t taskId = 5;
    EXPECT_EQ(client.DeployPackageByPath(&taskId, "/x"), -1);
    std::string text;
    // Here the error is the failed handshake, raised as a std::runtime_error because the method
    // has no result to return.
    EXPECT_THROW(client.StartAnalyticsSession(_JSON_BUILDER_KX(), text), std::runtime_error);
    ZTL::UserAccount account;
    EXPECT_THROW(client.LoginUserOAuth2({}, account, "", 0, false), std::runtime_error);
    // Logging must not disturb the program that logs, so a message that cannot be delivered raises
    // nothing.
    EXPECT_NO_THROW(client.LogMessageThroughService("m", "c", "1"));
    EXPECT_EQ(client.GetTesselToken(), "");

    // With a token held the connection failure itself reaches the analytics caller.
    ProductAPI::SetTesselToken("held");
    // The held token makes the handshake unnecessary, so the request itself tries to connect. Its
    // TesselConnectionException comes through to the caller.
    EXPECT_THROW(client.StartAnalyticsSession(_JSON_BUILDER_KX(), text), TesselConnectionException);
    EXPECT_THROW(client.QueryGuiData(text), TesselConnectionException);
    // The same failed connection as for QueryGuiData above, but this method turns it into -1.
    EXPECT_EQ(client.CancelTask(1, text), -1);
}

}  // namespace
