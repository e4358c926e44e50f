#include <gtest/gtest.h>

#include <unistd.h>


#include "foundation/Base64.h"
#include "foundation/TaskClock.h"
#include "foundation/json/picojson.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/KXSerializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnection.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "messaging/client/SessionSignature.h"
#include "service/host/SessionController.h"
#include "service/host/SessionResource.h"
#include "testing/FakeService.h"
#include "testing/FakeSignedSession.h"
#include "testing/RawFrameClient.h"
#include "testing/RecordingWriter.h"


using ZT::test::FakeService;
using ZT::test::RawFrameClient;

namespace {

constexpr int64_t kStart = 1700000000;

// The session resource on the real socket server, beside a resource that
// answers only authenticated callers; clients trust the built-in public key.
class SessionResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZT::TaskClock::install(_clock);
        ZTL::SetSessionPublicKey("");
        ZT::SessionServerInfo info;
        info.httpPort = 4495;
        info.serverVersion = "Tarnby Service 2024.0.0";
        info.buildStamp = "0xe3c5aae5";
        _resource = RefPtr<ZT::SessionResource>(new ZT::SessionResource(info));
        _service.addHandler("/tessel/v1", _resource);
        auto whoami = [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            if (!ZT::SessionController::getInstance().authenticateRequest(request)) {
                return 401;
            }
            request->respond(std::string("{\"you\":\"known\"}"));
            return 0;
        };
        _service.addHandler("/tessel/v1",
                            RefPtr<ZT::ServerResourceHandlerBase>(
                                new ZT::BasicServerHandlerPart("whoami", {}, {}, whoami)));
        ASSERT_TRUE(_service.start());
    }
    void TearDown() override {
        _service.stop();
        ZT::TaskClock::install(nullptr);
    }

    // One plain or encrypted POST; throws TesselConnectionException on an error
    // status.
    std::string post(const std::string& path, const std::string& json,
                     const TesselAuthSession* session = nullptr) {
        TesselConnection connection(_service.socketPath());
        connection.connect();
        KXSerializableObj payload;
        picojson::value value;
        picojson::parse(value, json);
        if (value.is<picojson::object>()) {
            for (const auto& member : value.get<picojson::object>()) {
                payload.string(member.first, member.second.to_str());
            }
        }
        return connection.send(TesselCommand(path), payload, 3, session, session != nullptr)
            ->getText();
    }

    std::shared_ptr<ZT::ManualTaskClock> _clock = std::make_shared<ZT::ManualTaskClock>(kStart);
    RefPtr<ZT::SessionResource> _resource;
    FakeService _service;
};

TEST_F(SessionResourceTest, SessionReplyIsSignedByTheServiceKeyAndCarriesAFreshCipher) {
    const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    EXPECT_GE(session.getConnectionId(), 1u);
    EXPECT_LE(session.getConnectionId(), 2147483647u);
    EXPECT_EQ(session.getApiVersion(), "2.0");
    EXPECT_EQ(session.getHttpPort(), 4495);
    EXPECT_EQ(session.getServerVersion(), "Tarnby Service 2024.0.0");
    EXPECT_EQ(session.getBuildStamp(), "0xe3c5aae5");
    EXPECT_EQ(session.getKey().size(), 32u);
    EXPECT_EQ(session.getIV().size(), 16u);

    // The raw reply: "msg" verifies with the clients' built-in key as it stands.
    picojson::value reply;
    picojson::parse(reply, post("/tessel/v1/session", "{}"));
    const std::string msg = reply.get("msg").to_str();
    const std::string signature = reply.get("signature").to_str();
    EXPECT_TRUE(ZTL::VerifySessionSignature(msg, signature, ZTL::kBuiltInSessionPublicKey));
    EXPECT_NE(msg.find("\"tesselApiVersion\" : \"2.0\""), std::string::npos);

    const TesselAuthSession other = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    EXPECT_NE(other.getConnectionId(), session.getConnectionId());
    EXPECT_NE(other.getKey(), session.getKey());
}

TEST_F(SessionResourceTest, ARandomSourceFailureAnswers500AndStoresNothing) {
    const size_t before = ZT::SessionController::getInstance().sessionCount();
    _resource->setRandomSource([](unsigned char*, size_t) { return false; });
    try {
        post("/tessel/v1/session", "{}");
        ADD_FAILURE() << "a session without a key was handed out";
    } catch (const TesselConnectionException& error) {
        EXPECT_EQ(error.getCode(), 500);
    }
    EXPECT_EQ(ZT::SessionController::getInstance().sessionCount(), before);
}

TEST_F(SessionResourceTest, ContentThatIsNotAClientDescriptionIsRefused) {
    for (const char* content : {"5", "{\"clientName\": 5}"}) {
        RawFrameClient client(_service.socketPath());
        const std::string envelope = std::string("{\"resource\":\"/tessel/v1/session\",") +
                                     "\"actionType\":3,\"content\":" + content + "}";
        ASSERT_TRUE(client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope)));
        kx_ipc_hdr_s header{};
        std::string body;
        ASSERT_TRUE(client.readReply(header, body)) << content;
        EXPECT_EQ(header.status, 400) << content;
        EXPECT_EQ(body.find("signature"), std::string::npos) << content;
    }
}

TEST_F(SessionResourceTest, EncryptedRequestsAuthenticateUntilTheSessionIdles1200Seconds) {
    const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    EXPECT_NE(post("/tessel/v1/whoami", "{}", &session).find("known"), std::string::npos);
    EXPECT_THROW(post("/tessel/v1/whoami", "{}"),
                 TesselConnectionException);  // not encrypted

    _clock->advance(1199);  // each use renews the session
    EXPECT_NE(post("/tessel/v1/whoami", "{}", &session).find("known"), std::string::npos);
    _clock->advance(1200);  // no other session request in between
    EXPECT_THROW(post("/tessel/v1/whoami", "{}", &session), TesselConnectionException);
}

TEST_F(SessionResourceTest, BodyWhosePaddingDoesNotVerifyGets400) {
    const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    RawFrameClient client(_service.socketPath());
    const std::string body = ZT::test::CipherWithBadPadding(session);
    ASSERT_TRUE(client.write(
        RawFrameClient::frame(ZT::kIpcKindEncrypted, session.getConnectionId(), body)));
    kx_ipc_hdr_s header{};
    std::string reply;
    ASSERT_TRUE(client.readReply(header, reply));
    EXPECT_EQ(header.status, 400);
}

// A table full of other users' sessions refuses a new one with a clear error and keeps them all.
// Other users fill the places open to them: another user's new session is refused with a clear
// error, nobody's session goes, and root (the test's user) still signs in on a place kept for it.
TEST_F(SessionResourceTest, AFullTableRefusesANewSessionWithAClearError) {
    ZT::SessionController& controller = ZT::SessionController::getInstance();
    uint64_t id = 1;
    bool full = false;
    for (int64_t owner = 5000; !full; ++owner) {
        for (size_t i = 0; i < ZT::SessionController::kMaxSessionsPerUser && !full; ++i, ++id) {
            auto record = std::make_unique<ZT::TesselAuthSessionEx>(
                id, 0, 0, "Tarnby Service 2024.0.0", "0xe3c5aae5", std::string(32, 'k'),
                std::string(16, 'v'));
            full = !controller.addSession(RefPtr<ZT::TesselSession>(new ZT::TesselSession(
                std::make_unique<ZT::TesselAuthClientInfo>(), std::move(record), kStart, owner)));
        }
    }
    const size_t open =
        ZT::SessionController::kMaxSessions - ZT::SessionController::kKeptForPrivileged;
    ASSERT_EQ(controller.sessionCount(), open);

    const std::string content = R"({"clientName":"qv1"})";
    RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(
        ZT::Url::CreateFromAbsoluteURL("ds://localhost/tessel/v1/session"), ZT::eServerRequestPost,
        content));
    request->setHeader("zt.peer.uid", "65534");
    request->setHeader("zt.peer.pid", std::to_string(::getpid()));
    auto* writer = new ZT::test::RecordingWriter();
    auto record = writer->record();
    request->setMessageWriter(RefPtr<ZT::MessageWriter>(writer));
    _service.handleClientRequest(request);
    request.reset();
    EXPECT_EQ(record->status, ZT::SessionResource::kSessionsFull);
    EXPECT_NE(record->body.find(ZT::SessionResource::kSessionsFullMessage), std::string::npos)
        << record->body;
    EXPECT_EQ(controller.sessionCount(), open);
    RefPtr<ZT::TesselSession> found;
    EXPECT_TRUE(controller.findSession(1, found));

    RawFrameClient client(_service.socketPath());
    const std::string envelope =
        R"({"resource":"/tessel/v1/session","actionType":3,"content":{"clientName":"qv1"}})";
    ASSERT_TRUE(client.write(RawFrameClient::frame(ZT::kIpcKindPlain, 0, envelope)));
    kx_ipc_hdr_s header{};
    std::string body;
    ASSERT_TRUE(client.readReply(header, body));
    EXPECT_NE(header.status, ZT::SessionResource::kSessionsFull) << body;
    EXPECT_EQ(controller.sessionCount(), open + 1);
}

}  // namespace
