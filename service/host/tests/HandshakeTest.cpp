/*
 * Runs the handshake handler behind a socket server, with sessions and web configuration supplied
 * by an in-memory fake. The fixture mounts the handler under "/tessel/v1", shares the fake with it
 * so that a test can look at the stored sessions afterwards, and captures the handler's log. Good
 * handshakes go through the client library, refused ones through post(), which turns the
 * connection's exception into a status and detail. Content that is not an object is handed
 * straight to the service, with a recording writer in place of a connection.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>
#include <sstream>
#include <string>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Mutex.h"
#include "foundation/Uuid.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "messaging/TesselConnection.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/ResultCodes.h"
#include "service/host/TesselHandshakeHandler.h"
#include "testing/FakeService.h"
#include "testing/RecordingWriter.h"

using namespace ZT;

namespace {

// The rest of the service as the handshake sees it: sessions kept in memory with the peer they
// were registered for, and a fixed web configuration.
class FakeHandshakeServices : public TesselHandshakeHandler::Services {
  public:
    // The date check comes before the push, so a refused registration leaves no session behind.
    // Only the literal "not-a-date" is refused; a missing date passes. Every success returns a
    // newly generated UUID, which is what makes two handshakes' tokens differ.
    std::string registerClientSession(const json::Object& content,
                                      const TesselHandshakeHandler::Peer& peer) override {
        std::string datetime;
        if (GetJsonType<json::String>("session_datetime", datetime, content) &&
            datetime == "not-a-date") {
            throw std::runtime_error("client session info is invalid");
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _sessions.push_back(peer);
        return GenerateBoostUUIDString();
    }
    uint16_t getHttpPort() override { return 4495; }
    uint16_t getWebSocketPort() override { return 0; }
    std::string getDatabaseVersion() override { return "7"; }
    std::string getAppVersion() override { return "2024.0.0"; }
    // Reaches the client as text in lower-case hex with its prefix: "0xe3c5aae5".
    uint32_t getBuildStamp() override { return 0xE3C5AAE5; }
    void populateWebConfig(json::Object& object) override {
        json::Object qv;
        qv["urlIdP"] = json::String("https://idp.invalid");
        qv["urlStore"] = json::String("https://store.invalid");
        qv["urlProfile"] = json::String("https://profile.invalid");
        qv["o2ClientId"] = json::String("client-id");
        // The first test searches the log for this exact text, so it must stay distinct from
        // anything the handler may log.
        qv["o2ClientSec"] = json::String("client-secret");
        object["serviceVariation"] = json::String("production");
        object["authToken"] = json::String("auth-token");
        object["endpointUrl"] = json::String("https://endpoint.invalid");
        object["qv"] = qv;
    }

    // Returns a copy made under the lock, so the caller can go through it while further handshakes
    // are registered.
    std::vector<TesselHandshakeHandler::Peer> sessions() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sessions;
    }

  private:
    std::mutex _mutex;
    std::vector<TesselHandshakeHandler::Peer> _sessions;
};

class HandshakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services = std::make_shared<FakeHandshakeServices>();
        service.addHandler("/tessel/v1",
                           RefPtr<ServerResourceHandlerBase>(new TesselHandshakeHandler(services)));
        ASSERT_TRUE(service.start());
        // The component writes to logText under logMutex, the same mutex log() takes, so a test
        // can read the text while the service is running.
        Logger::getSharedInstance()->getLoggingComponent("TesselHandshake")->setAndShareStream(
            &logText, &logMutex);
    }
    // The logging component belongs to the shared Logger and outlives the fixture, so it has to
    // let go of logText and logMutex before they are destroyed. The service stops first.
    void TearDown() override {
        service.stop();
        Logger::getSharedInstance()->getLoggingComponent("TesselHandshake")->detachStream();
    }
    std::string log() {
        ScopedLock lock(logMutex);
        return logText.str();
    }
    // The status and body of a handshake sent as a client of this process would send it.
    std::pair<int, std::string> post(const KXSerializable& content) {
        try {
            TesselConnection connection(service.socketPath());
            connection.connect();
            auto reply = connection.send(TesselCommand("/tessel/v1/handshake"), content,
                                         kx_action_post, nullptr, false);
            // Zero stands for success here, not an HTTP status; a refusal arrives as an exception
            // and gives its own code, such as 401.
            return {0, reply->getText()};
        } catch (const TesselConnectionException& error) {
            return {error.getCode(), error.getDetail()};
        }
    }

    std::shared_ptr<FakeHandshakeServices> services;
    test::FakeService service;
    std::ostringstream logText;
    Mutex logMutex;
};

}  // namespace

TEST_F(HandshakeTest, TheClientLibrarysHandshakeGetsTheSessionAndConfiguration) {
    ZTL::SessionInfo info;
    ASSERT_EQ(ZTL::ProductAPI::Handshake(info), 0);
    EXPECT_EQ(info.apiVersion, "2.0");
    EXPECT_EQ(info.buildStamp, "0xe3c5aae5");
    EXPECT_EQ(info.serviceVersion, "2024.0.0");
    EXPECT_EQ(info.dbVersion, "7");
    EXPECT_EQ(info.httpPort, 4495);
    // A UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(info.sessionToken.size(), 36u);
    EXPECT_EQ(info.serviceVariation, "production");
    EXPECT_EQ(info.webSettings.o2ClientSec, "client-secret");
    EXPECT_EQ(log().find("client-secret"), std::string::npos);  // never logged

    ZTL::SessionInfo again;
    ASSERT_EQ(ZTL::ProductAPI::Handshake(again), 0);
    EXPECT_NE(again.sessionToken, info.sessionToken);

    // The session is the peer's: its pid and user, not what the content claims.
    const auto sessions = services->sessions();
    // Fatal on a mismatch, because the lines below index into the vector. Two handshakes
    // succeeded, so two peers were stored.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[0].known);
    EXPECT_EQ(sessions[0].pid, ::getpid());
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(sessions[0].userName, self->pw_name);
}

TEST_F(HandshakeTest, ABadTokenOrSessionIsRefused401WithTheReasonLogged) {
    // The length cases are built from this id: its first 11 characters, and the whole id with one
    // more appended. Their names hold as long as the id is 12 characters long.
    const std::string good = ZTL::HandshakeClientId();
    struct Case {
        const char* what;
        _JSON_BUILDER_KX content;
        const char* reason;
    } cases[] = {
        {"no token", _JSON_BUILDER_KX(), "missing client token"},
        {"wrong token", [] { _JSON_BUILDER_KX c; c.string("client", "abcdefghijkl"); return c; }(),
         "handshake failed"},
        {"11 characters",
         [&] { _JSON_BUILDER_KX c; c.string("client", good.substr(0, 11)); return c; }(),
         "handshake failed"},
        {"13 characters", [&] { _JSON_BUILDER_KX c; c.string("client", good + "x"); return c; }(),
         "handshake failed"},
        {"token a number", [] { _JSON_BUILDER_KX c; c.int32("client", 5); return c; }(),
         "Bad cast"},
        {"bad session date",
         [&] {
             _JSON_BUILDER_KX c;
             // The token is good, so the request gets past that check and fails in the fake's
             // registerClientSession; the expected reason is the text of the exception thrown
             // there.
             c.string("client", good).string("session_datetime", "not-a-date");
             return c;
         }(),
         "client session info is invalid"},
    };
    for (const auto& c : cases) {
        const auto reply = post(c.content);
        EXPECT_EQ(reply.first, 401) << c.what;
        // The client learns only the status; the reason is found in the log alone.
        EXPECT_EQ(reply.second, "") << c.what;
        EXPECT_NE(log().find(std::string("[ERR] TesselHandshake: Handshake failure: ") + c.reason),
                  std::string::npos)
            << c.what << "\n"
            << log();
    }
    EXPECT_TRUE(services->sessions().empty());
    ZTL::SessionInfo info;
    // Client library and handler run in this one process, so a single variable changes both. The
    // checks up to unsetenv are non-fatal, so the variable is cleared even when one fails and does
    // not leak into later tests.
    setenv(ZTL::kHandshakeClientIdEnvVar, "zzzzzzzzzzzz", 1);  // both sides follow the setting
    EXPECT_EQ(ZTL::ProductAPI::Handshake(info), 0);
    EXPECT_TRUE(TesselHandshakeHandler::VerifyToken("zzzzzzzzzzzz"));
    EXPECT_FALSE(TesselHandshakeHandler::VerifyToken(good));
    unsetenv(ZTL::kHandshakeClientIdEnvVar);
}

TEST_F(HandshakeTest, ContentThatIsNotAnObjectIsAnswered400) {
    // A number, an array, a string and empty content. They get 400, whereas an object with a bad
    // token gets 401.
    for (const char* content : {"5", "[]", "\"client\"", ""}) {
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost/tessel/v1/handshake"), eServerRequestPost,
            content));
        auto* writer = new test::RecordingWriter();
        // Taken before the writer is handed to the request, since the result is read after the
        // test has dropped its reference to that request.
        auto record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        service.handleClientRequest(request);
        request.reset();
        EXPECT_EQ(record->status, 400) << content;
        EXPECT_EQ(record->sent, 1) << content;  // answered, not left waiting
    }
}
