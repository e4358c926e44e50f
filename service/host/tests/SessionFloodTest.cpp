#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/TaskClock.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/KXSerializable.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnection.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "service/host/SessionController.h"
#include "service/host/SessionResource.h"
#include "testing/ExecedChild.h"
#include "testing/FakeService.h"
#include "testing/TestRoot.h"

using ZT::SessionController;

namespace SessionFloodTest {

constexpr int64_t kStart = 1700000000;
constexpr uid_t kNobody = 65534;
// Other users' sessions already in the table, and the sessions the flood asks for: together
// more than the table holds, so that a shared cap would have to drop someone's.
constexpr int64_t kOtherUsers = 10;
constexpr int kFloodSessions = 450;

// The session resource on the real socket server, beside a resource that answers only
// authenticated callers.
class SessionFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        ZT::TaskClock::install(_clock);
        ZTL::SetSessionPublicKey("");
        ZT::SessionServerInfo info;
        info.serverVersion = "Tarnby Service 2024.0.0";
        info.buildStamp = "0xe3c5aae5";
        _service.addHandler("/tessel/v1",
                            RefPtr<ZT::SessionResource>(new ZT::SessionResource(info)));
        auto whoami = [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            if (!SessionController::getInstance().authenticateRequest(request)) {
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

    std::shared_ptr<ZT::ManualTaskClock> _clock = std::make_shared<ZT::ManualTaskClock>(kStart);
    ZT::test::FakeService _service;
};

// The child of the test below, as another user: asks for sessions over the socket; 0 when every
// one was handed out.
TARNBY_EXECED_CHILD(FloodSessionsAsAnotherUser) {
    for (int i = 0; i < kFloodSessions; ++i) {
        TesselConnection connection(arguments.at(0));
        connection.connect();
        KXSerializableObj payload;
        payload.string("clientName", "flood");
        try {
            const std::string reply =
                connection.send(TesselCommand("/tessel/v1/session"), payload, 3, nullptr, false)
                    ->getText();
            if (reply.find("signature") == std::string::npos) {
                return 1;
            }
        } catch (const TesselConnectionException&) {
            return 2;
        }
    }
    return 0;
}

// The eviction as it was made: another user floods the service with sessions. Root's session,
// the oldest in the table, still serves root's encrypted requests; the user holds no more than
// its share, and the other users keep theirs.
TEST_F(SessionFlood, AnotherUsersSessionsLeaveRootsAndOthersAlone) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    const TesselAuthSession roots = CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0"));
    SessionController& controller = SessionController::getInstance();
    uint64_t id = 1;
    for (int64_t owner = 5000; owner < 5000 + kOtherUsers; ++owner) {
        for (size_t i = 0; i < SessionController::kMaxSessionsPerUser; ++i, ++id) {
            auto record = std::make_unique<ZT::TesselAuthSessionEx>(
                id, 0, 0, "Tarnby Service 2024.0.0", "0xe3c5aae5", std::string(32, 'k'),
                std::string(16, 'v'));
            ASSERT_TRUE(controller.addSession(RefPtr<ZT::TesselSession>(
                new ZT::TesselSession(std::make_unique<ZT::TesselAuthClientInfo>(),
                                      std::move(record), kStart + 1, owner))));
        }
    }
    ASSERT_GT(controller.sessionCount() + kFloodSessions, SessionController::kMaxSessions);

    ::chmod(ZT::test::TestRoot::path().c_str(), 0755);
    const std::string socketPath = _service.socketPath();
    ::chmod(socketPath.substr(0, socketPath.rfind('/')).c_str(), 0755);
    ASSERT_EQ(ZT::test::RunExecedChild("FloodSessionsAsAnotherUser", {socketPath}, kNobody), 0);

    EXPECT_EQ(controller.sessionCountOf(kNobody), SessionController::kMaxSessionsPerUser);
    for (int64_t owner = 5000; owner < 5000 + kOtherUsers; ++owner) {
        EXPECT_EQ(controller.sessionCountOf(owner), SessionController::kMaxSessionsPerUser);
    }
    TesselConnection connection(socketPath);
    connection.connect();
    KXSerializableObj payload;
    EXPECT_NE(connection.send(TesselCommand("/tessel/v1/whoami"), payload, 3, &roots, true)
                  ->getText()
                  .find("known"),
              std::string::npos);
}

}  // namespace SessionFloodTest
