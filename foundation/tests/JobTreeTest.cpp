/*
 * Runs small trees of jobs through the shared JobManager and checks which bodies run, in what
 * order and with what result. Jobs are linked and configured first, then the root is submitted,
 * and the test waits for the job at the bottom, whose finalization implies that those above it are
 * through. RecordingJob counts its hooks in atomics, so the checks after the wait need no lock.
 * The fixture destroys the manager after each of its tests; the tests written without the fixture
 * submit nothing in this process.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/JobManager.h"
#include "foundation/tests/JobTestSupport.h"

namespace {

using ZT::eJobResult;
using ZT::test::RecordingJob;

// The manager is a process-wide singleton, so it is torn down between tests to keep jobs and
// threads of one test out of the next. The next getInstance() call has to yield a usable manager
// again.
class JobTree : public ::testing::Test {
  protected:
    // GoogleTest calls this after the test body has returned, when the body's locals are already
    // gone. Job bodies that capture locals by reference must be finished by then, which is one
    // reason to wait for the last job in a test.
    void TearDown() override { ZT::JobManager::getInstance().shutDownAndDestroy(); }
    ZT::JobManager& manager() { return ZT::JobManager::getInstance(); }
};

// What a parent's outcome does to its child and grandchild under its continue conditions.
struct TreeCase {
    const char* name;
    // kSucceed and kAbortBeforeSubmit share the default branch of the body's switch. For the
    // latter the body is expected not to run at all.
    enum Body { kSucceed, kFail, kReportAbort, kThrow, kAbortBeforeSubmit } parentBody;
    bool continueOnAbort;
    bool continueOnFail;
    eJobResult parentResult;
    bool childRuns;  // otherwise it passes through aborted, and so does the grandchild
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in failure
// messages. It must stay in the namespace of TreeCase, or the output falls back to a raw byte
// dump.
void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.name;
}

// JobTree already derives from ::testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class JobTreeOutcome : public JobTree, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(JobTreeOutcome, ParentOutcomeDecidesTheDescendants) {
    const TreeCase& c = GetParam();
    RefPtr<RecordingJob> parent(new RecordingJob([&c]() -> eJobResult {
        switch (c.parentBody) {
            case TreeCase::kFail:
                return ZT::eJobFailed;
            case TreeCase::kReportAbort:
                return ZT::eJobAborted;
            case TreeCase::kThrow:
                throw std::runtime_error("broken");
            default:
                return ZT::eJobSuccess;
        }
    }));
    RefPtr<RecordingJob> child(new RecordingJob());
    RefPtr<RecordingJob> grandchild(new RecordingJob());
    // Only the parent gets the case's conditions. The child keeps its defaults, which cancel on
    // abort and on failure, so a child that passes through aborted takes the grandchild with it.
    parent->setDescedantContinueConditions(c.continueOnAbort, c.continueOnFail);
    parent->addDescendant(child, 0);
    child->addDescendant(grandchild, 0);
    // The tree is still submitted after this abort and submitJob must accept it, because the
    // descendants are finalized by passing through the manager.
    if (c.parentBody == TreeCase::kAbortBeforeSubmit) {
        parent->abort();
    }

    ASSERT_TRUE(manager().submitJob(parent, 0));
    // The grandchild comes last in the chain, so this one wait covers the parent and the child
    // too. Waiting on the parent instead would let the checks below race with its descendants.
    ASSERT_TRUE(grandchild->waitFinalized());

    EXPECT_EQ(parent->bodyRuns, c.parentBody == TreeCase::kAbortBeforeSubmit ? 0 : 1);
    EXPECT_EQ(parent->finalizedResult, c.parentResult);
    EXPECT_EQ(parent->getCompletionResult(), c.parentResult);
    EXPECT_EQ(parent->completes + parent->aborts + parent->fails, 1);  // exactly one hook
    EXPECT_EQ(parent->fails, c.parentResult == ZT::eJobFailed ? 1 : 0);
    EXPECT_EQ(parent->aborts, c.parentResult == ZT::eJobAborted ? 1 : 0);

    // A cancelled descendant is still finalized exactly once, with its abort hook called and its
    // body skipped. For ThrowFails the exception turns the parent into eJobFailed, continueOnFail
    // is false, and both descendants end with bodyRuns 0 and aborts 1. For AbortContinues both run
    // and succeed although the parent was aborted.
    for (RecordingJob* descendant : {child.get(), grandchild.get()}) {
        EXPECT_EQ(descendant->bodyRuns, c.childRuns ? 1 : 0);
        EXPECT_EQ(descendant->finalizedResult, c.childRuns ? ZT::eJobSuccess : ZT::eJobAborted);
        EXPECT_EQ(descendant->aborts, c.childRuns ? 0 : 1);
        EXPECT_EQ(descendant->finalizations, 1);
    }
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation. The two flags are independent: continueOnAbort set to true does not help the
// descendants of a failed parent.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobTreeOutcome,
    ::testing::Values(
        TreeCase{"Success", TreeCase::kSucceed, false, false, ZT::eJobSuccess, true},
        TreeCase{"FailCancels", TreeCase::kFail, false, false, ZT::eJobFailed, false},
        TreeCase{"FailContinues", TreeCase::kFail, false, true, ZT::eJobFailed, true},
        TreeCase{"FailIgnoresAbortCondition", TreeCase::kFail, true, false, ZT::eJobFailed, false},
        TreeCase{"AbortCancels", TreeCase::kReportAbort, false, false, ZT::eJobAborted, false},
        TreeCase{"AbortContinues", TreeCase::kReportAbort, true, false, ZT::eJobAborted, true},
        TreeCase{"ThrowFails", TreeCase::kThrow, false, false, ZT::eJobFailed, false},
        TreeCase{"AbortedBeforeSubmit", TreeCase::kAbortBeforeSubmit, false, false, ZT::eJobAborted,
                 false}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

TEST(JobContinueConditions, NamedConditionsSetTheirOwnFlag) {
    using Conditions = ZT::JobBase::ContinueConditions;
    // The chained row shows that a second call adds its flag to the first one instead of replacing
    // it.
    const struct {
        Conditions conditions;
        bool onAbort;
        bool onFail;
    } cases[] = {{Conditions(), false, false},
                 {Conditions().afterAbort(), true, false},
                 {Conditions().afterFailure(), false, true},
                 {Conditions().afterAbort().afterFailure(), true, true}};
    for (const auto& c : cases) {
        RefPtr<RecordingJob> job(new RecordingJob());
        job->setDescedantContinueConditions(c.conditions);
        EXPECT_EQ(job->getDescendantsContinueOnAbort(), c.onAbort);
        EXPECT_EQ(job->getDescendantsContinueOnFail(), c.onFail);
    }
}

TEST_F(JobTree, SharedDescendantRunsOnceAfterBothParents) {
    std::atomic<int> parentsDone{0};
    // Starts at -1 so that a body that never ran can be told from one that ran before either
    // parent was done.
    std::atomic<int> parentsDoneWhenChildRan{-1};
    auto parentBody = [&parentsDone]() {
        // The delay keeps the parents busy long enough that a child released too early would most
        // likely record 0 or 1 instead of 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        parentsDone++;
        return ZT::eJobSuccess;
    };
    RefPtr<RecordingJob> first(new RecordingJob(parentBody));
    RefPtr<RecordingJob> second(new RecordingJob(parentBody));
    RefPtr<RecordingJob> shared(new RecordingJob([&]() {
        parentsDoneWhenChildRan = parentsDone.load();
        return ZT::eJobSuccess;
    }));
    first->addDescendant(shared, 0);
    second->addDescendant(shared, 0);
    // Linking alone raises the count, one for each addDescendant call, before anything is
    // submitted.
    EXPECT_EQ(shared->getPendingParents(), 2);

    ASSERT_TRUE(manager().submitJob(first, 0));
    ASSERT_TRUE(manager().submitJob(second, 0));
    ASSERT_TRUE(shared->waitFinalized());
    EXPECT_EQ(shared->bodyRuns, 1);
    EXPECT_EQ(parentsDoneWhenChildRan, 2);
}

// The tree is root with children a and b, and b with children b1 and b2. Its leaves are a, b1 and
// b2, hence three pending parents; root and b already have descendants and are not counted.
TEST_F(JobTree, FinalDescendantGoesBelowEveryLeafAndRunsLast) {
    RefPtr<RecordingJob> root(new RecordingJob());
    RefPtr<RecordingJob> a(new RecordingJob());
    RefPtr<RecordingJob> b(new RecordingJob());
    RefPtr<RecordingJob> b1(new RecordingJob());
    RefPtr<RecordingJob> b2(new RecordingJob());
    root->addDescendant(a, 0);
    root->addDescendant(b, 0);
    b->addDescendant(b1, 0);
    b->addDescendant(b2, 0);
    std::atomic<int> leavesDone{0};
    // Reads the leaves' counters from inside the final body, so the sum 1 + 1 + 1 = 3 proves that
    // they ran before it and not merely before the test's checks.
    RefPtr<RecordingJob> final(new RecordingJob([&] {
        leavesDone = a->bodyRuns + b1->bodyRuns + b2->bodyRuns;
        return ZT::eJobSuccess;
    }));
    root->addFinalDescendant(final, 0);
    EXPECT_EQ(final->getPendingParents(), 3);  // one per leaf
    // Now the final job is the only leaf, and a job is never added below itself.
    root->addFinalDescendant(final, 0);
    EXPECT_EQ(final->getPendingParents(), 3);

    ASSERT_TRUE(manager().submitJob(root, 0));
    ASSERT_TRUE(final->waitFinalized());
    EXPECT_EQ(final->bodyRuns, 1);
    EXPECT_EQ(leavesDone, 3);
}

TEST_F(JobTree, CommonAbortFlagSetByOneJobStopsTheOthers) {
    RefPtr<ZT::SharedState<bool>> flag(new ZT::SharedState<bool>(false));
    // The flag is captured by value, so the job holds its own reference to the shared state.
    RefPtr<RecordingJob> setter(new RecordingJob([flag] {
        flag->set(true);
        return ZT::eJobSuccess;
    }));
    RefPtr<RecordingJob> follower(new RecordingJob());
    setter->setCommonAbortFlag(flag);
    follower->setCommonAbortFlag(flag);
    EXPECT_EQ(follower->getCommonAbortFlag().get(), flag.get());
    EXPECT_FALSE(follower->isAborted());

    // On one strand, so the follower starts after the setter's body.
    ASSERT_TRUE(manager().submitJob(setter, "pool.dflt", "test.s.abort", 0));
    // The strand must be the same as the setter's. In separate strands the follower could start
    // before the flag is set and run its body.
    ASSERT_TRUE(manager().submitJob(follower, "pool.dflt", "test.s.abort", 0));
    ASSERT_TRUE(follower->waitFinalized());
    EXPECT_TRUE(follower->isAborted());
    EXPECT_EQ(follower->bodyRuns, 0);
    EXPECT_EQ(follower->finalizedResult, ZT::eJobAborted);

    // An empty handle detaches the follower from the shared flag. That isAborted() turns false
    // again shows that the abort came from the flag and was not stored in the job.
    follower->setCommonAbortFlag(RefPtr<ZT::SharedState<bool>>());  // a fresh, unset flag
    EXPECT_FALSE(follower->isAborted());
}

TEST_F(JobTree, PostProcessingResetsTheJobForAnotherSubmission) {
    RefPtr<RecordingJob> job(new RecordingJob());
    ASSERT_TRUE(manager().submitJob(job, "pool.prio", "test.s.one", 0));
    ASSERT_TRUE(job->waitFinalized());
    // The finalized signal comes from a hook that can run before the job has been reset, so the
    // test polls until the job no longer counts as submitted. Reading the names or submitting
    // again earlier would race with that reset.
    ASSERT_TRUE(ZT::test::eventually([&] { return !job->isSubmitted(); }));
    EXPECT_EQ(job->getPoolName(), "pool.dflt");
    EXPECT_EQ(job->getStrandName(), "strand.none");

    // waitFinalized() returns at once while this counter is nonzero, so the first run's 1 has to
    // be cleared. It must happen before the submission, or it could wipe out the second run's
    // count. bodyRuns is left alone and therefore reaches 2.
    job->finalizations = 0;
    ASSERT_TRUE(manager().submitJob(job, 0));
    ASSERT_TRUE(job->waitFinalized());
    EXPECT_EQ(job->bodyRuns, 2);
}

TEST_F(JobTree, LambdaJobsAndTheirFailures) {
    struct Case {
        ZT::_LambdaJob::Body body;
        eJobResult expected;
    };
    // The throwing lambda needs its explicit return type, since without a return statement it
    // would be deduced as void.
    const Case cases[] = {
        {[] { return ZT::eJobSuccess; }, ZT::eJobSuccess},
        {[] { return ZT::eJobFailed; }, ZT::eJobFailed},
        {ZT::_LambdaJob::Body(), ZT::eJobFailed},  // empty body: bad_function_call
        {[]() -> eJobResult { throw std::logic_error("x"); }, ZT::eJobFailed},
    };
    for (const Case& c : cases) {
        auto* lambda = new ZT::_LambdaJob(c.body);
        EXPECT_STREQ(lambda->getJobIdentifier(), "zt.lambda.job");
        RefPtr<ZT::Job> job(lambda);
        RefPtr<RecordingJob> after(new RecordingJob());
        // With both conditions set, the follower goes ahead whatever the lambda's result. It
        // serves as the wait handle, because a lambda job has no waitFinalized() of its own.
        job->setDescedantContinueConditions(
            ZT::JobBase::ContinueConditions().afterAbort().afterFailure());
        job->addDescendant(after, 0);
        ASSERT_TRUE(manager().submitJob(job, 0));
        ASSERT_TRUE(after->waitFinalized());
        EXPECT_EQ(job->getCompletionResult(), c.expected);
    }
}

TEST_F(JobTree, ChainLogLineDescribesEachJob) {
    RefPtr<ZT::Job> root = ZT::makeLambdaJob([] { return ZT::eJobSuccess; });
    root->addDescendant(ZT::makeLambdaJob([] { return ZT::eJobSuccess; }), 0);
    root->addDescendant(ZT::makeLambdaJob([] { return ZT::eJobSuccess; }), "kx.p.db", "kx.s.db", 0);
    // The argument is the depth: it is printed in parentheses and indents the line by two spaces
    // per level, so 0 gives no indent and 2 gives four spaces.
    EXPECT_EQ(root->describeForLog(0),
              "-(0) zt.lambda.job [pool.dflt|strand.none]  (cancel children on abort, cancel "
              "children on failure) descendants: 2");
    {
        ZT::test::LogCapture capture("Job");
        manager().logJobChain(root, nullptr, 0);
        const std::string text = capture.text();
        EXPECT_NE(text.find("Job: -(0) zt.lambda.job [pool.dflt|strand.none]  (cancel"),
                  std::string::npos)
            << text;
        // The child is logged one level deeper, with the pool and strand it was given when it was
        // added.
        EXPECT_NE(text.find("Job:   -(1) zt.lambda.job [kx.p.db|kx.s.db]  ("), std::string::npos)
            << text;
        manager().logJobChain(RefPtr<ZT::Job>(), nullptr, 0);  // nothing for an empty handle
        EXPECT_EQ(capture.text(), text);
    }
    root->setDescedantContinueConditions(ZT::JobBase::ContinueConditions().afterAbort());
    EXPECT_EQ(root->describeForLog(2),
              "    -(2) zt.lambda.job [pool.dflt|strand.none]  (submit children on abort, "
              "cancel children on failure) descendants: 2");
}

TEST_F(JobTree, ActivityAndErrorStringAreStoredForTheCreator) {
    RefPtr<RecordingJob> job(new RecordingJob());
    std::shared_ptr<ZT::Activity> activity;
    EXPECT_FALSE(job->getActivity(activity));
    job->setErrorString("disk gone");
    EXPECT_EQ(job->getErrorString(), "disk gone");
    // The result starts out as failed, so a creator that asks too early does not mistake an unrun
    // job for a successful one.
    EXPECT_EQ(job->getCompletionResult(), ZT::eJobFailed);  // never ran
}

// EXPECT_DEATH runs its block in a child process and matches the pattern against what that process
// writes to stderr. The manager is created only there, so no fixture is needed.
TEST(JobTreeDeathTest, ConfiguringASubmittedJobAsserts) {
    EXPECT_DEATH(
        {
            RefPtr<RecordingJob> blocker(new RecordingJob([] {
                // Keeps the job submitted while addDescendant is called; a job that had finished
                // could already have been reset and would accept the descendant.
                std::this_thread::sleep_for(std::chrono::seconds(5));
                return ZT::eJobSuccess;
            }));
            ZT::JobManager::getInstance().submitJob(blocker, 0);
            blocker->addDescendant(RefPtr<ZT::Job>(new RecordingJob()), 0);
        },
        "_submitted");
}

}  // namespace
