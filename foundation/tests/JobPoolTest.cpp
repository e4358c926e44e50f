/*
 * Checks how named pools run jobs: order and exclusion on strands, parallel running without them,
 * delays, thread names, and the main-thread pool. Jobs run on pool threads, while finalization
 * happens on a service strand of pool.prio, so tests wait for finalization before reading what a
 * body recorded. Jobs for pool.ui are different: they run on the main thread when it pumps its
 * helper or a GLib context is iterated. The fixture destroys the manager after each test, so pools
 * and threads added by one test do not reach the next.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "foundation/JobManager.h"
#include "foundation/JobPool.h"
#include "foundation/ThreadUtils.h"
#include "foundation/UIJobHelper.h"
#include "foundation/tests/JobTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ZT::test::RecordingJob;

class JobPools : public ::testing::Test {
  protected:
    void TearDown() override { ZT::JobManager::getInstance().shutDownAndDestroy(); }
    ZT::JobManager& manager() { return ZT::JobManager::getInstance(); }
};

TEST_F(JobPools, FreshManagerHasItsThreePools) {
    EXPECT_EQ(manager().getPoolNames(),
              (std::vector<std::string>{"pool.dflt", "pool.prio", "pool.ui"}));
    // Names are compared exactly, so a trailing space or another letter case means a different
    // pool.
    EXPECT_FALSE(manager().hasNamedPool("pool.dflt "));
    EXPECT_FALSE(manager().hasNamedPool("POOL.DFLT"));

    manager().addStrandToPool("kx.p.db", "kx.s.db", 0);       // new pool: one thread
    manager().addStrandToPool("pool.dflt", "kx.s.extra", 0);  // existing: no thread added
    manager().addPoolThreads("kx.p.file", 2);
    EXPECT_TRUE(manager().hasNamedPool("kx.p.db"));
    EXPECT_TRUE(manager().hasNamedPool("kx.p.file"));

    // Thread counts show as the threads that entered their queues.
    RefPtr<RecordingJob> probe(new RecordingJob());
    // The pool was created with a thread count of 0, so this job finishing shows that it was given
    // a thread all the same.
    ASSERT_TRUE(manager().submitJob(probe, "kx.p.db", "kx.s.db", 0));
    ASSERT_TRUE(probe->waitFinalized());
}

TEST_F(JobPools, SubmittingToAMissingPoolFailsWithoutHooks) {
    RefPtr<RecordingJob> job(new RecordingJob());
    EXPECT_FALSE(manager().submitJob(job, "no.such.pool", 0));
    EXPECT_FALSE(manager().submitJob(RefPtr<ZT::Job>(), 0));
    // Leaves time for a hook that might run late on another thread. Here a refused job gets none,
    // whereas one refused during a shutdown is finalized as rejected.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job->finalizations, 0);
    EXPECT_EQ(job->completes + job->aborts + job->fails, 0);
    EXPECT_FALSE(job->isSubmitted());
}

// The whole system relies on this: a strand runs one job at a time, in submission order, on a
// pool of any size.
TEST_F(JobPools, StrandNeverOverlapsAndKeepsOrderOnAFourThreadPool) {
    manager().addPoolThreads("test.p.four", 4);
    constexpr int kJobs = 400;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<RefPtr<RecordingJob>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.emplace_back(new RecordingJob([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means that
            // another job of the strand is inside at the same moment.
            if (inside.fetch_add(1) != 0) {
                overlaps++;
            }
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            // Giving up the processor while still counted as inside makes an overlap more likely
            // to show.
            std::this_thread::yield();
            inside.fetch_sub(1);
            return ZT::eJobSuccess;
        }));
    }
    // Submitted from one thread in index order, so the strand must record exactly 0 to 399.
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(manager().submitJob(jobs[i], "test.p.four", "test.s.serial", 0));
    }
    ASSERT_TRUE(jobs.back()->waitFinalized());
    for (auto& job : jobs) {
        ASSERT_TRUE(job->waitFinalized());
    }
    EXPECT_EQ(overlaps, 0);
    std::vector<int> expected(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(order, expected);
}

// A strand with a long backlog runs it in turns, so work queued on its pool behind the backlog
// is not held until the strand has run dry.
TEST_F(JobPools, BusyStrandLetsThePoolsOtherWorkInBeforeItsBacklogEnds) {
    // With a single thread, jobs cannot overtake each other, so the recorded order is the order in
    // which the pool chose them.
    manager().addPoolThreads("test.p.one", 1);
    constexpr int kBacklog = 200;
    constexpr int kOther = -1;
    std::mutex orderMutex;
    std::vector<int> order;
    auto recorder = [&](int tag) {
        return RefPtr<RecordingJob>(new RecordingJob([&, tag] {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(tag);
            return ZT::eJobSuccess;
        }));
    };
    ZT::CondVar open(false);
    std::atomic<bool> entered{false};
    // Keeps the only thread busy until everything is queued. Otherwise the backlog could drain
    // while it is still being submitted, and the position of the other job would say nothing.
    RefPtr<RecordingJob> gate(new RecordingJob([&] {
        entered = true;
        open.wait();
        return ZT::eJobSuccess;
    }));
    ASSERT_TRUE(manager().submitJob(gate, "test.p.one", "test.s.busy", 0));
    ASSERT_TRUE(ZT::test::eventually([&] { return entered.load(); }));
    std::vector<RefPtr<RecordingJob>> backlog;
    for (int i = 0; i < kBacklog; ++i) {
        backlog.push_back(recorder(i));
        ASSERT_TRUE(manager().submitJob(backlog.back(), "test.p.one", "test.s.busy", 0));
    }
    RefPtr<RecordingJob> other = recorder(kOther);
    // Queued last and without a strand, behind all 200 jobs of the backlog.
    ASSERT_TRUE(manager().submitJob(other, "test.p.one", 0));
    open.signal();
    ASSERT_TRUE(other->waitFinalized());
    ASSERT_TRUE(backlog.back()->waitFinalized());

    std::lock_guard<std::mutex> lock(orderMutex);
    ASSERT_EQ(order.size(), static_cast<size_t>(kBacklog + 1));
    const auto position = std::find(order.begin(), order.end(), kOther) - order.begin();
    // The other job must come within the first 100 of 201 entries. Had the strand run dry first,
    // it would be at position 200.
    EXPECT_LT(position, kBacklog / 2);
    // With the other job taken out, what remains must be the backlog in its submission order.
    order.erase(order.begin() + position);
    for (int i = 0; i < kBacklog; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST_F(JobPools, JobsWithoutStrandRunInParallel) {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    std::vector<RefPtr<RecordingJob>> jobs;
    for (int i = 0; i < 4; ++i) {
        jobs.emplace_back(new RecordingJob([&] {
            const int now = inside.fetch_add(1) + 1;
            int seen = peak.load();
            // Raises peak to now unless another thread has already stored as much. A failed
            // exchange reloads seen, so the comparison is made again with the current value. The
            // first job moves peak from 0 to 1, and a second one inside at the same time moves it
            // to 2.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Each job stays inside until two have met. The limit lets the test fail on a peak of
            // 1 instead of hanging if jobs run one by one.
            ZT::test::eventually([&] { return peak.load() >= 2; }, 2000);
            inside.fetch_sub(1);
            return ZT::eJobSuccess;
        }));
        ASSERT_TRUE(manager().submitJob(jobs.back(), "pool.dflt", 0));
    }
    for (auto& job : jobs) {
        ASSERT_TRUE(job->waitFinalized());
    }
    EXPECT_GE(peak, 2);
}

TEST_F(JobPools, DelayedJobsWaitAtLeastTheirDelay) {
    struct Case {
        const char* strand;
        int64_t delayMS;
    };
    // The delay has to hold without a strand, on a named strand and with an empty strand name, as
    // these may be queued differently.
    const Case cases[] = {{"strand.none", 250}, {"test.s.delay", 250}, {"", 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strand);
        std::atomic<int64_t> startedAfterMS{-1};
        // Taken before the submission, so the time measured in the body cannot come out shorter
        // than the delay the job waited.
        const auto submitted = Clock::now();
        RefPtr<RecordingJob> job(new RecordingJob([&] {
            startedAfterMS =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - submitted)
                    .count();
            return ZT::eJobSuccess;
        }));
        ASSERT_TRUE(manager().submitJob(job, "pool.dflt", c.strand, c.delayMS));
        EXPECT_EQ(job->getDelay(), c.delayMS);
        ASSERT_TRUE(job->waitFinalized());
        EXPECT_GE(startedAfterMS, c.delayMS);
    }
}

TEST_F(JobPools, NegativeDelayRunsAtOnce) {
    RefPtr<RecordingJob> job(new RecordingJob());
    // A negative delay is accepted and treated as no delay.
    ASSERT_TRUE(manager().submitJob(job, "pool.dflt", -5));
    ASSERT_TRUE(job->waitFinalized());
    EXPECT_EQ(job->bodyRuns, 1);
}

TEST_F(JobPools, ThreadIdentifierNamesPoolAndStrandWhileRunning) {
    std::string strandDuring, poolDuring, strandWithout, strandFinalizing, threadName;
    struct Probe : RecordingJob {
        using RecordingJob::RecordingJob;
        // Notes where finalization runs before calling the base, because the test reads both
        // strings as soon as waitFinalized returns.
        void onJobFinalized(ZT::eJobResult result) override {
            finalizingStrand = ZT::JobManager::getInstance().getThisStrand();
            finalizingPool = ZT::JobManager::getInstance().getThisPool();
            RecordingJob::onJobFinalized(result);
        }
        std::string finalizingStrand, finalizingPool;
    };
    manager().addStrandToPool("kx.p.db", "kx.s.db", 1);
    RefPtr<Probe> onStrand(new Probe([&] {
        strandDuring = manager().getThisStrand();
        poolDuring = manager().getThisPool();
        EXPECT_TRUE(manager().isCallerOnPoolAndStrand("kx.p.db", "kx.s.db"));
        EXPECT_FALSE(manager().isCallerOnStrand("kx.s.other"));
        return ZT::eJobSuccess;
    }));
    RefPtr<RecordingJob> noStrand(new RecordingJob([&] {
        strandWithout = manager().getThisStrand();
        return ZT::eJobSuccess;
    }));
    // Set by hand before the submission, so the strand can be asked about while the job is not
    // queued yet. A null job, further down, simply has no target strand.
    onStrand->setStrandName("kx.s.db");
    EXPECT_TRUE(manager().isJobTargetStrand(onStrand, "kx.s.db"));
    ASSERT_TRUE(manager().submitJob(onStrand, "kx.p.db", "kx.s.db", 0));
    EXPECT_FALSE(manager().isJobTargetStrand(RefPtr<ZT::Job>(), "kx.s.db"));
    ASSERT_TRUE(manager().submitJob(noStrand, "kx.p.db", 0));
    ASSERT_TRUE(onStrand->waitFinalized());
    ASSERT_TRUE(noStrand->waitFinalized());
    EXPECT_EQ(strandDuring, "kx.s.db");
    EXPECT_EQ(poolDuring, "kx.p.db");
    // A job without a strand sees an empty name, even on a pool that also serves one.
    EXPECT_EQ(strandWithout, "");
    EXPECT_EQ(onStrand->finalizingStrand, "strand.job.service");
    EXPECT_EQ(onStrand->finalizingPool, "pool.prio");
    // The test's own thread serves no pool.
    EXPECT_EQ(manager().getThisPool(), "");
    EXPECT_FALSE(manager().isCallerOnPool("pool.dflt"));
}

TEST_F(JobPools, WorkerThreadsAreNamedAfterTheirPool) {
    std::string name;
    RefPtr<RecordingJob> job(new RecordingJob([&] {
        name = ZT::ThreadUtils::GetThreadName();
        return ZT::eJobSuccess;
    }));
    manager().addPoolThreads("action-thread-pool", 1);
    ASSERT_TRUE(manager().submitJob(job, "action-thread-pool", 0));
    ASSERT_TRUE(job->waitFinalized());
    // The expected name is "js", the pool's name and the thread's number. At 21 characters it is
    // longer than the platform keeps, so GetThreadName has to return the full name from elsewhere.
    EXPECT_EQ(name, "jsaction-thread-pool1");  // the platform keeps only the first 15 characters
}

TEST_F(JobPools, PoolWithoutThreadsHoldsJobsUntilThreadsArrive) {
    // Here 0 is taken literally and the pool starts without threads, whereas addStrandToPool gives
    // a new pool one.
    manager().addPoolThreads("test.p.empty", 0);
    RefPtr<RecordingJob> job(new RecordingJob());
    ASSERT_TRUE(manager().submitJob(job, "test.p.empty", 0));
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(job->bodyRuns, 0);
    manager().addPoolThreads("test.p.empty", 1);
    ASSERT_TRUE(job->waitFinalized());
    EXPECT_EQ(job->bodyRuns, 1);
}

TEST_F(JobPools, UIPoolRunsOneJobPerPumpOnTheMainThread) {
    // The cast gives access to pump and pendingRequests and confirms that a new manager starts
    // with the event queue helper.
    auto* helper = dynamic_cast<ZT::EventQueueUIJobHelper*>(manager().getUIJobHelper());
    ASSERT_NE(helper, nullptr);
    EXPECT_TRUE(manager().isCallerOnUIThread());

    std::vector<std::thread::id> ranOn;
    std::vector<RefPtr<RecordingJob>> jobs;
    std::thread submitter([&] {
        EXPECT_FALSE(manager().isCallerOnUIThread());
        for (int i = 0; i < 3; ++i) {
            jobs.emplace_back(new RecordingJob([&] {
                // No lock is needed, since these bodies all run on the main thread during the pump
                // below.
                ranOn.push_back(std::this_thread::get_id());
                return ZT::eJobSuccess;
            }));
            EXPECT_TRUE(manager().submitJob(jobs.back(), "pool.ui", 0));
        }
    });
    // The join must come before jobs is read here, because the submitter fills it.
    submitter.join();
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(ranOn.empty());  // nothing runs until the main loop pumps
    // Three jobs leave three requests, one each, and the pump then works through them all.
    EXPECT_EQ(helper->pendingRequests(), 3u);

    EXPECT_EQ(helper->pump(), 3u);
    ASSERT_EQ(ranOn.size(), 3u);
    for (const auto& id : ranOn) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
    for (auto& job : jobs) {
        ASSERT_TRUE(job->waitFinalized());
    }
}

TEST_F(JobPools, WhereAmIDoesNotWaitForARunningUIJob) {
    // A main-thread job waits for a worker that asks whether it runs on the main thread.
    RefPtr<RecordingJob> worker(new RecordingJob([&] {
        EXPECT_FALSE(manager().isCallerOnUIThread());
        return ZT::eJobSuccess;
    }));
    RefPtr<RecordingJob> uiJob(new RecordingJob([&] {
        EXPECT_TRUE(manager().submitJob(worker, "pool.dflt", 0));
        // The main thread is blocked in this job until the worker finishes. If the worker's
        // question had to wait for the main-thread pool, the limit would run out and the job would
        // end as failed.
        return worker->waitFinalized(10000) ? ZT::eJobSuccess : ZT::eJobFailed;
    }));
    ASSERT_TRUE(manager().submitJob(uiJob, "pool.ui", 0));
    manager().processMainThreadWork();
    ASSERT_TRUE(uiJob->waitFinalized());
    EXPECT_EQ(uiJob->finalizedResult, ZT::eJobSuccess);
}

TEST_F(JobPools, GLibHelperRunsUIJobsFromTheMainContext) {
    // A context of its own, so the loop below dispatches nothing but what this test attached.
    GMainContext* context = g_main_context_new();
    manager().setUIJobHelper(std::unique_ptr<ZT::UIJobHelper>(new ZT::GLibUIJobHelper(context)));
    std::atomic<bool> ran{false};
    RefPtr<RecordingJob> job(new RecordingJob([&] {
        ran = true;
        return ZT::eJobSuccess;
    }));
    ASSERT_TRUE(manager().submitJob(job, "pool.ui", 0));
    EXPECT_FALSE(ran);  // never inline in the submit
    for (int i = 0; i < 100 && !ran; ++i) {
        // FALSE makes the call return at once when nothing is ready, so the loop is bounded at 100
        // rounds even if the job never comes.
        g_main_context_iteration(context, FALSE);
    }
    EXPECT_TRUE(ran);
    ASSERT_TRUE(job->waitFinalized());
    // The GLib helper was built on this context, so it is replaced before the test's reference to
    // the context is given up.
    manager().setUIJobHelper(std::unique_ptr<ZT::UIJobHelper>(new ZT::EventQueueUIJobHelper()));
    g_main_context_unref(context);
}

// Uses no fixture, since the manager is created inside the child process that dies, and the parent
// has none to tear down. The suite's name makes GoogleTest run it early, before other tests have
// started threads.
TEST(JobPoolsDeathTest, DelayOnTheUIPoolAsserts) {
    EXPECT_DEATH(
        {
            RefPtr<RecordingJob> job(new RecordingJob());
            ZT::JobManager::getInstance().submitJob(job, "pool.ui", 10);
        },
        "delayMS == 0");
}

}  // namespace
