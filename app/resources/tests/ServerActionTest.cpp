/*
 * Runs server actions as jobs and compares the notifications they post with the exact list
 * expected. A fixture submits each job to the default pool and waits for it, and only then is the
 * recording notifier read. ScriptedAction serves as a plain action with a chosen result, while
 * InstallSuiteAction is tested for its own progress, completion and failure messages. Some tests
 * call an action's methods directly, without a job run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/resources/InstallSuiteAction.h"
#include "app/resources/ServerAction.h"
#include "foundation/JobManager.h"
#include "testing/CompactJson.h"
#include "testing/RecordingAppNotifier.h"

using ZT::eJobResult;
using ZT::test::RecordingAppNotifier;
using Events = std::vector<RecordingAppNotifier::Event>;

namespace {

constexpr int kWaitMilliseconds = 10000;

// The posted events with their content on one line.
Events compact(const Events& events) {
    Events result;
    for (const auto& event : events) {
        result.emplace_back(event.first, ZT::test::CompactJson(event.second));
    }
    return result;
}

// A server action whose body a test chooses.
class ScriptedAction : public ZT::ServerAction {
  public:
    ScriptedAction(const RefPtr<ZT::TarnbyAppNotifier>& notifier, const std::string& name,
                   std::function<eJobResult()> body)
        : ServerAction(notifier, name), _body(std::move(body)) {}
    eJobResult executeJob() override { return _body(); }

  private:
    std::function<eJobResult()> _body;
};

class ServerActionTest : public ::testing::Test {
  protected:
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    // Runs the job on a worker of the default pool, as the application would, and waits.
    void run(const RefPtr<ZT::Job>& job, bool abortFirst = false) {
        // Aborting before submission is what makes the outcome certain; once the job is queued a
        // worker could finish it first.
        if (abortFirst) {
            job->abort();
        }
        ZT::JobSync sync;
        ASSERT_TRUE(sync.submitJob(job, ZT::JobManager::kDefaultPool, 0));
        // Must succeed before the events are read, otherwise the job might still be posting them.
        ASSERT_TRUE(sync.waitForJobs(false, kWaitMilliseconds));
    }

    RefPtr<RecordingAppNotifier> notifier{new RecordingAppNotifier()};
};

// A thrown exception counts as a failure, and an abort requested beforehand wins over a body that
// would return success. Each run posts exactly one event, whose content holds just the action's
// name.
TEST_F(ServerActionTest, PlainActionsPostTheirOutcomeUnderTheirName) {
    struct Case {
        const char* label;
        std::function<eJobResult()> body;
        bool abortFirst;
        const char* notification;
    } const cases[] = {
        {"success", [] { return ZT::eJobSuccess; }, false, "ActionComplete"},
        {"failure", [] { return ZT::eJobFailed; }, false, "ActionFailed"},
        {"exception", []() -> eJobResult { throw std::runtime_error("broken"); }, false,
         "ActionFailed"},
        {"aborted result", [] { return ZT::eJobAborted; }, false, "ActionAborted"},
        {"aborted before it ran", [] { return ZT::eJobSuccess; }, true, "ActionAborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One recorder per case, as events add up in a recorder.
        RefPtr<RecordingAppNotifier> recorder(new RecordingAppNotifier());
        RefPtr<ZT::Job> job(new ScriptedAction(recorder, std::string("act.") + c.label, c.body));
        EXPECT_EQ(std::string(job->getJobIdentifier()), std::string("act.") + c.label);
        run(job, c.abortFirst);
        EXPECT_EQ(compact(recorder->events()),
                  Events({{c.notification, std::string(R"({"name":"act.)") + c.label + "\"}"}}));
    }
}

// The progress runs 0, 50, 100 and the separate completion event comes after the 100, so order and
// count are both fixed here.
TEST_F(ServerActionTest, InstallSuiteReportsThreeStagesThenCompletion) {
    RefPtr<ZT::Job> job(new ZT::InstallSuiteAction(notifier, "suite.id", "My Suite"));
    EXPECT_STREQ(job->getJobIdentifier(), "InstallSuite");
    run(job);
    EXPECT_EQ(
        compact(notifier->events()),
        Events({{"SuiteInstallationProgress",
                 R"({"identifier":"suite.id","name":"My Suite","progress":0,)"
                 R"("message":"Starting install of suite."})"},
                {"SuiteInstallationProgress",
                 R"({"identifier":"suite.id","name":"My Suite","progress":50,)"
                 R"("message":"Installing suite..."})"},
                {"SuiteInstallationProgress",
                 R"({"identifier":"suite.id","name":"My Suite","progress":100,)"
                 R"("message":"Finished install of suite."})"},
                {"SuiteInstallationComplete", R"({"identifier":"suite.id","name":"My Suite"})"}}));
}

// An abort is reported through the general ActionAborted under the job identifier InstallSuite,
// without the suite's identifier or name; a failure has a notification of the suite's own.
TEST_F(ServerActionTest, InstallSuiteAbortedOrFailedPostsItsOwnNotifications) {
    RefPtr<ZT::Job> aborted(new ZT::InstallSuiteAction(notifier, "suite.id", "My Suite"));
    run(aborted, true);
    EXPECT_EQ(compact(notifier->events()),
              Events({{"ActionAborted", R"({"name":"InstallSuite"})"}}));

    RefPtr<RecordingAppNotifier> recorder(new RecordingAppNotifier());
    ZT::InstallSuiteAction failing(recorder, "suite.two", "Two");
    // Called directly on the action, without a job, to reach the failure notification alone.
    failing.onFailed();
    EXPECT_EQ(compact(recorder->events()),
              Events({{"SuiteInstallationFailed", R"({"identifier":"suite.two","name":"Two"})"}}));
}

TEST_F(ServerActionTest, FractionalProgressIsANumber) {
    ZT::InstallSuiteAction action(notifier, "s", "S");
    // 12.5 is exact as a float, so the text has no rounding digits.
    action.reportProgress(12.5f, "part");
    EXPECT_EQ(compact(notifier->events()),
              Events({{"SuiteInstallationProgress",
                       R"({"identifier":"s","name":"S","progress":12.5,"message":"part"})"}}));
}

TEST_F(ServerActionTest, ActionWithoutNotifierPostsNothing) {
    // A null notifier must neither crash the job nor change its result.
    RefPtr<ZT::Job> job(new ZT::InstallSuiteAction(RefPtr<ZT::TarnbyAppNotifier>(), "s", "S"));
    run(job);
    EXPECT_EQ(job->getCompletionResult(), ZT::eJobSuccess);
}

}  // namespace
