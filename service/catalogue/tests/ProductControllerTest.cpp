/*
 * Checks that only the database strand gets the database, that exceptions keep a fixed layout,
 * that notifications are delivered in order and that racing first calls build one controller. A
 * body passed to runOn() runs as a job on a named strand while the test thread waits, and its
 * results come back through its captures. A posted notification becomes an event for the listener,
 * if its kind has one, and then a visit on the notification strand. Both recorders store under a
 * mutex and signal a condition variable, so the test thread can wait for a count instead of
 * sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/ProductException.h"
#include "service/host/TesselEventStream.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::ProductController;
using ZT::ProductException;
using ZT::test::Log4CppCapture;
namespace Notifications = ZT::ProductNotifications;

namespace {

// An upper limit, not a delay: each wait ends as soon as its condition holds, so the full time is
// spent only when something fails.
constexpr auto kWait = std::chrono::seconds(10);

// Runs the body as a job on the pool and strand and waits for it.
template <typename Body>
void runOn(const char* pool, const char* strand, Body body) {
    std::promise<void> done;
    // The promise is set after the body returns, so whatever the body wrote through its captures
    // is visible to the caller once the wait below ends.
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([&] {
                                                body();
                                                done.set_value();
                                                return ZT::eJobSuccess;
                                            }),
                                            pool, strand, 0);
    // ASSERT_EQ may only stand in a function that returns void, which is why results leave through
    // captures and not as a return value.
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

class ProductControllerTest : public ::testing::Test {
  protected:
    // TearDown() takes the job manager down after each test, so both strands have to be added
    // again before a test submits jobs to them.
    void SetUp() override {
        ZT::JobManager& jobs = ZT::JobManager::getInstance();
        jobs.addStrandToPool(ProductController::kDatabasePool, ProductController::kDatabaseStrand, 1);
        jobs.addStrandToPool(ZT::kNotificationPool, ZT::kNotificationStrand, 2);
    }
    // This runs after the locals of the test body are gone, so no job may still need a controller
    // or visitor declared there.
    void TearDown() override { ZT::JobManager::getInstance().shutDownAndDestroy(); }
};

// ---- The database strand ----

TEST_F(ProductControllerTest, OnlyJobsOfTheDatabaseStrandGetTheDatabase) {
    ZT::test::TestDatabase database;
    // The controller is given a pointer to the database, so the database is declared first and
    // outlives it.
    ProductController controller(&database.db());

    Log4CppCapture log("products");
    try {
        controller.databaseOnStrand();
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the key and message are checked too.
        FAIL() << "no exception off the strand";
    } catch (const ProductException& e) {
        EXPECT_EQ(e.key(), "err.prod.threading-error");
        EXPECT_EQ(e.msg(), "");
    }
    // Counted before the next call off the strand, so the one line belongs to the call above.
    EXPECT_EQ(log.countAt(log4cpp::Priority::INFO, "Function called on DB strand"), 1u);

    // An expectation in a body that never ran would fail nothing; the flag shows that it was
    // reached.
    bool onOtherStrand = false;
    runOn(ZT::kNotificationPool, ZT::kNotificationStrand, [&] {
        onOtherStrand = true;
        EXPECT_THROW(controller.databaseOnStrand(), ProductException);
    });
    EXPECT_TRUE(onOtherStrand);

    ZTL::Database* got = nullptr;
    runOn(ProductController::kDatabasePool, ProductController::kDatabaseStrand,
          [&] { got = &controller.databaseOnStrand(); });
    // Comparing addresses shows that the strand gets the very database the controller was built
    // with.
    EXPECT_EQ(got, &database.db());
    EXPECT_EQ(database.rowCount("ZTL_Product"), 0u);
}

// The text is the key, " : ", the message, ": " and the context. With an empty message the two
// separators meet, which gives "err.prod.product-missing : : {{}}".
TEST(ProductExceptionTest, JsonAndWhatTextFollowTheirLayout) {
    struct Case {
        const char* key;
        const char* msg;
        const char* what;
    } const cases[] = {
        {"err.prod.product-missing", "", "err.prod.product-missing : : {{}}"},
        {"err.prod.write-error", "ZTL::DbWriter::Update(dbSuite)",
         "err.prod.write-error : ZTL::DbWriter::Update(dbSuite): {{}}"},
        {"err.prod.bad-params", "missing type info",
         "err.prod.bad-params : missing type info: {{}}"},
    };
    for (const Case& c : cases) {
        const ProductException e(c.key, c.msg);
        EXPECT_STREQ(e.what(), c.what);
        json::Object expected;
        expected["key"] = json::String(c.key);
        expected["msg"] = json::String(c.msg);
        expected["context"] = json::Object();
        // The written texts are compared, so the context has to be there even when it is an empty
        // object.
        EXPECT_EQ(e.toJson(), json::Writer::ToString(expected)) << c.key;
    }
}

// ---- Notifications ----

// Keeps every event the stream sends it.
class RecordingListener : public ZT::TesselEventStreamListener {
  public:
    // The content is copied into a JSON object before the lock is taken, so nothing refers to it
    // after the return and the lock covers only the store.
    bool send(const std::string& eventName, const Serializable& content) override {
        json::Object payload;
        content.populateJsonObject(payload);
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back({eventName, payload});
        _changed.notify_all();
        return true;
    }
    // Returns a copy made under the lock. After a timeout it holds whatever has come so far, and
    // it can hold more than the count, so callers check the size. A count of 0 returns at once.
    std::vector<std::pair<std::string, json::Object>> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, kWait, [&] { return _events.size() >= count; });
        return _events;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::pair<std::string, json::Object>> _events;
};

class RecordingVisitor : public ZT::ProductNotificationVisitor {
  public:
    void visit(Notifications::ProductInstalled& n) override { record("installed " + n.identifier); }
    void visit(Notifications::ProductUninstalled& n) override {
        record("uninstalled " + n.identifier);
    }
    void visit(Notifications::ProductUpgraded& n) override { record("upgraded " + n.identifier); }

    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait_for(lock, kWait, [&] { return _visits.size() >= count; });
        return _visits;
    }
    // A look at the present count without waiting, for checking that nothing has been delivered
    // yet.
    size_t count() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _visits.size();
    }
    // Raised in record() before the mutex is taken and read by the test thread, hence atomic.
    std::atomic<int> offStrand{0};

  private:
    void record(const std::string& what) {
        if (!ZT::JobManager::getInstance().isCallerOnStrand(ZT::kNotificationStrand)) {
            ++offStrand;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _visits.push_back(what);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _visits;
};

// Keeps the order in which the object yields its members, so comparing the result checks order as
// well as names.
std::vector<std::string> memberNames(const json::Object& object) {
    std::vector<std::string> names;
    for (const auto& member : object) {
        names.push_back(member.name);
    }
    return names;
}

TEST_F(ProductControllerTest, NotificationsBecomeEventsThenReachVisitorsOnTheStrand) {
    RefPtr<RecordingListener> listener(new RecordingListener);
    ZT::TesselEventStream& stream = ZT::TesselEventStream::getInstance();
    listener->id = stream.nextListenerId();
    stream.addListener(RefPtr<ZT::TesselEventStreamListener>(listener));
    // Built without a database, since this test only posts notifications.
    ProductController controller;
    RecordingVisitor visitor;
    controller.addVisitor(&visitor);

    // Hold the notification strand so that nothing can be delivered before the posts return.
    std::promise<void> release;
    // The job captures its own copy of the shared future, so it can wait without referring to a
    // local of the test.
    std::shared_future<void> released = release.get_future().share();
    ZT::JobManager::getInstance().submitJob(ZT::makeLambdaJob([released] {
                                                released.wait();
                                                return ZT::eJobSuccess;
                                            }),
                                            ZT::kNotificationPool, ZT::kNotificationStrand, 0);

    controller.notifyService(new Notifications::ProductInstalled("com.example.one", "1.0"));
    controller.notifyService(new Notifications::ProductUpgraded("com.example.one", "2.0", "1.0"));
    controller.notifyService(new Notifications::ProductUninstalled("com.example.two", "3.1", 12));
    // The strand is still blocked here, so a visit by now would have been made outside it.
    EXPECT_EQ(visitor.count(), 0u);
    release.set_value();

    const auto events = listener->waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "tessel.product.installation.registered");
    // The version given to the notification is not part of this event; the identifier is its only
    // member.
    EXPECT_EQ(memberNames(events[0].second), std::vector<std::string>{"identifier"});
    EXPECT_EQ(json::String(events[0].second["identifier"]).Value(), "com.example.one");
    EXPECT_EQ(events[1].first, "tessel.product.uninstalled");
    EXPECT_EQ(memberNames(events[1].second),
              (std::vector<std::string>{"identifier", "version", "fileCount"}));
    EXPECT_EQ(json::String(events[1].second["version"]).Value(), "3.1");
    EXPECT_EQ(json::Number(events[1].second["fileCount"]).Value(), 12);

    // Visitors hear of all three posts, the upgrade included, in the order they were posted.
    EXPECT_EQ(visitor.waitFor(3), (std::vector<std::string>{"installed com.example.one",
                                                            "upgraded com.example.one",
                                                            "uninstalled com.example.two"}));
    EXPECT_EQ(visitor.offStrand.load(), 0);
    // Each event is queued before its visits, so all of them have been sent by now.
    EXPECT_EQ(listener->waitFor(0).size(), 2u) << "an upgrade posts no event";
    // The last delivery job may still hold the controller's lock: let the strand drain before
    // the controller and the visitor go (the service's controller is never destroyed).
    runOn(ZT::kNotificationPool, ZT::kNotificationStrand, [] {});
}

TEST_F(ProductControllerTest, TheFirstCallsOfGetInstanceMayRace) {
    Log4CppCapture log("products");
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // Sized beforehand, with one element for each thread, so the threads write without a lock and
    // join() makes the results visible.
    std::vector<ProductController*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Holds every thread until all eight have started, so that their calls of
            // getInstance() overlap as far as possible.
            while (ready.load() < kThreads) {
                std::this_thread::yield();
            }
            seen[i] = &ProductController::getInstance();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (ProductController* controller : seen) {
        EXPECT_EQ(controller, seen.front());
    }
    // The line must fall within this capture, so nothing earlier in the process may have called
    // getInstance().
    EXPECT_EQ(log.count("Initialized ProductController"), 1u);
}

}  // namespace
