/*
 * Tests the uninstall, repair and reset commands from DeploymentManager through
 * MacDeploymentRunner down to a fake helper that records the lines it receives. A fake authority
 * stands for the system's permission prompts and counts them. A command first needs the user's
 * grant, then a job sends its line to the helper, and the helper's reply decides what the page and
 * the user are told. Failures before the job starts are therefore visible as soon as the call
 * returns, while those after it have to be waited for.
 */
#include "app/services/MacDeploymentRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/services/DeploymentManager.h"
#include "app/services/tests/PageEvents.h"
#include "foundation/JobManager.h"
#include "foundation/SystemLog.h"
#include "testing/Eventually.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/FakePrivilegedAuthority.h"
#include "testing/FakeStagehand.h"

using namespace ZT;
using ZT::test::PageEvent;

namespace {

std::string reasonOf(const PageEvent& event) {
    // The reason lies four levels deep, under error, context and reason in the event's content. A
    // missing key throws from at(), so an event of another shape fails the test.
    return event.content.at("error")
        .get<picojson::object>()
        .at("context")
        .get<picojson::object>()
        .at("reason")
        .get<std::string>();
}

class MacDeploymentRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink is a process-wide setting and captures this fixture, so TearDown has to remove
        // it before the fixture goes away.
        SystemLog::SetSink([this](const std::string& line) { systemLog.push_back(line); });
        authority = std::make_shared<test::FakePrivilegedAuthority>();
        makeManager(MacDeploymentRunner::kHelperLabel);
    }
    void TearDown() override {
        JobManager::destroyInstance();  // no job outlives the runner
        manager.reset();
        SystemLog::SetSink(nullptr);
    }

    void makeManager(const std::string& serviceName) {
        // The manager owns the runner. The raw pointer kept here is valid only as long as that
        // manager is, and a second call replaces both.
        runner = new MacDeploymentRunner(authority, serviceName);
        manager.reset(new DeploymentManager(std::unique_ptr<DMPlatformImplementation>(runner)));
    }
    int64_t uninstall(const std::string& identifier = "net.veltro.example",
                      const std::string& version = "1.2.0") {
        return manager->uninstallContent(identifier, version, DMUninstallOptions());
    }
    std::vector<PageEvent> events() { return test::PageEvents(host.page()); }
    std::vector<std::string> names() { return host.page().names(); }
    // Events are posted from a job, so tests wait for a count. Later events do not make the wait
    // fail, and tests that need an exact list compare it themselves.
    bool eventuallyPosted(size_t count) {
        return test::Eventually([&] { return host.page().events().size() >= count; });
    }

    test::FakeAppServicesHost host;
    std::shared_ptr<test::FakePrivilegedAuthority> authority;
    MacDeploymentRunner* runner = nullptr;
    std::unique_ptr<DeploymentManager> manager;
    std::vector<std::string> systemLog;
};

}  // namespace

TEST_F(MacDeploymentRunnerTest, SendsTheUninstallLineAndMovesToStageOne) {
    test::FakeStagehand stagehand;
    // A new manager gives its first uninstall the id -101, and the line sent to the helper carries
    // the same number as its taskId.
    EXPECT_EQ(uninstall(), -101);
    ASSERT_TRUE(stagehand.waitForLines(1));
    EXPECT_EQ(stagehand.lines()[0],
              "command=uninstall identifier=net.veltro.example version=1.2.0 taskId=-101 ");
    ASSERT_TRUE(eventuallyPosted(1));
    EXPECT_EQ(events()[0].task().at("currentStage").get<std::string>(), "uninstall.uninstalling");
    EXPECT_EQ(authority->lastLabel(), "net.veltro.stagehand");
    EXPECT_EQ(manager->runningUninstalls(), 1u);  // the helper's reports end it
}

TEST_F(MacDeploymentRunnerTest, ARefusedGrantEndsTheUninstallAndSendsNothing) {
    test::FakeStagehand stagehand;
    authority->refuse();
    try {
        uninstall();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't start XPC helper");
    }
    // Both events are posted before the exception reaches the caller, so they are read without
    // waiting.
    EXPECT_EQ(names(), (std::vector<std::string>{"tessel.activity.error",
                                                 "tessel.activity.completed"}));
    EXPECT_EQ(reasonOf(events()[0]), "permissions needed");
    EXPECT_EQ(manager->runningUninstalls(), 0u);
    EXPECT_EQ(systemLog.at(0), "Failed to create AuthorizationRef. Error code: -60005");

    // Repair and reset do not throw when the grant is refused. They send nothing, and the repair
    // shows no restart dialog.
    manager->repairService();
    manager->resetDatabase();
    // Granted now: the next command is the first the helper ever gets.
    authority->grant();
    manager->resetDatabase();
    ASSERT_TRUE(stagehand.waitForLines(1));
    EXPECT_EQ(stagehand.lines(),
              std::vector<std::string>{"command=runqv1 qv1params='service repair --force'"});
    // One prompt for each attempt: the uninstall, the repair and the reset that were refused, then
    // the reset that was granted. A refusal is not remembered.
    EXPECT_EQ(authority->prompts(), 4);
    EXPECT_EQ(host.restartDialogs(), 0);
}

TEST_F(MacDeploymentRunnerTest, AKeptGrantAsksNothingAndAFailingOneAsksOnceMore) {
    test::FakeStagehand stagehand;
    EXPECT_TRUE(runner->blessHelper());
    EXPECT_TRUE(runner->blessHelper());
    EXPECT_EQ(authority->prompts(), 1);
    // The kept grant fails once, so the runner asks for a new one and tries again. That makes two
    // prompts, and four blessings: one for each of the first two calls and two for this one.
    authority->failNextBlessing();
    EXPECT_TRUE(runner->blessHelper());
    EXPECT_EQ(authority->prompts(), 2);
    EXPECT_EQ(authority->blessings(), 4);
    EXPECT_TRUE(host.presentedErrors().empty());

    // A fresh grant that fails is shown to the user.
    runner = nullptr;
    TearDown();
    SetUp();
    authority->failNextBlessing();
    EXPECT_FALSE(runner->blessHelper());
    EXPECT_EQ(authority->prompts(), 1);
    EXPECT_EQ(host.presentedErrors(),
              std::vector<std::string>{"The helper could not be installed."});
    EXPECT_EQ(systemLog.back(), "Failed to bless : The helper could not be installed.");
}

// Resetting the database is an administrator's: the helper's refusal for this user brings the
// administrator's prompt for that one act, then the same line once more; without the grant
// nothing more is sent and the user is told.
TEST_F(MacDeploymentRunnerTest, ARefusedAdministratorsActIsAskedForOnceAndSentAgain) {
    test::FakeStagehand stagehand;
    stagehand.setReply(403);
    // The reply changes to 0 once the first line has come in, so that line is refused with 403 and
    // its repetition is accepted.
    stagehand.onCommand([&stagehand](const std::string&) { stagehand.setReply(0); });
    manager->resetDatabase();
    ASSERT_TRUE(stagehand.waitForLines(2));
    const std::string reset = "command=runqv1 qv1params='service repair --force'";
    EXPECT_EQ(stagehand.lines(), (std::vector<std::string>{reset, reset}));
    EXPECT_EQ(authority->grantedActs(), std::vector<std::string>{"reset-database"});
    EXPECT_TRUE(host.presentedErrors().empty());

    authority->refuseActs();
    // Without the hook the reply stays at 403. The user refuses the act this time, so only one
    // line joins the two from before, which makes three.
    stagehand.onCommand(nullptr);
    stagehand.setReply(403);
    manager->resetDatabase();
    ASSERT_TRUE(test::Eventually([&] { return !host.presentedErrors().empty(); }));
    EXPECT_EQ(stagehand.lines().size(), 3u);
    EXPECT_EQ(host.presentedErrors()[0].rfind(MacDeploymentRunner::kResetRefused, 0), 0u)
        << host.presentedErrors()[0];
}

TEST_F(MacDeploymentRunnerTest, AnyRepairReplyShowsTheRestartDialog) {
    test::FakeStagehand stagehand;
    // Even a reply of 400 leads to the dialog. What counts for a repair is that the helper
    // answered, not what it said.
    stagehand.setReply(400);
    manager->repairService();
    ASSERT_TRUE(test::Eventually([&] { return host.restartDialogs() == 1; }));
    EXPECT_EQ(stagehand.lines(), std::vector<std::string>{"repair=com.tarnby.service"});
}

TEST_F(MacDeploymentRunnerTest, ValuesThatWouldAddWordsOrKeysAreRefusedBeforeAnything) {
    test::FakeStagehand stagehand;
    // A command is one line of key=value words, so blanks, quotes, equals signs and control
    // characters could change its meaning: "1 taskId=5" would add a second taskId. The literal
    // "a\x01" "b" is split because b is a hex digit and would otherwise become part of the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "1.0"},  {"", "1.0"},         {"a\tb", "1.0"}, {"a\"b", "1.0"},
        {"a'b", "1.0"},  {"a=b", "1.0"},      {"a\x01" "b", "1.0"},
        {"net.a", ""},   {"net.a", "1 taskId=5"}, {"net.a", "1\n"},
    };
    for (const auto& entry : cases) {
        EXPECT_THROW(uninstall(entry.first, entry.second), std::invalid_argument)
            << entry.first << " " << entry.second;
    }
    EXPECT_EQ(authority->prompts(), 0);
    EXPECT_EQ(manager->runningUninstalls(), 0u);
    EXPECT_TRUE(host.page().events().empty());
    // A valid command is sent last. As its line is the only one the helper has, none of the
    // refused values got through before it.
    manager->resetDatabase();
    ASSERT_TRUE(stagehand.waitForLines(1));
    EXPECT_EQ(stagehand.lines().size(), 1u);
}

TEST_F(MacDeploymentRunnerTest, UninstallsTheHelperCannotTakeLeaveTheTable) {
    const struct {
        const char* what;
        std::function<void(test::FakeStagehand&)> setUp;
        const char* serviceName;
        const char* reason;
    } cases[] = {
        {"turned down", [](test::FakeStagehand& helper) { helper.setReply(400); },
         MacDeploymentRunner::kHelperLabel, "helper refused the command (400)"},
        {"nobody listens", nullptr, "net.veltro.nobody", "Can't start XPC helper"},
        {"no such helper", nullptr, "../not a name", "Can't start XPC helper"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        // Each case gets a new manager and authority, but the fake host belongs to the fixture and
        // keeps its events. That is why the checks below count from the number posted before.
        TearDown();
        SetUp();
        makeManager(entry.serviceName);
        test::FakeStagehand stagehand;
        if (entry.setUp) {
            entry.setUp(stagehand);
        }
        const size_t before = host.page().events().size();
        // These failures come up in the job, so uninstall returns its id as usual. The page first
        // sees the uninstalling stage and then the error for the same task, two events in all.
        const int64_t taskId = uninstall();
        ASSERT_TRUE(eventuallyPosted(before + 2));
        const std::vector<PageEvent> posted = events();
        EXPECT_EQ(posted[before].task().at("currentStage").get<std::string>(),
                  "uninstall.uninstalling");
        EXPECT_EQ(posted[before + 1].name, "tessel.activity.error");
        EXPECT_EQ(reasonOf(posted[before + 1]), entry.reason);
        EXPECT_EQ(posted[before + 1].taskNumber("taskId"), taskId);
        EXPECT_EQ(manager->runningUninstalls(), 0u);
    }
}

TEST_F(MacDeploymentRunnerTest, AHeldReplyKeepsTheUninstallForItsReports) {
    test::FakeStagehand stagehand;
    // The helper takes the line but keeps back its reply, so the job is still waiting when the
    // line is checked.
    stagehand.setAnswer(test::FakeStagehand::Answer::kHeld);
    uninstall();
    ASSERT_TRUE(stagehand.waitForLines(1));
    stagehand.releaseHeld();
    ASSERT_TRUE(eventuallyPosted(1));
    // With the jobs gone, no further event can arrive between the two checks. TearDown makes the
    // same call a second time.
    JobManager::destroyInstance();  // the job has had its reply
    EXPECT_EQ(names(), std::vector<std::string>{"tessel.activity.progress"});
    EXPECT_EQ(manager->runningUninstalls(), 1u);
}
