// What other local users can fill against root on the real service program: the event listeners
// and the signed sessions. The users run in processes of their own (as other users, so this
// needs root, as CI runs it); root's work must still be served.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "messaging/KXSerializable.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselAuthSession.h"
#include "messaging/TesselCommand.h"
#include "messaging/TesselConnection.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/KXAuthClientInfo.h"
#include "service/host/EventStreamResource.h"
#include "service/host/SessionController.h"
#include "testing/ExecedChild.h"
#include "testing/RecordingEventListener.h"
#include "testing/ServiceHarness.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"

using ZT::test::RecordingEventListener;
using ZT::test::ServiceProcess;
using ZT::test::TestRoot;
using namespace std::chrono_literals;

namespace other_users_flood_test {

// Users without an entry in the password file: setpriv switches to the numbers alone.
constexpr uid_t kFirstUser = 61000;
// Bounds for the users' processes, generous for a loaded machine and a sanitizer build (the
// session table takes about a thousand signed sessions to fill): how long one may run, how long
// one takes to register its listeners, and how long it then holds them at most.
constexpr int kChildAtMostMilliseconds = 240000;
constexpr auto kRegisteredWithin = 120s;
constexpr auto kHoldAtMost = 180s;
// Root's event behind the silent listeners: far below their reply time-outs one after the other
// (two minutes for two users' worth), generous for a loaded machine and a sanitizer build.
constexpr auto kRootsEventWithin = 20s;
// Users filling the session table: enough that their shares together are the whole table.
constexpr size_t kSessionUsers =
    ZT::SessionController::kMaxSessions / ZT::SessionController::kMaxSessionsPerUser;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Polls until the file exists or the time is up.
bool waitForFile(const std::string& path, std::chrono::steady_clock::duration within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// As another user: registers as many listeners as one user may hold, each answering the
// "connected" frame and then no event; marks `<folder>/ready` and holds them until
// `<folder>/release` shows.
TARNBY_EXECED_CHILD(HoldSilentListeners) {
    const std::string& socketPath = arguments.at(0);
    const std::string& folder = arguments.at(1);
    std::vector<std::unique_ptr<RecordingEventListener>> listeners;
    for (size_t i = 0; i < ZT::EventStreamResource::kMaxListenersPerUid; ++i) {
        auto listener = std::make_unique<RecordingEventListener>(
            "silent-" + std::to_string(::getuid()) + "-" + std::to_string(i));
        if (!listener->start() || listener->registerWith(socketPath) != 0) {
            return 2;
        }
        listener->setAnswer(RecordingEventListener::Answer::kNever);
        listeners.push_back(std::move(listener));
    }
    std::ofstream(folder + "/ready") << listeners.size();
    return waitForFile(folder + "/release", kHoldAtMost) ? 0 : 3;
}

// As another user: asks for one user's share of signed sessions; exits with how many it got.
TARNBY_EXECED_CHILD(TakeSessions) {
    int granted = 0;
    for (size_t i = 0; i < ZT::SessionController::kMaxSessionsPerUser; ++i) {
        try {
            CreateTesselAuthSession(KXAuthClientInfo("flood", "1.0"));
            ++granted;
        } catch (const std::exception&) {
            // the table is full for this user: the next ones are refused too
        }
    }
    return granted;
}

// The real service program, its socket open to other users.
class OtherUsersFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the users are switched to: this needs root (as CI runs)";
        _service = std::make_unique<ServiceProcess>(TARNBY_SERVICE_PROGRAM,
                                                    std::vector<std::string>{"--noservice"});
        ASSERT_TRUE(_service->start());
        _socketPath = ZT::ServiceSocketPath();
        ASSERT_TRUE(_service->waitForSocket(_socketPath)) << _service->output();
        ::chmod(TestRoot::path().c_str(), 0755);
        ::chmod(_socketPath.substr(0, _socketPath.rfind('/')).c_str(), 0755);
    }
    // A folder that only the user may write, for its marks.
    static std::string userFolder(uid_t user) {
        const std::string folder = TestRoot::path() + "/user-" + std::to_string(user);
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        EXPECT_EQ(::chown(folder.c_str(), user, user), 0);
        return folder;
    }

    std::unique_ptr<ServiceProcess> _service;
    std::string _socketPath;
};

// Two users each hold their cap of listeners that take the "connected" frame and never answer an
// event; root's listener, registered after theirs, still has root's event at once.
TEST_F(OtherUsersFlood, SilentListenersOfTwoUsersDoNotHoldUpRootsEvent) {
    // The listeners' sockets go where every user may make one, as "/tmp" is.
    std::string sockets;
    ASSERT_TRUE(ZT::PlatformLocations::getSocketDir(sockets));
    ASSERT_EQ(::chmod(sockets.c_str(), 01777), 0);

    const uid_t users[] = {kFirstUser, kFirstUser + 1};
    std::vector<std::string> folders;
    std::vector<std::future<int>> holders;
    for (const uid_t user : users) {
        folders.push_back(userFolder(user));
        holders.push_back(std::async(std::launch::async, [this, user, folder = folders.back()] {
            return ZT::test::RunExecedChild("HoldSilentListeners", {_socketPath, folder},
                                            static_cast<int>(user), kChildAtMostMilliseconds);
        }));
    }
    const auto release = [&] {
        for (const std::string& folder : folders) {
            std::ofstream(folder + "/release") << 1;
        }
    };
    for (size_t i = 0; i < folders.size(); ++i) {
        const bool ready = waitForFile(folders[i] + "/ready", kRegisteredWithin);
        if (!ready) {
            release();
        }
        ASSERT_TRUE(ready) << "user " << users[i] << " could not register its listeners";
    }

    RecordingEventListener roots("roots");
    ASSERT_TRUE(roots.start());
    ASSERT_EQ(roots.registerWith(_socketPath), 0);
    ASSERT_TRUE(roots.waitForEvents(1));  // "connected"
    const ZT::test::ServiceReply sent =
        ZT::test::SendServiceRequest(_socketPath, "/tessel/v1/eventstream/helper_progress",
                                     ZT::eServerRequestPost, "{\"percent\":42}");
    EXPECT_EQ(sent.status, 0) << sent.body;
    const bool arrived = roots.waitForEvents(2, kRootsEventWithin);
    release();
    EXPECT_TRUE(arrived) << "root's event did not come within the bound";
    if (arrived) {
        EXPECT_EQ(roots.events()[1].contentJson, "{\"percent\":42}");
    }
    for (auto& holder : holders) {
        EXPECT_EQ(holder.get(), 0);
    }
    EXPECT_TRUE(_service->isRunning());
}

// As many users as it takes to fill the session table each ask for their share at once; root
// still signs in, and its session serves its encrypted requests.
TEST_F(OtherUsersFlood, UsersFillingTheSessionTableLeaveRootAPlace) {
    std::vector<std::future<int>> takers;
    for (size_t i = 0; i < kSessionUsers; ++i) {
        const int user = static_cast<int>(kFirstUser + i);
        takers.push_back(std::async(std::launch::async, [user] {
            return ZT::test::RunExecedChild("TakeSessions", {}, user, kChildAtMostMilliseconds);
        }));
    }
    size_t granted = 0;
    for (auto& taker : takers) {
        const int status = taker.get();
        ASSERT_GE(status, 0) << "a user's process failed";
        granted += static_cast<size_t>(status);
    }
    // The users together were given all the table gives to ordinary users.
    EXPECT_GE(granted,
              ZT::SessionController::kMaxSessions - ZT::SessionController::kMaxSessionsPerUser);

    std::unique_ptr<TesselAuthSession> roots;
    try {
        roots = std::make_unique<TesselAuthSession>(
            CreateTesselAuthSession(KXAuthClientInfo("qv1", "1.0")));
    } catch (const std::exception& error) {
        FAIL() << "root could not sign in: " << error.what();
    }
    TesselConnection connection(_socketPath);
    connection.connect();
    const std::string info = connection
                                 .send(TesselCommand("/qvo/v1/service"), KXSerializableObj(),
                                       kx_action_get, roots.get(), true)
                                 ->getText();
    EXPECT_NE(info.find("appVersion"), std::string::npos) << info;
}

}  // namespace other_users_flood_test
