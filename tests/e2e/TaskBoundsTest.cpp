// What one local user's requests cost everyone else, through the real service: a flood of task
// starts or update checks is turned away at a per-user rate, without a log line per request, the
// task folders of many simultaneous downloads never outlive their tasks, and the properties one
// user keeps in the product database are bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/HoldPoint.h"
#include "messaging/KXSerializable.h"
#include "messaging/client/TesselClient.h"
#include "testing/ExecedChild.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"
#include "tests/e2e/EndToEndFixture.h"

namespace fs = std::filesystem;

using ZT::test::EndToEnd;
using ZT::test::ServiceProcess;
using ZT::test::TestRoot;

namespace {
namespace task_bounds {

constexpr int kRoot = -1;  // the test's own user
constexpr int kNobody = 65534;
constexpr int kDaemon = 1;  // a system user of its own
constexpr const char* kAtlas = "com.tarnby.atlas";
// The service's bounds, as a user meets them.
constexpr int kStartsPerMinute = 30;
constexpr size_t kFoldersPerUser = 8;
constexpr const char* kTooManyStarts = "too many tasks started";
constexpr int kChecksPerMinute = 10;
constexpr int kPropertiesPerUser = 256;
constexpr int kAnalyticsSessionsPerMinute = 10;
constexpr int kAnalyticsEventsPerMinute = 120;

// The outcomes of a run of download requests.
struct Outcomes {
    int admitted = 0;
    int limited = 0;  // turned away by the start rate
    int other = 0;
};

// As the given user: signs the account in for its own machine user (unless it is "-"), then asks
// for `count` downloads of Atlas one after another, and writes "admitted limited other" to the
// result file.
TARNBY_EXECED_CHILD(StartDownloads) {
    const std::string& result = arguments.at(0);
    const int count = std::stoi(arguments.at(1));
    ZTL::TesselClient client;
    if (arguments.at(2) != "-" &&
        client.loginUserWithPasswordGrant(arguments.at(2), arguments.at(3), std::string()) != 0) {
        std::cerr << "sign-in failed: " << client.LastFailure().describe() << std::endl;
        return 1;
    }
    Outcomes outcomes;
    for (int i = 0; i < count; ++i) {
        int64_t taskId = 0;
        if (client.DownloadContent(&taskId, kAtlas, "1.0.0", "", 0) == 0 && taskId > 0) {
            ++outcomes.admitted;
        } else if (client.LastFailure().status == 503 &&
                   client.LastFailure().detail.find(kTooManyStarts) != std::string::npos) {
            ++outcomes.limited;
        } else {
            ++outcomes.other;
        }
    }
    std::ofstream(result) << outcomes.admitted << " " << outcomes.limited << " " << outcomes.other;
    return 0;
}

// As the given user, signed in unless "-": asks for `count` update checks one after another and
// writes "admitted refused" to the result file.
TARNBY_EXECED_CHILD(CheckForUpdates) {
    const std::string& result = arguments.at(0);
    const int count = std::stoi(arguments.at(1));
    ZTL::TesselClient client;
    if (arguments.at(2) != "-" &&
        client.loginUserWithPasswordGrant(arguments.at(2), arguments.at(3), std::string()) != 0) {
        std::cerr << "sign-in failed: " << client.LastFailure().describe() << std::endl;
        return 1;
    }
    int admitted = 0;
    for (int i = 0; i < count; ++i) {
        admitted += client.CheckForUpdates("flood-" + std::to_string(i)) == 0 ? 1 : 0;
    }
    std::ofstream(result) << admitted << " " << count - admitted;
    return 0;
}

// As the given user: stores `count` new properties (alternately system-wide and the user's own),
// then replaces the first one's value, removes it and stores one more; writes "stored refused
// other replaced again" to the result file (the last two 1 or 0).
TARNBY_EXECED_CHILD(StoreProperties) {
    const std::string& result = arguments.at(0);
    const int count = std::stoi(arguments.at(1));
    ZTL::TesselClient client;
    int stored = 0;
    int refused = 0;
    int other = 0;
    const std::string value(1024, 'v');
    for (int i = 0; i < count; ++i) {
        if (client.SetProperty("filler-" + std::to_string(i), value, i % 2 == 0) == 0) {
            ++stored;
        } else if (client.LastFailure().status == 503) {
            ++refused;
        } else {
            ++other;
        }
    }
    const bool replaced = client.SetProperty("filler-0", "changed", true) == 0;
    const bool again = client.RemoveProperty("filler-0", true) == 0 &&
                       client.SetProperty("filler-again", value, true) == 0;
    std::ofstream(result) << stored << " " << refused << " " << other << " " << replaced << " "
                          << again;
    return 0;
}

// As the given user, signed in: starts `count` analytics sessions, each for a host of its own,
// and writes how many were started to the result file.
TARNBY_EXECED_CHILD(StartAnalyticsSessions) {
    const std::string& result = arguments.at(0);
    const int count = std::stoi(arguments.at(1));
    ZTL::TesselClient client;
    if (client.loginUserWithPasswordGrant(arguments.at(2), arguments.at(3), std::string()) != 0) {
        std::cerr << "sign-in failed: " << client.LastFailure().describe() << std::endl;
        return 1;
    }
    int started = 0;
    for (int i = 0; i < count; ++i) {
        std::string sessionId;
        try {
            client.StartAnalyticsSession(
                KXSerializableObj().string("hostSignature", "host-" + std::to_string(i)),
                sessionId);
        } catch (const std::exception&) {
            sessionId.clear();
        }
        started += sessionId.empty() ? 0 : 1;
    }
    std::ofstream(result) << started;
    return 0;
}

// As the given user, signed in: starts one analytics session and sends `count` events for it.
// The client reads no status from these replies: the service's log tells the refusals.
TARNBY_EXECED_CHILD(StoreAnalyticsEvents) {
    const int count = std::stoi(arguments.at(0));
    ZTL::TesselClient client;
    if (client.loginUserWithPasswordGrant(arguments.at(1), arguments.at(2), std::string()) != 0) {
        std::cerr << "sign-in failed: " << client.LastFailure().describe() << std::endl;
        return 1;
    }
    std::string sessionId;
    client.StartAnalyticsSession(KXSerializableObj().string("hostSignature", "host"), sessionId);
    for (int i = 0; i < count; ++i) {
        client.StoreAnalyticsEvent(KXSerializableObj()
                                       .string("sessionId", sessionId)
                                       .string("eventName", "event-" + std::to_string(i)));
    }
    return 0;
}

size_t lineCount(const std::string& text) {
    size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// The service holds every download at its start while the hold file exists.
class TaskBounds : public EndToEnd {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "the requests are made as other users: they need root";
        _holds = TestRoot::makeFolder("holds");
        ASSERT_EQ(::setenv(ZT::HoldPoint::kFolderVariable, _holds.c_str(), 1), 0);
        holdDownloads(true);
        ASSERT_NO_FATAL_FAILURE(startSystem());
        ASSERT_NO_FATAL_FAILURE(signIn());
        openSocketsToOthers();
        // A folder every user may write their outcomes to.
        _results = TestRoot::makeFolder("results");
        ::chmod(_results.c_str(), 01777);
    }
    void TearDown() override {
        holdDownloads(false);
        EndToEnd::TearDown();
        ::unsetenv(ZT::HoldPoint::kFolderVariable);
    }

    void holdDownloads(bool hold) {
        const std::string file = _holds + "/download";
        if (hold) {
            writeFile(file, "");
        } else {
            ::unlink(file.c_str());
        }
    }

    // Runs StartDownloads as the user (signed in first unless root) and reads its outcomes.
    Outcomes startDownloads(int user, int count) {
        const std::string result = _results + "/" + std::to_string(++_runs);
        const std::vector<std::string> signIn =
            user == kRoot ? std::vector<std::string>{"-", "-"}
                          : std::vector<std::string>{kUserName, kPassword};
        EXPECT_EQ(
            ZT::test::RunExecedChild("StartDownloads",
                                     {result, std::to_string(count), signIn[0], signIn[1]}, user),
            0);
        Outcomes outcomes;
        std::istringstream(readFile(result)) >> outcomes.admitted >> outcomes.limited >>
            outcomes.other;
        return outcomes;
    }

    // Runs CheckForUpdates as the user; how many of `count` checks were admitted.
    int checkForUpdates(int user, int count) {
        const std::string result = _results + "/" + std::to_string(++_runs);
        const std::vector<std::string> signIn =
            user == kRoot ? std::vector<std::string>{"-", "-"}
                          : std::vector<std::string>{kUserName, kPassword};
        EXPECT_EQ(
            ZT::test::RunExecedChild("CheckForUpdates",
                                     {result, std::to_string(count), signIn[0], signIn[1]}, user),
            0);
        int admitted = -1;
        std::istringstream(readFile(result)) >> admitted;
        return admitted;
    }

    static std::string downloads() {
        return TestRoot::path() + "/var/opt/Veltro/Service/Downloads";
    }
    // The task folders under the downloads folder, with the names of what each holds.
    static std::vector<std::pair<std::string, std::vector<std::string>>> taskFolders() {
        std::vector<std::pair<std::string, std::vector<std::string>>> folders;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(downloads(), error)) {
            std::vector<std::string> names;
            for (const auto& inner : fs::directory_iterator(entry.path(), error)) {
                names.push_back(inner.path().filename().string());
            }
            folders.emplace_back(entry.path().filename().string(), names);
        }
        return folders;
    }
    // The round's tasks have ended: no folder empty or holding anything partial, and at least
    // that many hold their finished payload alone.
    static bool downloadsSettled(int tasks) {
        int finished = 0;
        for (const auto& folder : taskFolders()) {
            for (const std::string& name : folder.second) {
                if (name.find(".part-") != std::string::npos) {
                    return false;
                }
            }
            if (folder.second.empty()) {
                return false;
            }
            finished += folder.second.size() == 1 ? 1 : 0;
        }
        return finished >= tasks;
    }
    static std::string describe(
        const std::vector<std::pair<std::string, std::vector<std::string>>>& folders) {
        std::string text;
        for (const auto& folder : folders) {
            text += folder.first + " [";
            for (const std::string& name : folder.second) {
                text += " " + name;
            }
            text += " ]\n";
        }
        return text;
    }

    std::string _holds;
    std::string _results;
    int _runs = 0;
};

TEST_F(TaskBounds, AnotherUsersTaskFloodIsRateLimitedQuietlyAndRootStillStartsATask) {
    constexpr int kFlood = 200;
    const size_t linesBefore = lineCount(ServiceProcess::serviceLog());

    const Outcomes flood = startDownloads(kNobody, kFlood);
    // The rate admits at most a minute's starts (and what refilled while the flood ran); of
    // those, the user's folder bound lets only a few run at once.
    EXPECT_GE(flood.limited, kFlood - 2 * kStartsPerMinute)
        << flood.admitted << " admitted, " << flood.other << " otherwise refused";
    EXPECT_LE(flood.admitted, static_cast<int>(kFoldersPerUser));
    EXPECT_TRUE(eventually([] {
        return ServiceProcess::serviceLog().find(" by uid 65534 refused") != std::string::npos;
    })) << "the refusals are told";

    // Root's own start is not another user's to spend.
    const Outcomes roots = startDownloads(kRoot, 1);
    EXPECT_EQ(roots.admitted, 1) << roots.limited << " limited, " << roots.other << " other";

    // The turned-away requests left no trace each: the log grew by what the admitted starts
    // wrote, and one line about the refusals.
    constexpr size_t kLinesPerAdmittedStart = 4;
    const size_t grown = lineCount(ServiceProcess::serviceLog()) - linesBefore;
    EXPECT_LE(grown, 2 * kStartsPerMinute * kLinesPerAdmittedStart)
        << ServiceProcess::serviceLog().substr(0, 20000);
}

// Each update check fetches the releases, writes the product records and tells every listener:
// another user's flood of them is turned away at its own rate, and root's check still runs.
TEST_F(TaskBounds, AnotherUsersFloodOfUpdateChecksIsRateLimitedAndRootStillChecks) {
    constexpr int kFlood = 100;
    const int admitted = checkForUpdates(kNobody, kFlood);
    EXPECT_LE(admitted, 2 * kChecksPerMinute);
    EXPECT_GE(admitted, 1) << "the user's first checks run";
    EXPECT_TRUE(eventually([] {
        return ServiceProcess::serviceLog().find(" by uid 65534 refused") != std::string::npos;
    })) << "the refusals are told";
    EXPECT_EQ(checkForUpdates(kRoot, 1), 1);
}

// Each new property grows the product database that everyone's products live in: one user
// keeps a bounded number, may still change and replace its own, and root is not held by them.
TEST_F(TaskBounds, OneUserKeepsABoundedNumberOfPropertiesAndRootStillStoresOne) {
    constexpr int kTries = kPropertiesPerUser + 20;
    const std::string result = _results + "/properties";
    ASSERT_EQ(
        ZT::test::RunExecedChild("StoreProperties", {result, std::to_string(kTries)}, kNobody), 0);
    int stored = -1, refused = -1, other = -1, replaced = -1, again = -1;
    std::istringstream(readFile(result)) >> stored >> refused >> other >> replaced >> again;
    EXPECT_EQ(stored, kPropertiesPerUser);
    EXPECT_EQ(refused, kTries - kPropertiesPerUser) << other << " otherwise refused";
    EXPECT_EQ(replaced, 1) << "a property the user keeps is still theirs to change";
    EXPECT_EQ(again, 1) << "a removed property makes room for another";

    ZTL::TesselClient root;
    EXPECT_EQ(root.SetProperty("root-setting", "kept", true), 0) << root.LastFailure().describe();
}

// Each analytics session started is a row and an event in the analytics store (or, where the
// machine's facts cannot be read, a warning in the service's log): another user's flood of them
// is turned away at its own rate, and the refusals are told once.
TEST_F(TaskBounds, AnotherUsersFloodOfAnalyticsSessionsIsRateLimited) {
    constexpr int kFlood = 60;
    constexpr const char* kNotStarted = "Unable to start an analytics session";
    const auto notStartedLines = [&] {
        const std::string log = ServiceProcess::serviceLog();
        int lines = 0;
        for (size_t at = log.find(kNotStarted); at != std::string::npos;
             at = log.find(kNotStarted, at + 1)) {
            ++lines;
        }
        return lines;
    };
    const int linesBefore = notStartedLines();
    const std::string result = _results + "/sessions";
    ASSERT_EQ(
        ZT::test::RunExecedChild("StartAnalyticsSessions",
                                 {result, std::to_string(kFlood), kUserName, kPassword}, kNobody),
        0);
    int started = -1;
    std::istringstream(readFile(result)) >> started;
    EXPECT_TRUE(eventually([] {
        return ServiceProcess::serviceLog().find(
                   "1 analytics session start by uid 65534 refused") != std::string::npos;
    })) << "the refusals are told";
    EXPECT_LE(started + notStartedLines() - linesBefore, 2 * kAnalyticsSessionsPerMinute)
        << started << " started";
}

// Each event stored is a row in the analytics store: another user's flood of them is turned
// away at its own rate, and the refusals are told once.
TEST_F(TaskBounds, AnotherUsersFloodOfAnalyticsEventsIsRateLimited) {
    constexpr int kFlood = 3 * kAnalyticsEventsPerMinute;
    ASSERT_EQ(ZT::test::RunExecedChild("StoreAnalyticsEvents",
                                       {std::to_string(kFlood), kUserName, kPassword}, kNobody),
              0);
    EXPECT_TRUE(eventually([] {
        return ServiceProcess::serviceLog().find("1 analytics event by uid 65534 refused") !=
               std::string::npos;
    })) << "the events past the bound are refused and told";
}

// Many simultaneous downloads, round after round: no more folders than one round's tasks held
// at once, and none left empty. Each round's tasks overlap: they are held at the start of their
// download until the round's requests have all been answered.
TEST_F(TaskBounds, RoundsOfSimultaneousDownloadsLeaveNoMoreFoldersThanTheyHeld) {
    const struct Round {
        const char* who;
        int user;
        int requests;
        size_t folders;  // the most a round holds at once
    } rounds[] = {
        {"root", kRoot, 3, 3},
        {"root again", kRoot, 3, 3},
        {"another user", kNobody, 100, kFoldersPerUser},
        {"a third user", kDaemon, 100, kFoldersPerUser},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.who);
        holdDownloads(true);
        const Outcomes outcomes = startDownloads(round.user, round.requests);
        EXPECT_EQ(static_cast<size_t>(outcomes.admitted), round.folders)
            << outcomes.limited << " limited, " << outcomes.other << " otherwise refused";
        holdDownloads(false);
        ASSERT_TRUE(eventually([&] { return downloadsSettled(outcomes.admitted); }))
            << describe(taskFolders());
        const auto folders = taskFolders();
        EXPECT_LE(folders.size(), std::max(round.folders, kFoldersPerUser)) << describe(folders);
        for (const auto& folder : folders) {
            EXPECT_FALSE(folder.second.empty()) << folder.first << " outlived its task";
        }
    }
}

}  // namespace task_bounds
}  // namespace
