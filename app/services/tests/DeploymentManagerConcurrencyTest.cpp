/*
 * Lets several threads request uninstalls from one DeploymentManager while a relay thread reports
 * on them, then checks that ids, answers and page events add up. An id enters the queue after
 * uninstallContent has returned, so the relay does not report on an uninstall that is still being
 * set up. The checks follow the joins and need no lock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services/DeploymentManager.h"
#include "app/services/tests/PageEvents.h"
#include "app/services/tests/RecordingPlatform.h"
#include "testing/FakeAppServicesHost.h"

using namespace ZT;

namespace {

using ToolReport = test::EventContent;

// Task ids handed from the requesting threads to the relay's thread.
class IdQueue {
  public:
    void push(int64_t id) {
        std::lock_guard<std::mutex> lock(_mutex);
        _ids.push_back(id);
        _changed.notify_one();
    }
    // Blocks while the queue is empty and has no end signal, so a caller must not pop more ids
    // than will be pushed.
    int64_t pop() {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition is tested under the lock before waiting, so an id pushed earlier is not
        // missed and a spurious wakeup goes back to waiting.
        _changed.wait(lock, [&] { return !_ids.empty(); });
        const int64_t id = _ids.front();
        _ids.pop_front();
        return id;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<int64_t> _ids;
};

}  // namespace

// Uninstalls are requested from several threads while the relay's thread reports on the ones
// already running: every uninstall gets its own id, and each posts exactly its events.
TEST(DeploymentManagerConcurrency, UninstallsAndReportsFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    test::FakeAppServicesHost host;
    DeploymentManager manager(std::make_unique<test::RecordingPlatform>());

    IdQueue running;
    // Sized before the threads start; each requester appends to its own list, so the lists need no
    // lock.
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> requesters;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop changes it while the thread runs.
        requesters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int64_t id =
                    manager.uninstallContent("net.veltro.example", "1.0", DMUninstallOptions());
                ids[t].push_back(id);
                running.push(id);
            }
        });
    }
    // Written by the relay alone and read after its join; each accepted completion adds 1.
    int accepted = 0;
    std::thread relay([&] {
        for (int n = 0; n < kThreads * kPerThread; ++n) {
            const std::string taskId = std::to_string(running.pop());
            manager.processExternalToolProgress(ToolReport(
                R"({"tool_taskId":")" + taskId + R"(","tool_progress":"0","tool_total":"2"})"));
            accepted += manager.processExternalToolCompletion(ToolReport(
                R"({"tool_taskId":")" + taskId + R"(","tool_hasFailed":"0","tool_hasAborted":"0"})"));
        }
    });
    for (std::thread& thread : requesters) {
        thread.join();
    }
    relay.join();

    std::set<int64_t> unique;
    for (const auto& list : ids) {
        unique.insert(list.begin(), list.end());
    }
    ASSERT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(*unique.rbegin(), -101);
    // 200 ids downwards from -101 end at -300. Together with the count of distinct ids, the two
    // bounds leave no room for a gap.
    EXPECT_EQ(*unique.begin(), -100 - kThreads * kPerThread);
    EXPECT_EQ(accepted, kThreads * kPerThread);
    EXPECT_EQ(manager.runningUninstalls(), 0u);

    // Per task: the item, stage "uninstall.finished", then completed.
    std::map<int64_t, std::vector<std::string>> perTask;
    // Events of different tasks may interleave on the page; grouping by id keeps the order within
    // each task.
    for (const test::PageEvent& event : test::PageEvents(host.page())) {
        perTask[static_cast<int64_t>(event.taskNumber("taskId"))].push_back(event.name);
    }
    ASSERT_EQ(perTask.size(), unique.size());
    const std::vector<std::string> expected = {
        "tessel.activity.progress", "tessel.activity.progress", "tessel.activity.completed"};
    for (const auto& task : perTask) {
        EXPECT_EQ(task.second, expected) << task.first;
    }
}
