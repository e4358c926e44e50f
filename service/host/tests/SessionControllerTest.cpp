#include <gtest/gtest.h>

#include <unistd.h>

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

    static RefPtr<TesselSession> session(uint64_t id, int64_t stamp,
                                         int64_t owner = TesselSession::kUnknownOwner) {
        auto record = std::make_unique<ZT::TesselAuthSessionEx>(id, 0, 0, "Tarnby Service 2024.0.0",
                                                                "0xe3c5aae5", std::string(32, 'k'),
                                                                std::string(16, 'v'));
        return RefPtr<TesselSession>(new TesselSession(std::make_unique<ZT::TesselAuthClientInfo>(),
                                                       std::move(record), stamp, owner));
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

TEST_F(SessionControllerTest, TheOldestSessionIsRemovedOnRequest) {
    for (uint64_t id = 1; id <= 40; ++id) {
        const int64_t owner = static_cast<int64_t>(id);
        ASSERT_TRUE(controller().addSession(
            session(id, kControllerStart + static_cast<int64_t>(id % 7), owner)));
    }
    controller().removeOldestSession();  // the smallest id among the oldest stamps: 7
    RefPtr<TesselSession> found;
    EXPECT_FALSE(controller().findSession(7, found));
    EXPECT_TRUE(controller().findSession(14, found));
    EXPECT_EQ(controller().sessionCount(), 39u);
    // An id in use is never replaced: it may be another user's session.
    EXPECT_FALSE(controller().addSession(session(14, kControllerStart, 4321)));
    ASSERT_TRUE(controller().findSession(14, found));
    EXPECT_EQ(found->ownerUid(), 14);
}

// One user's sessions make room only among themselves; a table full of many users' sessions
// refuses a new one and drops nobody's.
TEST_F(SessionControllerTest, SessionsAreCappedPerUserAndNeverEvictAnotherUsers) {
    constexpr size_t kPerUser = SessionController::kMaxSessionsPerUser;
    constexpr int64_t kRoot = 0;
    constexpr int64_t kUser = 1000;
    uint64_t nextId = 1;
    // Root's sessions, made first and so the oldest in the table.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(controller().addSession(session(nextId++, kControllerStart - 10, kRoot)));
    }
    struct Step {
        const char* name;
        int64_t owner;
        size_t count;   // sessions the owner asks for
        bool lastAdded;
        size_t ownerAfter;
        size_t rootAfter;
    } steps[] = {
        {"a user fills its share", kUser, kPerUser, true, kPerUser, 3},
        {"the user's next sessions replace its own oldest", kUser, 100, true, kPerUser, 3},
        {"a peer without credentials has a share of its own", TesselSession::kUnknownOwner,
         kPerUser + 5, true, kPerUser, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SessionController::AddOutcome outcome = SessionController::AddOutcome::kInvalid;
        for (size_t i = 0; i < step.count; ++i) {
            _clock->advanceMilliseconds(1000);
            outcome = controller().admitSession(
                session(nextId++, _clock->nowSeconds(), step.owner));
        }
        EXPECT_EQ(outcome == SessionController::AddOutcome::kAdded, step.lastAdded);
        EXPECT_EQ(controller().sessionCountOf(step.owner), step.ownerAfter);
        EXPECT_EQ(controller().sessionCountOf(kRoot), step.rootAfter);
    }
    // The user's oldest went, its newest stayed.
    RefPtr<TesselSession> found;
    EXPECT_FALSE(controller().findSession(4, found));
    EXPECT_TRUE(controller().findSession(nextId - kPerUser - 6, found));

    // Many users fill the places open to them.
    int64_t owner = 2000;
    size_t ofOwner = 0;
    while (controller().admitSession(session(nextId++, _clock->nowSeconds(), owner)) ==
           SessionController::AddOutcome::kAdded) {
        if (++ofOwner == kPerUser) {
            ++owner;
            ofOwner = 0;
        }
    }
    const size_t open = SessionController::kMaxSessions - SessionController::kKeptForPrivileged;
    ASSERT_EQ(controller().sessionCount(), open + 3);  // root's three take places kept
    // A newcomer is refused; nobody's session goes; root signs in on a place kept for it.
    EXPECT_EQ(controller().admitSession(session(nextId++, _clock->nowSeconds(), 9999)),
              SessionController::AddOutcome::kFull);
    EXPECT_EQ(controller().admitSession(session(nextId++, _clock->nowSeconds(), kRoot)),
              SessionController::AddOutcome::kAdded);
    EXPECT_EQ(controller().sessionCountOf(kRoot), 4u);
    EXPECT_EQ(controller().sessionCount(), open + 4);
    // A user at its share still gets a new session in place of its own oldest.
    EXPECT_EQ(controller().admitSession(session(nextId++, _clock->nowSeconds(), kUser)),
              SessionController::AddOutcome::kAdded);
    EXPECT_EQ(controller().sessionCountOf(kUser), kPerUser);
    EXPECT_EQ(controller().sessionCountOf(kRoot), 4u);
    // Ids the draw hands out are free.
    EXPECT_FALSE(controller().findSession(controller().drawSessionId(), found));
    EXPECT_EQ(controller().sessionCount(), open + 4);
}

// Sixteen users each at their share fill as many places as the table has: root and the user the
// service runs as still sign in, and any other newcomer is refused.
TEST_F(SessionControllerTest, UsersFillingTheTableLeavePlacesForRootAndTheServicesUser) {
    constexpr size_t kPerUser = SessionController::kMaxSessionsPerUser;
    constexpr int64_t kUsers = SessionController::kMaxSessions / kPerUser;
    uint64_t nextId = 1;
    for (int64_t user = 3000; user < 3000 + kUsers; ++user) {
        for (size_t i = 0; i < kPerUser; ++i) {
            controller().admitSession(session(nextId++, _clock->nowSeconds(), user));
        }
    }
    EXPECT_EQ(controller().admitSession(session(nextId++, _clock->nowSeconds(), 9999)),
              SessionController::AddOutcome::kFull);
    for (const int64_t privileged : {int64_t{0}, static_cast<int64_t>(::geteuid())}) {
        EXPECT_EQ(controller().admitSession(session(nextId++, _clock->nowSeconds(), privileged)),
                  SessionController::AddOutcome::kAdded)
            << privileged;
    }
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
