/*
 * Drives StatusTracker with hand-operated strategies, then with the real connectivity strategy. A
 * strategy reports through setStatus(), and the tracker passes the report to the registered
 * callbacks, keeps it as the cached status and settles the promise handed out by getStatus(). The
 * tests follow that path and what happens when it is cut by replacement, removal or destruction.
 * The later ones involve a second thread, where the order of stopping, waiting and deleting
 * matters.
 */
#include "foundation/StatusTracker.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/ConnectivityTracker.h"
#include "testing/Eventually.h"
#include "testing/PromiseWait.h"

using ZT::eTrackedStatus;
using ZT::StatusTracker;
using ZT::StatusTrackingStrategy;

namespace {

// A strategy the test drives by hand; it records its starts and stops in a shared journal.
class ManualStrategy : public StatusTrackingStrategy {
  public:
    // With a null journal only the counters record calls. A journal must outlive the strategy's
    // time in the tracker, because the stop on removal or destruction still writes to it.
    explicit ManualStrategy(std::vector<std::string>* journal = nullptr, std::string tag = "")
        : _journal(journal), _tag(std::move(tag)) {}
    bool startTracking() override {
        record("start");
        ++starts;
        return startResult;
    }
    void stopTracking() override {
        record("stop");
        ++stops;
    }
    void record(const std::string& what) {
        if (_journal != nullptr) {
            _journal->push_back(_tag + what);
        }
    }
    // Handed back after the call has been recorded, so a start that reports failure still counts
    // in starts.
    bool startResult = true;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

  private:
    std::vector<std::string>* _journal;
    std::string _tag;
};

struct Notification {
    std::string name;
    eTrackedStatus status;
    std::string context;
};

// Gives each test a tracker with one callback already registered, which copies what it receives
// into _notifications.
class StatusTrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _tracker = RefPtr<StatusTracker>(new StatusTracker());
        _tracker->registerForNotifications([this](StatusTracker* tracker, const std::string& name,
                                                  eTrackedStatus status,
                                                  const SerializableJsonObject& context) {
            EXPECT_EQ(_tracker.get(), tracker);
            // The context is stored as JSON text, so it stays comparable after the call and needs
            // no reference to the tracker's object.
            _notifications.push_back({name, status, context.toJson()});
        });
    }

    // The returned handle is how a test plays the strategy's part: calling setStatus() on it acts
    // as a report from the tracked source. The strategy also stays alive after the tracker lets go
    // of it.
    RefPtr<ManualStrategy> add(const std::string& name) {
        RefPtr<ManualStrategy> strategy(new ManualStrategy());
        EXPECT_TRUE(_tracker->addStrategy(name, strategy));
        return strategy;
    }

    RefPtr<StatusTracker> _tracker;
    std::vector<Notification> _notifications;
};

TEST(StatusTrackerText, NamesEveryStatusAndCallsTheRestUnknown) {
    // 7 and -1 match no named status and must get the same text as 0, since the cast lets such
    // numbers through.
    const std::pair<int, const char*> cases[] = {
        {0, "unknown"}, {1, "available"}, {2, "notAvailable"},
        {3, "error"},   {7, "unknown"},   {-1, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, StatusTracker::ToTextStatus(static_cast<eTrackedStatus>(c.first)));
    }
}

TEST_F(StatusTrackerTest, EmptyNameIsRefusedAndStartsNothing) {
    RefPtr<ManualStrategy> strategy(new ManualStrategy());
    EXPECT_FALSE(_tracker->addStrategy("", strategy));
    EXPECT_EQ(0, strategy->starts.load());
    // Filled beforehand to show that the call replaces the contents of the set and does not add to
    // them.
    std::set<std::string> names = {"stale"};
    _tracker->getInstalledStratgies(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(StatusTrackerTest, AddingReturnsWhatStartingReturns) {
    RefPtr<ManualStrategy> strategy(new ManualStrategy());
    strategy->startResult = false;
    EXPECT_FALSE(_tracker->addStrategy("disk", strategy));
    // A false result does not undo the addition: the strategy stays installed under its name.
    EXPECT_EQ(strategy.get(), _tracker->getStrategy("disk").get());
}

TEST_F(StatusTrackerTest, ReplacingAStrategyStopsTheOldOneAndRejectsItsPromiseFirst) {
    std::vector<std::string> journal;
    RefPtr<ManualStrategy> first(new ManualStrategy(&journal, "old "));
    ASSERT_TRUE(_tracker->addStrategy("internet", first));
    auto oldPromise = _tracker->getStatus("internet");
    // The handler runs inside the second addStrategy() call, which is what lets the shared journal
    // show the rejection between the old stop and the new start.
    oldPromise->failure(
        [&](ZT::PromiseError error) { journal.push_back("rejected " + error.message); });
    RefPtr<ManualStrategy> second(new ManualStrategy(&journal, "new "));
    ASSERT_TRUE(_tracker->addStrategy("internet", second));
    const std::vector<std::string> expected = {"old start", "old stop", "rejected Strategy removed",
                                               "new start"};
    EXPECT_EQ(expected, journal);
    // The old strategy no longer reaches the tracker.
    first->setStatus(ZT::kTrackedStatusAvailable);
    EXPECT_TRUE(_notifications.empty());
    // The replacement has reported nothing yet, and the old strategy's late report must not settle
    // its promise.
    EXPECT_TRUE(_tracker->getStatus("internet")->pending());
    _tracker.reset();  // stops the new strategy while the journal still exists
}

TEST_F(StatusTrackerTest, StatusPromiseWaitsForTheFirstKnownStatus) {
    auto strategy = add("internet");
    auto promise = _tracker->getStatus("internet");
    EXPECT_TRUE(promise->pending());
    // The two-argument form reports even an unchanged status, yet unknown is no answer and leaves
    // the promise open.
    strategy->setStatus(ZT::kTrackedStatusUnknown, SerializableJsonObject());
    EXPECT_TRUE(promise->pending());
    // Callers who ask while the status is unknown share one promise, so a single report answers
    // them all.
    EXPECT_TRUE(_tracker->getStatus("internet") == promise);
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    ASSERT_TRUE(promise->resolved());
    EXPECT_EQ(ZT::kTrackedStatusAvailable, promise->getResult());
}

TEST_F(StatusTrackerTest, StatusPromiseHoldsTheLastKnownStatus) {
    auto strategy = add("internet");
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    strategy->setStatus(ZT::kTrackedStatusNotAvailable);
    // A settled promise cannot change its result. The second report therefore needs a new promise,
    // and asking now gives the latest status, not the first.
    auto promise = _tracker->getStatus("internet");
    ASSERT_TRUE(promise->resolved());
    EXPECT_EQ(ZT::kTrackedStatusNotAvailable, promise->getResult());
    // Back to unknown: a fresh pending promise, resolved by the next known status.
    strategy->setStatus(ZT::kTrackedStatusUnknown);
    auto next = _tracker->getStatus("internet");
    EXPECT_TRUE(next->pending());
    strategy->setStatus(ZT::kTrackedStatusError);
    ASSERT_TRUE(next->resolved());
    EXPECT_EQ(ZT::kTrackedStatusError, next->getResult());
}

TEST_F(StatusTrackerTest, OneArgumentReportsOnlyChangesAndTwoArgumentsAlways) {
    auto strategy = add("internet");
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    EXPECT_EQ(1u, _notifications.size());
    SerializableJsonObject context;
    context.string("via", "eth0");
    strategy->setStatus(ZT::kTrackedStatusAvailable, context);
    strategy->setStatus(ZT::kTrackedStatusAvailable, context);
    // One notification from the first pair, where the repeat was dropped, plus two from the second
    // pair, where the repeat was passed on: 1 + 2 = 3.
    ASSERT_EQ(3u, _notifications.size());
    EXPECT_EQ("internet", _notifications[2].name);
    EXPECT_EQ(ZT::kTrackedStatusAvailable, _notifications[2].status);
    EXPECT_EQ(context.toJson(), _notifications[2].context);
}

TEST_F(StatusTrackerTest, CachedFormsAnswerErrorForNamesNotTracked) {
    auto strategy = add("internet");
    SerializableJsonObject context;
    context.string("via", "eth0");
    strategy->setStatus(ZT::kTrackedStatusNotAvailable, context);
    EXPECT_EQ(ZT::kTrackedStatusNotAvailable, _tracker->getCachedStatus("internet"));
    json::Object filled;
    // This entry must be gone afterwards: for a tracked name the object is overwritten with the
    // context, not merged with it.
    filled["stale"] = json::String("x");
    EXPECT_EQ(ZT::kTrackedStatusNotAvailable,
              _tracker->getCachedStatusAndContext("internet", filled));
    EXPECT_TRUE(filled == static_cast<const json::Object&>(context));

    EXPECT_EQ(ZT::kTrackedStatusError, _tracker->getCachedStatus("bluetooth"));
    json::Object untouched;
    untouched["kept"] = json::String("y");
    // A copy to compare with, as a name that is not tracked must leave the caller's object as it
    // was.
    const json::Object before = untouched;
    EXPECT_EQ(ZT::kTrackedStatusError, _tracker->getCachedStatusAndContext("bluetooth", untouched));
    EXPECT_TRUE(before == untouched);
    auto missing = _tracker->getStatus("bluetooth");
    ASSERT_TRUE(missing->rejected());
    EXPECT_EQ("Tracker not found", missing->error().message);
    EXPECT_TRUE(_tracker->getStrategy("bluetooth").isNull());
}

TEST_F(StatusTrackerTest, RemovingStopsTheStrategyAndRejectsItsPromise) {
    auto strategy = add("internet");
    auto promise = _tracker->getStatus("internet");
    _tracker->removeStrategy("internet");
    EXPECT_EQ(1, strategy->stops.load());
    ASSERT_TRUE(promise->rejected());
    EXPECT_EQ("Strategy removed", promise->error().message);
    // The test still holds the strategy, but removal has cut its link to the tracker, so the
    // report goes nowhere.
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    EXPECT_TRUE(_notifications.empty());
    _tracker->removeStrategy("internet");  // unknown now: nothing happens
    EXPECT_EQ(1, strategy->stops.load());
}

TEST_F(StatusTrackerTest, CallbacksAreNumberedFromOneAndCanBeDeregistered) {
    // The fixture registered id 1.
    std::vector<std::string> calls;
    const long second = _tracker->registerForNotifications(
        [&](StatusTracker*, const std::string&, eTrackedStatus, const SerializableJsonObject&) {
            calls.push_back("second");
        });
    EXPECT_EQ(2, second);
    auto strategy = add("internet");
    strategy->setStatus(ZT::kTrackedStatusAvailable);
    _tracker->deregisterForNotifications(second);
    // An id that was not given out is ignored and must not disturb the callback that remains.
    _tracker->deregisterForNotifications(99);
    strategy->setStatus(ZT::kTrackedStatusNotAvailable);
    EXPECT_EQ(std::vector<std::string>{"second"}, calls);
    // The fixture's callback saw both changes, while the deregistered one saw only the first.
    EXPECT_EQ(2u, _notifications.size());
}

TEST_F(StatusTrackerTest, DestroyingTheTrackerStopsStrategiesAndRejectsPromises) {
    auto a = add("a");
    auto b = add("b");
    std::set<std::string> names;
    _tracker->getInstalledStratgies(names);
    EXPECT_EQ((std::set<std::string>{"a", "b"}), names);
    auto promise = _tracker->getStatus("a");
    // Releases the sole handle to the tracker. The strategies and the promise survive through the
    // test's own handles, so their state can be read afterwards.
    _tracker.reset();
    EXPECT_EQ(1, a->stops.load());
    EXPECT_EQ(1, b->stops.load());
    ASSERT_TRUE(promise->rejected());
    EXPECT_EQ("Status tracker shutting down", promise->error().message);
    a->setStatus(ZT::kTrackedStatusAvailable);  // reaches nobody, and nothing breaks
}

// A listener that lingers in its callback: its destruction must wait for the call to end.
class SlowListener : public ZT::TrackedStatusListener {
  public:
    ~SlowListener() override {
        // Has to come first in this destructor: it waits for a running call, which still uses the
        // members and the override of this class. Once this destructor ends, both are gone.
        _statusListenerDispose();
        destroyedAfterCall = callEnded.load();
    }
    void onStatusUpdated(StatusTrackingStrategy*, eTrackedStatus,
                         const SerializableJsonObject&) override {
        inCall = true;
        usleep(200 * 1000);
        callEnded = true;
    }
    std::atomic<bool> inCall{false};
    std::atomic<bool> callEnded{false};
    // Static because it is read after the listener has been deleted.
    static bool destroyedAfterCall;
};
bool SlowListener::destroyedAfterCall = false;

TEST(TrackedStatusListenerTest, DestructionWaitsForACallInProgress) {
    auto* listener = new SlowListener();
    ManualStrategy strategy;
    // A plain pointer that does not keep the listener alive, so disposal must also detach it from
    // the strategy.
    strategy.setTrackingListener(listener);
    std::thread reporter([&] { strategy.setStatus(ZT::kTrackedStatusAvailable); });
    // Waiting for inCall makes the delete fall within the 200 ms that the callback lasts. Without
    // it, the listener could be gone before the report starts and the test would prove nothing.
    if (!ZT::test::Eventually([&] { return listener->inCall.load(); })) {
        ADD_FAILURE() << "the listener was never called";
        // The thread is joined before the return, since destroying a joinable std::thread ends the
        // program. It also still uses the listener and the strategy.
        reporter.join();
        delete listener;
        return;
    }
    delete listener;
    EXPECT_TRUE(SlowListener::destroyedAfterCall);
    reporter.join();
    strategy.setStatus(ZT::kTrackedStatusNotAvailable);  // the listener is gone: no call
}

TEST(ConnectivityTrackerTest, TracksTheInternetOnItsOwnThread) {
    RefPtr<StatusTracker> tracker = ZT::ConnectivityTracker::CreateTracker();
    std::set<std::string> names;
    tracker->getInstalledStratgies(names);
    EXPECT_EQ(std::set<std::string>{"internet"}, names);
    // The first check may still be running on the strategy's thread, so the status is awaited
    // through the promise before the cached value is read.
    auto promise = tracker->getStatus("internet");
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the internet status"));
    ASSERT_TRUE(promise->resolved());
    const eTrackedStatus status = promise->getResult();
    // Either answer will do, because the machine running the test may be offline. Error and
    // unknown are not accepted.
    EXPECT_TRUE(status == ZT::kTrackedStatusAvailable || status == ZT::kTrackedStatusNotAvailable);
    EXPECT_EQ(status, tracker->getCachedStatus("internet"));
    // Starting again while tracking changes nothing; stopping twice is harmless.
    auto strategy = tracker->getStrategy("internet");
    EXPECT_TRUE(strategy->startTracking());
    strategy->stopTracking();
    strategy->stopTracking();
}

TEST(ConnectivityTrackerTest, ReadsNotAvailableInANetworkNamespaceWithoutRoutes) {
    // Moves the calling thread alone into an empty network namespace, and threads it starts later
    // inherit that. The call must therefore come before CreateTracker(). The thread is not moved
    // back, so later tests on it run without a network too.
    if (unshare(CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "cannot make a network namespace here (needs root): " << strerror(errno);
    }
    RefPtr<StatusTracker> tracker = ZT::ConnectivityTracker::CreateTracker();
    auto promise = tracker->getStatus("internet");
    ASSERT_TRUE(ZT::test::WaitForPromise(promise, "the internet status"));
    ASSERT_TRUE(promise->resolved());
    EXPECT_EQ(ZT::kTrackedStatusNotAvailable, promise->getResult());
    EXPECT_EQ("notAvailable", StatusTracker::ToTextStatus(tracker->getCachedStatus("internet")));
}

TEST(ConnectivityTrackerTest, StrategyMayBeStoppedFromInsideItsOwnReport) {
    RefPtr<StatusTracker> tracker(new StatusTracker());
    std::atomic<bool> stopped{false};
    // Registered before the strategy is added, so that the first report cannot be missed. The
    // callback stops the strategy while that report is still in progress; a stop that waited for
    // the report to end would wait for itself.
    tracker->registerForNotifications([&](StatusTracker* t, const std::string& name, eTrackedStatus,
                                          const SerializableJsonObject&) {
        t->getStrategy(name)->stopTracking();
        stopped = true;
    });
    tracker->addStrategy("internet",
                         RefPtr<StatusTrackingStrategy>(new ZT::ConnectivityTrackingStrategyMac()));
    // Bounds the wait, so a report that does not come becomes a failed check after ten seconds and
    // not an endless loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped.load() && std::chrono::steady_clock::now() < end) {
        usleep(1000);
    }
    EXPECT_TRUE(stopped.load());
    // Needed before the end of the scope: locals are destroyed in reverse order, so stopped would
    // go before the tracker, while the callback still refers to it.
    tracker.reset();
}

}  // namespace
