/*
 * Checks how a process-wide job manager shuts down and how job syncs wait for the jobs they hold.
 * Most tests put a gated job on a pool or strand, wait until its body has been entered, and then
 * act while it blocks, which makes the state at that moment predictable. Recording jobs count
 * their body runs and hooks, so a test can tell a job that ran from one that was rejected, aborted
 * or silently discarded. Tests destroy the manager when they are done, and the next request for it
 * makes a new one.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/JobManager.h"
#include "foundation/tests/JobTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ZT::test::RecordingJob;

// Asks for the instance each time instead of keeping a reference, because tests destroy it. The
// call itself creates a manager when there is none, so checks for its absence use hasInstance
// instead.
ZT::JobManager& manager() {
    return ZT::JobManager::getInstance();
}

// A job whose body blocks until released, to hold a strand or a shutdown.
struct Gate {
    ZT::CondVar open{false};
    std::atomic<bool> entered{false};
    // The body uses this gate through a bare pointer, so the gate has to outlive the run. It sets
    // entered before blocking, so once a test sees the flag, the job holds its thread and, if it
    // has one, its strand.
    RefPtr<RecordingJob> job() {
        return RefPtr<RecordingJob>(new RecordingJob([this] {
            entered = true;
            open.wait();
            return ZT::eJobSuccess;
        }));
    }
};

TEST(JobManagerShutdown, WaitsForCriticalJobsAndTurnsOthersAway) {
    Gate gate;
    RefPtr<RecordingJob> critical = gate.job();
    ASSERT_TRUE(manager().getCriticalJobSync().submitJob(critical, "pool.dflt", 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));

    RefPtr<RecordingJob> lateCritical(new RecordingJob());
    RefPtr<RecordingJob> direct(new RecordingJob());
    std::atomic<bool> directAccepted{true};
    std::atomic<bool> lateAccepted{false};
    ZT::CondVar trigger(false);
    manager().registerShutdownTrigger(&trigger);

    // The shutdown runs on its own thread because it blocks until the critical job ends, and the
    // gate is opened by this one.
    std::thread shutter([] { manager().shutDownAndDestroy(); });
    ASSERT_TRUE(ZT::test::eventually([] { return manager().isWaitingForCriticalJobs(); }));
    // While critical jobs are awaited only the critical sync's jobs get in.
    directAccepted = manager().submitJob(direct, 0);
    lateAccepted = manager().getCriticalJobSync().submitJob(lateCritical, 0);
    // Triggers fire after the wait for critical jobs, so this one must still be quiet while the
    // gate is closed.
    EXPECT_FALSE(trigger.isSignalled());
    gate.open.signal();
    // After the join the shutdown is complete, so the counters and results below no longer change.
    shutter.join();

    EXPECT_FALSE(directAccepted);
    EXPECT_EQ(direct->finalizedResult, ZT::eJobRejected);  // finalized on the submitting thread
    EXPECT_EQ(direct->bodyRuns, 0);
    EXPECT_TRUE(lateAccepted);
    // Accepted in the middle of the shutdown and still run, so the wait covers critical jobs that
    // arrive late too.
    EXPECT_EQ(lateCritical->bodyRuns, 1);
    EXPECT_EQ(critical->finalizedResult, ZT::eJobSuccess);
    EXPECT_TRUE(trigger.isSignalled());
}

TEST(JobManagerShutdown, TimeLimitEndsTheCriticalWaitAndDiscardsTheJob) {
    RefPtr<RecordingJob> delayed(new RecordingJob());
    // The delay of 60 seconds is far beyond the limit of 100 ms, so the job cannot become due
    // before the wait is given up.
    ASSERT_TRUE(manager().getCriticalJobSync().submitJob(delayed, "pool.dflt", 60000));
    const auto start = Clock::now();
    manager().shutDownAndDestroyWithTimeout(100);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 50s);  // not the job's minute
    EXPECT_EQ(delayed->bodyRuns, 0);
    // A discarded job gets no hook at all, not even the one for an abort.
    EXPECT_EQ(delayed->completes + delayed->aborts + delayed->fails, 0);
    EXPECT_EQ(delayed->finalizations, 0);
}

TEST(JobManagerShutdown, StopsEveryPoolAndRejectsLaterWork) {
    manager().addPoolThreads("FileEventWatcher", 1);
    manager().addPoolThreads("action-thread-pool", 4);
    manager().addStrandToPool("kx.p.db", "kx.s.db", 1);
    Gate gate;
    RefPtr<RecordingJob> running = gate.job();
    ASSERT_TRUE(manager().submitJob(running, "kx.p.db", "kx.s.db", 0));
    RefPtr<RecordingJob> queued(new RecordingJob());
    // Shares the strand with the blocked job, so it cannot start before the pool is stopped.
    ASSERT_TRUE(manager().submitJob(queued, "kx.p.db", "kx.s.db", 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));

    // The running job ends only once its pool is being stopped.
    std::thread opener([&gate] {
        // The pool's name disappears while shutDown is still waiting for the running job, which
        // makes it a usable sign that stopping has begun.
        ZT::test::eventually([] { return !manager().hasNamedPool("kx.p.db"); });
        std::this_thread::sleep_for(100ms);
        gate.open.signal();
    });
    manager().shutDown();  // the running job is allowed to finish
    opener.join();
    EXPECT_TRUE(manager().getPoolNames().empty());
    EXPECT_EQ(running->bodyRuns, 1);
    EXPECT_EQ(queued->bodyRuns, 0);  // discarded with its pool
    EXPECT_EQ(queued->finalizations, 0);

    RefPtr<RecordingJob> late(new RecordingJob());
    EXPECT_FALSE(manager().submitJob(late, 0));
    // Work refused after the shutdown is finalized as rejected, unlike the queued job above, which
    // was dropped without a hook.
    EXPECT_EQ(late->finalizedResult, ZT::eJobRejected);
    EXPECT_TRUE(late->isAborted());

    ZT::CondVar trigger(false);
    manager().registerShutdownTrigger(&trigger);  // after shutdown: signalled at once
    EXPECT_TRUE(trigger.isSignalled());
    // shutDown leaves the instance in place, which is why the late submission could be answered.
    // It is removed here.
    ZT::JobManager::destroyInstance();
    EXPECT_FALSE(ZT::JobManager::isShutdownInProgress());
    EXPECT_EQ(manager().getPoolNames().size(), 3u);  // a new manager
    manager().shutDownAndDestroy();
}

TEST(JobManagerShutdown, TriggersFireOnceAndCanBeWithdrawn) {
    ZT::CondVar kept(false);
    ZT::CondVar withdrawn(false);
    manager().registerShutdownTrigger(&kept);
    manager().registerShutdownTrigger(&withdrawn);
    // A null trigger has to be accepted and must not upset the signalling of the others.
    manager().registerShutdownTrigger(nullptr);
    manager().deregisterShutdownTrigger(&withdrawn);
    manager().shutDownAndDestroy();
    EXPECT_TRUE(kept.isSignalled());
    EXPECT_FALSE(withdrawn.isSignalled());
}

TEST(JobManagerShutdown, DestroyWithoutShutdownStopsThePools) {
    Gate gate;
    RefPtr<RecordingJob> job = gate.job();
    ASSERT_TRUE(manager().submitJob(job, 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));
    // Opens the gate from another thread, since the main thread is about to block in
    // destroyInstance until the job ends.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(50ms);
        gate.open.signal();
    });
    ZT::JobManager::destroyInstance();  // waits for the running job instead of leaving it behind
    opener.join();
    EXPECT_EQ(job->bodyRuns, 1);
}

// The main thread holds its pool while it runs a job; a manager destroyed meanwhile on another
// thread must wait for that job, which may still submit work, rather than deadlock with it.
TEST(JobManagerShutdown, DestroyWithoutShutdownWaitsForARunningUIJob) {
    Gate gate;
    std::atomic<bool> submitted{false};
    // Held directly: asking for the instance while it is being destroyed waits for the destroyer.
    ZT::JobManager& owner = manager();
    RefPtr<RecordingJob> uiJob(new RecordingJob([&] {
        gate.entered = true;
        gate.open.wait();
        submitted = owner.submitJob(RefPtr<ZT::Job>(new RecordingJob()), 0);
        return ZT::eJobSuccess;
    }));
    ASSERT_TRUE(owner.submitJob(uiJob, "pool.ui", 0));
    // The destruction begins only once the job is running. The opener then waits 100 ms, so that
    // the job wakes and submits its own work while destroyInstance is already under way.
    std::thread destroyer([&gate] {
        ASSERT_TRUE(ZT::test::eventually([&gate] { return gate.entered.load(); }));
        std::thread opener([&gate] {
            std::this_thread::sleep_for(100ms);
            gate.open.signal();
        });
        ZT::JobManager::destroyInstance();
        opener.join();
    });
    // Runs the job on this thread and stays inside it until the gate opens. The destroyer must be
    // started first, because nothing else opens the gate.
    owner.processMainThreadWork();
    destroyer.join();
    EXPECT_EQ(uiJob->bodyRuns, 1);
    EXPECT_TRUE(submitted);
    EXPECT_FALSE(ZT::JobManager::hasInstance());
}

TEST(JobSyncs, WaitForJobsAndTheirDescendants) {
    {
        ZT::JobSync sync;
        RefPtr<RecordingJob> parent(new RecordingJob([] {
            std::this_thread::sleep_for(30ms);
            return ZT::eJobSuccess;
        }));
        RefPtr<RecordingJob> child(new RecordingJob());
        // The child is tied to its parent before either is submitted, and the sync counts it as
        // awaited from then on. The test never submits it itself: it goes to pool.prio by way of
        // the parent.
        sync.addDescendantToJob(parent, child, "pool.prio", 0);
        EXPECT_TRUE(sync.isWaitingForJob(child.get()));
        ASSERT_TRUE(sync.submitJob(parent, 0));
        // A limit of 0 does not mean giving up at once: the parent sleeps for 30 ms and the wait
        // still succeeds.
        EXPECT_TRUE(sync.waitForJobs(false, 0));
        EXPECT_EQ(child->bodyRuns, 1);
        EXPECT_EQ(sync.getHeldJobCount(), 0u);

        RefPtr<RecordingJob> nowhere(new RecordingJob());
        EXPECT_FALSE(sync.submitJob(nowhere, "no.such.pool", 0));
        // A refused submission must not leave the job in the sync, or a later wait would never
        // end.
        EXPECT_FALSE(sync.isWaitingForJob(nowhere.get()));
    }
    manager().shutDownAndDestroy();
}

// A sync waits for a job however the job came to it: through the sync's own submission, added
// while the job already waits on its strand, or submitted through the sync after running without
// one.
TEST(JobSyncs, WaitForJobsHoweverTheyJoinedTheSync) {
    {
        Gate gate;
        RefPtr<RecordingJob> blocker = gate.job();
        // Holds the strand, so that the two jobs below are still queued when the held count is
        // compared with 2.
        ASSERT_TRUE(manager().submitJob(blocker, "pool.dflt", "test.s.late", 0));
        ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));
        RefPtr<RecordingJob> throughSync(new RecordingJob());
        RefPtr<RecordingJob> addedLate(new RecordingJob());
        ZT::JobSync sync;
        ASSERT_TRUE(sync.submitJob(throughSync, "pool.dflt", "test.s.late", 0));
        ASSERT_TRUE(manager().submitJob(addedLate, "pool.dflt", "test.s.late", 0));
        sync.addJobToSync(addedLate);
        EXPECT_EQ(sync.getHeldJobCount(), 2u);
        gate.open.signal();
        EXPECT_TRUE(sync.waitForJobs(false, 30000));
        EXPECT_EQ(sync.getHeldJobCount(), 0u);
        EXPECT_EQ(addedLate->bodyRuns, 1);

        RefPtr<RecordingJob> plainFirst(new RecordingJob());
        ASSERT_TRUE(manager().submitJob(plainFirst, "pool.dflt", 0));
        ASSERT_TRUE(plainFirst->waitFinalized());
        // Its post-processing is over once the service strand has let go of it.
        ASSERT_TRUE(ZT::test::eventually([&] { return plainFirst.useCount() == 1; }));
        ASSERT_TRUE(sync.submitJob(plainFirst, "pool.dflt", 0));
        EXPECT_TRUE(sync.waitForJobs(false, 30000));
        // One run came from the manager and one from the sync, and the second was awaited as well.
        EXPECT_EQ(plainFirst->bodyRuns, 2);
    }
    manager().shutDownAndDestroy();
}

TEST(JobSyncs, WaitWithALimitGivesUpAndKeepsTheJobs) {
    ZT::JobSync sync;
    RefPtr<RecordingJob> job(new RecordingJob());
    ASSERT_TRUE(sync.submitJob(job, 60000));
    // Set up before the wait, because the message is logged when the limit runs out.
    ZT::test::LogCapture capture("Job");
    const auto start = Clock::now();
    // The job is due after 60 seconds and the limit is 100 ms, so the wait has to fail, and the
    // job stays in the sync.
    EXPECT_FALSE(sync.waitForJobs(false, 100));
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_NE(capture.text().find("[ERR] Job: JobSync::waitForJobs(), shutdown timeout reached"),
              std::string::npos)
        << capture.text();
    EXPECT_TRUE(sync.isWaitingForJob(job.get()));
    manager().shutDown();  // drops the pool's jobs from the sync
    EXPECT_EQ(sync.getHeldJobCount(), 0u);
    EXPECT_FALSE(sync.submitJob(job, 0));  // closed by the completed shutdown
    ZT::JobManager::destroyInstance();
}

TEST(JobSyncs, DestroyedSyncAbortsQueuedJobsAndWaitsForThem) {
    Gate gate;
    RefPtr<RecordingJob> blocker = gate.job();
    // Occupies the strand, so the three jobs below are still waiting in line when their sync is
    // destroyed.
    ASSERT_TRUE(manager().submitJob(blocker, "pool.dflt", "test.s.sync", 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));
    std::vector<RefPtr<RecordingJob>> queued;
    {
        ZT::JobSync sync;
        for (int i = 0; i < 3; ++i) {
            queued.emplace_back(new RecordingJob());
            ASSERT_TRUE(sync.submitJob(queued.back(), "pool.dflt", "test.s.sync", 0));
        }
        std::thread opener([&gate] {
            std::this_thread::sleep_for(50ms);
            gate.open.signal();
        });
        // Detached because the sync's destructor, at the end of this block, does the waiting. The
        // gate is declared outside the block and so is still there when the thread signals it.
        opener.detach();
    }  // returns only once every queued job has been post-processed
    for (auto& job : queued) {
        EXPECT_EQ(job->finalizations, 1);
        EXPECT_EQ(job->finalizedResult, ZT::eJobAborted);
        EXPECT_EQ(job->bodyRuns, 0);
    }
    manager().shutDownAndDestroy();
}

TEST(JobSyncs, UISyncSubmitsToTheMainThreadPool) {
    RefPtr<RecordingJob> job(new RecordingJob());
    {
        ZT::UIJobSync sync;
        ASSERT_TRUE(sync.submitUIJob(job, 0));
        EXPECT_EQ(job->getPoolName(), "pool.ui");
        // Nothing on pool.ui runs until this thread does its work, so this has to come before the
        // wait for finalization.
        manager().processMainThreadWork();
        EXPECT_EQ(job->bodyRuns, 1);
        ASSERT_TRUE(job->waitFinalized());
    }
    manager().shutDownAndDestroy();
}

TEST(JobManagerAsync, ShutDownAndDestroyAsyncReturnsAtOnce) {
    Gate gate;
    RefPtr<RecordingJob> critical = gate.job();
    ASSERT_TRUE(manager().getCriticalJobSync().submitJob(critical, 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return gate.entered.load(); }));
    manager().shutDownAndDestroyAsync();  // would block here if it were synchronous
    gate.open.signal();
    ASSERT_TRUE(critical->waitFinalized());
    // Destruction goes on in the background, so it is polled for. Calling manager() here would
    // risk creating a new instance.
    EXPECT_TRUE(ZT::test::eventually([] { return !ZT::JobManager::hasInstance(); }));
}

}  // namespace
