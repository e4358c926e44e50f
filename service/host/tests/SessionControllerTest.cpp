#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/TaskClock.h"
#include "messaging/ServerRequest.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/SessionSignature.h"
#include "service/host/SessionController.h"
#include "service/host/SessionKey.h"

using ZT::SessionController;
using ZT::TesselSession;

namespace {

constexpr int64_t kControllerStart = 1700000000;

// A driven clock for session ages; the controller is the process's one.
class SessionControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { ZT::TaskClock::install(_clock); }
    void TearDown() override { ZT::TaskClock::install(nullptr); }

    static RefPtr<TesselSession> session(uint64_t id, int64_t stamp) {
        auto record = std::make_unique<ZT::TesselAuthSessionEx>(id, 0, 0, "Tarnby Service 2024.0.0",
                                                                "0xe3c5aae5", std::string(32, 'k'),
                                                                std::string(16, 'v'));
        return RefPtr<TesselSession>(new TesselSession(std::make_unique<ZT::TesselAuthClientInfo>(),
                                                       std::move(record), stamp));
    }

    static RefPtr<ZT::ServerRequest> requestNaming(const char* id) {
        RefPtr<ZT::ServerRequest> request(new ZT::ServerRequest(ZT::eServerRequestPost));
        if (id != nullptr) {
            request->setHeader(SessionController::kSessionIdHeader, id);
        }
        return request;
    }

    SessionController& controller() { return SessionController::getInstance(); }

    std::shared_ptr<ZT::ManualTaskClock> _clock =
        std::make_shared<ZT::ManualTaskClock>(kControllerStart);
};

TEST_F(SessionControllerTest, SessionsAreStoredOnlyWithARecordAndAnId) {
    EXPECT_FALSE(controller().addSession(RefPtr<TesselSession>()));
    EXPECT_FALSE(controller().addSession(session(0, kControllerStart)));
    EXPECT_FALSE(controller().addSession(
        RefPtr<TesselSession>(new TesselSession(nullptr, nullptr, kControllerStart))));
    EXPECT_EQ(controller().sessionCount(), 0u);
    ASSERT_TRUE(controller().addSession(session(5, kControllerStart)));
    RefPtr<TesselSession> found;
    ASSERT_TRUE(controller().findSession(5, found));
    EXPECT_EQ(found->sessionId(), 5u);
    EXPECT_FALSE(controller().findSession(6, found));

    const uint64_t first = controller().drawSessionId();
    const uint64_t second = controller().drawSessionId();
    for (uint64_t id : {first, second}) {
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, SessionController::kSessionIdLimit);
    }
    EXPECT_NE(first, second);
}

TEST_F(SessionControllerTest, IdleSessionsAreGoneAfter1200SecondsWhateverAsksForThem) {
    controller().addSession(session(1, kControllerStart));      // used 1199 s before the check
    controller().addSession(session(2, kControllerStart - 1));  // used 1200 s before
    controller().addSession(session(3, kControllerStart - 1));
    _clock->set(kControllerStart + 1199);

    controller().purgeExpired();
    RefPtr<TesselSession> found;
    EXPECT_TRUE(controller().findSession(1, found));
    EXPECT_FALSE(controller().findSession(2, found));

    // Without a purge in between, an expired session neither authenticates nor
    // decrypts.
    ASSERT_TRUE(controller().addSession(session(4, kControllerStart)));
    _clock->set(kControllerStart + 1200);
    EXPECT_FALSE(controller().authenticateRequest(requestNaming("4")));
    RefPtr<ZT::ServerRequestContentEncryption> cipher;
    EXPECT_FALSE(ZT::ServerRequestContentEncryption::getBySessionId(1, cipher));
    EXPECT_EQ(controller().sessionCount(),
              0u);  // each lookup took its expired session away
}

TEST_F(SessionControllerTest, AuthenticationRenewsTheSessionItNames) {
    controller().addSession(session(8, kControllerStart));
    _clock->set(kControllerStart + 1000);
    struct Case {
        const char* header;
        bool authenticates;
    } cases[] = {
        {nullptr, false}, {"abc", false}, {"-8", false}, {"", false},
        {"9", false},     {"8 ", false},  {"8", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(controller().authenticateRequest(requestNaming(c.header)), c.authenticates)
            << (c.header ? c.header : "(no header)");
    }
    // Renewed at 1000 s: still alive 1199 s later.
    _clock->set(kControllerStart + 1000 + 1199);
    EXPECT_TRUE(controller().authenticateRequest(requestNaming("8")));
    EXPECT_FALSE(controller().authenticateRequest(RefPtr<ZT::ServerRequest>()));
}

TEST_F(SessionControllerTest, OldestSessionsMakeRoomBeyondTheCap) {
    for (uint64_t id = 1; id <= SessionController::kMaxSessions; ++id) {
        ASSERT_TRUE(
            controller().addSession(session(id, kControllerStart + static_cast<int64_t>(id % 7))));
    }
    controller().removeOldestSession();  // the smallest id among the oldest stamps: 7
    RefPtr<TesselSession> found;
    EXPECT_FALSE(controller().findSession(7, found));
    EXPECT_TRUE(controller().findSession(14, found));
    controller().addSession(session(7, kControllerStart));

    controller().drawSessionId();  // full: the oldest goes first
    EXPECT_EQ(controller().sessionCount(), SessionController::kMaxSessions - 1);
    EXPECT_FALSE(controller().findSession(7, found));
}

TEST_F(SessionControllerTest, SessionCipherRoundTripsAndRefusesBadPadding) {
    controller().addSession(session(11, kControllerStart));
    RefPtr<ZT::ServerRequestContentEncryption> cipher;
    ASSERT_TRUE(ZT::ServerRequestContentEncryption::getBySessionId(11, cipher));
    EXPECT_FALSE(ZT::ServerRequestContentEncryption::getBySessionId(12, cipher = {}));
    ASSERT_TRUE(ZT::ServerRequestContentEncryption::getBySessionId(11, cipher));

    std::string encrypted;
    ASSERT_TRUE(cipher->encrypt(std::string(16, 'p'), encrypted));
    EXPECT_EQ(encrypted.size(), 32u);
    std::string plain;
    ASSERT_TRUE(cipher->decrypt(encrypted, plain));
    EXPECT_EQ(plain, std::string(16, 'p'));

    std::string tampered = encrypted;
    tampered.back() ^= 0x5A;  // the final block's padding no longer verifies
    plain = "unchanged";
    EXPECT_FALSE(cipher->decrypt(tampered, plain));
    EXPECT_EQ(plain, "unchanged");
    EXPECT_FALSE(cipher->decrypt("short", plain));
}

class RecordingVisitor : public ZT::SessionNotificationVisitor {
  public:
    void onSessionInstalled(const ZT::SessionNotifications::SessionInstalled& n) override {
        cookie = n.session.sessionCookie;
        count++;
    }
    void onSessionTimeOut(const ZT::SessionNotifications::SessionTimeOut&) override {}
    std::string cookie;
    std::atomic<int> count{0};
};

TEST_F(SessionControllerTest, HandshakeSessionsGetAFreshCookieAndAreCapped) {
    ZT::JobManager::getInstance().addStrandToPool(ZT::kNotificationPool, ZT::kNotificationStrand,
                                                  1);
    static RecordingVisitor visitor;
    controller().registerVisitor(&visitor);

    ZT::TesselClientSession handshake(42);
    handshake.clientInfo.application = "qv1";
    const ZT::TesselClientSession registered = controller().registerClientSession(handshake);
    EXPECT_NE(registered.sessionCookie, handshake.sessionCookie);
    EXPECT_EQ(registered.sessionCookie.size(), 36u);
    ZT::TesselClientSession stored;
    ASSERT_TRUE(controller().findClientSession(registered.sessionCookie, stored));
    EXPECT_EQ(stored.clientInfo.application, "qv1");
    EXPECT_EQ(stored.clientPid, 42);
    for (int i = 0; i < 500 && visitor.count == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(visitor.count, 1);

    for (size_t i = 0; i < SessionController::kMaxClientSessions; ++i) {
        controller().registerClientSession(handshake);
    }
    EXPECT_EQ(controller().clientSessionCount(), SessionController::kMaxClientSessions);
    EXPECT_FALSE(controller().findClientSession(registered.sessionCookie, stored));
    ZT::JobManager::getInstance().shutDownAndDestroy();
}

TEST_F(SessionControllerTest, PassphraseIsAFixedPrefixOfTheKeysSignature) {
    std::string first;
    std::string again;
    std::string other;
    ASSERT_TRUE(controller().deriveDatabasePassphrase("product.db", first));
    ASSERT_TRUE(controller().deriveDatabasePassphrase("product.db", again));
    ASSERT_TRUE(controller().deriveDatabasePassphrase("analytics.db", other));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first.find('\n'), std::string::npos);
}

// A key file that holds no key: pass phrases report failure instead of standing
// in a fallback, so the database is never opened (and moved aside) with the
// wrong one.
TEST(SessionControllerKeyFile, UnparsableKeyReportsFailure) {
    const std::string folder = ZT::ServiceSupportFolder();
    ZT::FileActionHelper::CreateFolderIfNotExists(folder, true);
    const std::string path = folder + "/" + ZT::kSessionKeyFileName;
    std::ofstream(path) << "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA "
                           "PRIVATE KEY-----\n";
    ::chmod(path.c_str(), 0600);
    std::string passphrase = "unchanged";
    EXPECT_FALSE(
        SessionController::getInstance().deriveDatabasePassphrase("product.db", passphrase));
    EXPECT_EQ(passphrase, "unchanged");
}

}  // namespace
