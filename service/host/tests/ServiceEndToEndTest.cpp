#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/TesselEventStreamRelay.h"
#include "foundation/Base64.h"
#include "foundation/FileActionHelper.h"
#include "foundation/SignedJson.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "foundation/json/picojson.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/KXSerializable.h"
#include "messaging/ServerRequest.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnection.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/SessionSignature.h"
#include "platform/xpc/Dictionary.h"
#include "service/host/EndpointConfig.h"
#include "service/host/ServiceComposition.h"
#include "service/host/SessionController.h"
#include "service/host/SessionKey.h"
#include "service/host/TesselClientSession.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselServer.h"
#include "testing/FakeSignedSession.h"
#include "testing/RawFrameClient.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingEventListener.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingWriter.h"
#include "testing/ServiceHarness.h"
#include "testing/XpcTestClient.h"

using namespace ZT;
using ZT::test::RawFrameClient;
using ZT::test::RecordingEventListener;
using ZT::test::RecordingLogger;
using ZT::test::ServiceHarness;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kEndToEndStart = 1700000000;

// The service's own resources, and one row ("/qvo/v1/service") that answers only requests of a
// live signed session: what a resource of a higher library does with the session controller.
class SessionCheckingComposition : public ServiceComposition {
  public:
    RefPtr<ServerResourceHandlerBase> createResource(const std::string& path,
                                                     TesselServer&) override {
        if (path != "/qvo/v1/service") {
            return RefPtr<ServerResourceHandlerBase>();
        }
        auto whoami = [](const RefPtr<ServerRequest>& request) -> int16_t {
            if (!SessionController::getInstance().authenticateRequest(request)) {
                return 401;
            }
            request->respond(std::string("{\"you\":\"known\"}"));
            return 0;
        };
        return RefPtr<ServerResourceHandlerBase>(
            new BasicServerHandlerPart("service", {}, {}, whoami));
    }
};

std::string endToEndEnvelope(const std::string& resource, int action, const std::string& content) {
    return "{\"resource\":\"" + resource + "\",\"actionType\":" + std::to_string(action) +
           ",\"content\":" + content + "}";
}

// The real server object on the real service socket (and, when asked, its XPC name), with the
// clock that session ages are read from driven by the test.
class ServiceEndToEnd : public ::testing::Test {
  protected:
    void startService(bool withXpc = false) {
        log = &RecordingLogger::install();
        TaskClock::install(clock);
        ZTL::SetSessionPublicKey("");
        harness.reset(new ServiceHarness(std::make_shared<SessionCheckingComposition>(), !withXpc));
        ASSERT_TRUE(harness->start());
    }
    void TearDown() override {
        harness.reset();
        TaskClock::install(nullptr);
    }

    // One POST through the client library's connection; throws TesselConnectionException on
    // an error status.
    std::string post(const std::string& path, const KXSerializable& content,
                     const TesselAuthSession* session = nullptr) {
        TesselConnection connection(harness->socketPath());
        connection.connect();
        return connection
            .send(TesselCommand(path), content, kx_action_post, session, session != nullptr)
            ->getText();
    }
    int statusOf(const std::string& path, const KXSerializable& content,
                 const TesselAuthSession* session = nullptr) {
        try {
            post(path, content, session);
            return 0;
        } catch (const TesselConnectionException& error) {
            return error.getCode();
        }
    }
    // Through the tree as a peer of another user would reach it.
    int requestAs(int64_t uid, const std::string& path, const std::string& content) {
        RefPtr<ServerRequest> request(new ServerRequest(
            Url::CreateFromAbsoluteURL("ds://localhost" + path), eServerRequestPost, content));
        request->setHeader("zt.peer.uid", std::to_string(uid));
        request->setHeader("zt.peer.pid", std::to_string(::getpid()));
        auto* writer = new test::RecordingWriter();
        auto record = writer->record();
        request->setMessageWriter(RefPtr<MessageWriter>(writer));
        harness->server().handleClientRequest(request);
        request.reset();
        return record->status;
    }

    RecordingLogger* log = nullptr;
    std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>(kEndToEndStart);
    std::unique_ptr<ServiceHarness> harness;
};

bool waitUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST_F(ServiceEndToEnd, TheClientLibrarysHandshakeRegistersTheCallersSession) {
    startService();
    ZTL::SessionInfo info;
    ASSERT_EQ(ZTL::ProductAPI::Handshake(info), 0);
    EXPECT_EQ(info.apiVersion, "2.0");
    EXPECT_EQ(info.buildStamp, "0xe3c5aae5");
    EXPECT_EQ(info.serviceVersion, "2024.0.0");
    EXPECT_EQ(info.httpPort, 4495);
    EXPECT_EQ(info.serviceVariation, "production");
    EXPECT_FALSE(info.webSettings.o2ClientId.empty());
    EXPECT_FALSE(log->contains(info.webSettings.o2ClientSec));
    TesselClientSession session;
    ASSERT_TRUE(SessionController::getInstance().findClientSession(info.sessionToken, session));
    EXPECT_EQ(session.clientPid, ::getpid());

    KXSerializableObj wrong;
    wrong.string("client", "aaaaaaaaaaaa");
    EXPECT_EQ(statusOf("/tessel/v1/handshake", wrong), 401);
    EXPECT_TRUE(log->contains("Handshake failure: handshake failed"));

    RawFrameClient client(harness->socketPath());
    ASSERT_TRUE(client.write(RawFrameClient::frame(
        kIpcKindPlain, 0, endToEndEnvelope("/tessel/v1/handshake", kx_action_post, "5"))));
    kx_ipc_hdr_s header{};
    std::string body;
    ASSERT_TRUE(client.readReply(header, body));
    EXPECT_EQ(header.status, 400);
}

TEST_F(ServiceEndToEnd, TheRelayHearsConnectedFirstThenTheServicesEventsInOrder) {
    startService();
    RefPtr<test::RecordingAppNotifier> notifier(new test::RecordingAppNotifier());
    TesselEventStreamRelay relay;
    relay.initWithNotifier(notifier);
    ASSERT_EQ(notifier->names(), std::vector<std::string>{"tessel.eventstream.connected"});
    EXPECT_TRUE(relay.hasActiveConnection());

    for (int n = 0; n < 10; ++n) {
        SerializableJsonObject content;
        content.int32("n", n);
        TesselEventStream::getInstance().broadcast("tessel.activity.progress", content);
    }
    ASSERT_TRUE(waitUntil([&] { return notifier->events().size() == 11; }));
    for (int n = 0; n < 10; ++n) {
        EXPECT_NE(notifier->events()[n + 1].second.find(std::to_string(n)), std::string::npos);
    }
    relay.reset();
}

TEST_F(ServiceEndToEnd, HelperProgressIsRelayedOnlyForAPrivilegedPeer) {
    startService();
    RecordingEventListener listener("progress");
    ASSERT_TRUE(listener.start());
    ASSERT_EQ(listener.registerWith(harness->socketPath()), 0);

    KXSerializableObj progress;
    progress.int32("a", 1);
    EXPECT_EQ(statusOf("/tessel/v1/eventstream/helper_progress", progress), 0);  // own user
    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_EQ(listener.events()[1].name, "sys.helpertool.progress");
    EXPECT_EQ(listener.events()[1].contentJson, "{\"a\":1}");

    const int64_t other = ::getuid() == 0 ? 4321 : ::getuid() + 1;
    EXPECT_EQ(requestAs(other, "/tessel/v1/eventstream/helper_progress", "{\"a\":2}"), 403);
    EXPECT_EQ(listener.unregister(harness->socketPath()), 0);
}

TEST_F(ServiceEndToEnd, SignedSessionsAuthenticateUntilIdleFor1200Seconds) {
    startService();
    const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    EXPECT_EQ(session.getKey().size(), 32u);
    EXPECT_EQ(session.getIV().size(), 16u);
    EXPECT_EQ(session.getServerVersion(), "Tarnby Service 2024.0.0");
    EXPECT_EQ(session.getBuildStamp(), "0xe3c5aae5");

    // The raw reply: "msg" verifies with the clients' built-in key.
    picojson::value reply;
    picojson::parse(reply, post("/tessel/v1/session", KXSerializableObj()));
    EXPECT_TRUE(ZTL::VerifySessionSignature(
        reply.get("msg").to_str(), reply.get("signature").to_str(), ZTL::kBuiltInSessionPublicKey));

    const KXSerializableObj empty;
    EXPECT_NE(post("/qvo/v1/service", empty, &session).find("known"), std::string::npos);
    EXPECT_EQ(statusOf("/qvo/v1/service", empty), 401);  // not encrypted
    clock->advance(1199);                                // each use renews the session
    EXPECT_EQ(statusOf("/qvo/v1/service", empty, &session), 0);
    clock->advance(1200);  // no other session request in between
    EXPECT_NE(statusOf("/qvo/v1/service", empty, &session), 0);

    // A body whose padding does not verify: 400.
    const TesselAuthSession fresh = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    RawFrameClient client(harness->socketPath());
    ASSERT_TRUE(client.write(RawFrameClient::frame(kIpcKindEncrypted, fresh.getConnectionId(),
                                                   test::CipherWithBadPadding(fresh))));
    kx_ipc_hdr_s header{};
    std::string body;
    ASSERT_TRUE(client.readReply(header, body));
    EXPECT_EQ(header.status, 400);
}

TEST_F(ServiceEndToEnd, TheXpcListenerAnswersOnTheServicesNameUntilStopped) {
    startService(true);
    ASSERT_TRUE(log->contains("XPC Service is enabled"));
    const std::string data = endToEndEnvelope("/tessel/v1/handshake", kx_action_post,
                                              "{\"client\":\"" + ZTL::HandshakeClientId() + "\"}");
    xpc::Dictionary message;
    message.setUInt64("sid", 0);
    message.setInt64("ctype", 4);
    message.setInt64("len", static_cast<int64_t>(data.size()));
    message.setString("ver", "1.5");
    message.setData("data", data);
    {
        test::XpcTestClient client(TesselServer::kXPCServiceName);
        const xpc::Event reply = client.request(message);
        ASSERT_FALSE(reply.isError());
        EXPECT_EQ(reply.message().getInt64("rc"), 0);
        ASSERT_NE(reply.message().getString("ver"), nullptr);
        EXPECT_EQ(*reply.message().getString("ver"), "1.5");
        const std::string* body = reply.message().getData("data");
        ASSERT_NE(body, nullptr);
        EXPECT_NE(body->find("tessel.session"), std::string::npos);

        // A signed session's request, encrypted with its key: the reply comes encrypted too.
        const TesselAuthSession session = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
        std::string cipher;
        ASSERT_TRUE(AESEncryption_v1_0::encrypt(session, data, cipher));
        xpc::Dictionary encrypted = message;
        encrypted.setUInt64("sid", session.getConnectionId());
        encrypted.setInt64("ctype", 10);
        encrypted.setData("data", Base64::encode(cipher));
        encrypted.setInt64("len", static_cast<int64_t>(Base64::encode(cipher).size()));
        const xpc::Event sealed = client.request(encrypted);
        ASSERT_FALSE(sealed.isError());
        EXPECT_EQ(sealed.message().getInt64("rc"), 0);
        EXPECT_EQ(sealed.message().getInt64("ctype"), 10);
        std::string plain;
        ASSERT_NE(sealed.message().getData("data"), nullptr);
        ASSERT_TRUE(AESEncryption_v1_0::decrypt(
            session, Base64::decode(*sealed.message().getData("data")), plain));
        EXPECT_NE(plain.find("tessel.session"), std::string::npos);

        message.setInt64("len", 0);
        const xpc::Event empty = client.request(message);
        EXPECT_EQ(empty.message().getInt64("rc"), 400);
        ASSERT_NE(empty.message().getData("data"), nullptr);
        EXPECT_EQ(*empty.message().getData("data"), "Error constructing server request");
    }

    // Stopped with the other listeners: nothing answers on the name any more.
    harness->server().stop();
    test::XpcTestClient late(TesselServer::kXPCServiceName);
    EXPECT_TRUE(late.request(message, 2000ms).isError());
}

TEST(ServiceEndpointConfig, TheServiceVariationComesFromTheLoadedConfiguration) {
    RecordingLogger& log = RecordingLogger::install();
    {
        // Without a file: the built-in defaults.
        ServiceHarness harness;
        ASSERT_TRUE(harness.start());
        EXPECT_EQ(harness.server().getServiceVariation(), "production");
        EXPECT_FALSE(harness.server().isQaServiceVariation());
        EXPECT_EQ(harness.server().getEndpointConfig().urlIdP, Plenora::EndpointConfig().urlIdP);
    }

    // A signed file that says "qa", in the service's support folder.
    test::SessionSigningKey key;
    Plenora::SignedJsonVerifyKey::set(key.publicKeyPem());
    json::Object endpoint;
    endpoint["variation"] = json::String("qa");
    json::Object root;
    root["endpoint"] = endpoint;
    root["signature"] = json::String(key.signBase64(json::Writer::ToString(endpoint)));
    const std::string path = TesselServer::getEndpointConfigPath();
    FileActionHelper::CreateFolderIfNotExists(ServiceSupportFolder(), true);
    std::ofstream(path) << json::Writer::ToString(root);
    {
        ServiceHarness harness;
        ASSERT_TRUE(harness.start());
        EXPECT_EQ(harness.server().getServiceVariation(), "qa");
        EXPECT_TRUE(harness.server().isQaServiceVariation());
        EXPECT_EQ(harness.server().getEndpointConfig().urlIdP, Plenora::EndpointConfig().urlIdP);
        EXPECT_TRUE(log.contains("Service class: qa"));
    }
    Plenora::SignedJsonVerifyKey::set("");
    ::unlink(path.c_str());
}
