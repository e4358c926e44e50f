#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/InterfaceStore.h"
#include "service/catalogue/SelfUpdateController.h"

namespace ZT {
namespace test {

// The task controller's self-update services as a test sees them: counts backups, shutdown
// requests and folder clean-ups. The process store keeps the first entry of an interface, so a
// test registers the fake once and resets it.
class FakeSelfUpdateTasks : public SelfUpdateTasks {
  public:
    // The fake registered in the process store (registered on the first call).
    static FakeSelfUpdateTasks& registered() {
        static FakeSelfUpdateTasks* const fake = [] {
            auto* made = new FakeSelfUpdateTasks;
            RegisterInterfaceLazy<SelfUpdateTasks, FakeSelfUpdateTasks>([made] { return made; });
            return made;
        }();
        return *fake;
    }

    bool backUpProductDatabase() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back("backup");
        _changed.notify_all();
        return backupSucceeds;
    }
    void sendClientShutdownRequests(const std::string& reason) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back("shutdown:" + reason);
        _changed.notify_all();
    }
    void emptySelfUpdateDirectory() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back("empty");
        _changed.notify_all();
    }

    // Every call so far, in order: "backup", "shutdown:<reason>", "empty".
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    bool waitForCalls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _calls.size() >= count; });
    }
    void reset() {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.clear();
        backupSucceeds = true;
    }

    bool backupSucceeds = true;

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _calls;
};

}  // namespace test
}  // namespace ZT
