/*
 * Stands in for the application's controller and keeps termination reasons and a reload count for
 * a test to read back. The constructor installs the object through setRunning and the destructor
 * sets null, not an earlier controller, so two instances must not overlap.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/controller/AppControllerInterface.h"

namespace ZT {
namespace test {

// The running application controller while it lives: records what it was asked to do.
class FakeAppController : public AppControllerInterface {
  public:
    FakeAppController() { setRunning(this); }
    ~FakeAppController() override { setRunning(nullptr); }
    FakeAppController(const FakeAppController&) = delete;
    FakeAppController& operator=(const FakeAppController&) = delete;

    void requestTermination(const std::string& reason) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _terminationReasons.push_back(reason);
    }
    void reload() override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_reloads;
    }

    // Returns a copy made under the lock, which stays valid while further requests are recorded.
    std::vector<std::string> terminationReasons() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _terminationReasons;
    }
    int reloads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reloads;
    }

  private:
    std::mutex _mutex;
    std::vector<std::string> _terminationReasons;
    int _reloads = 0;
};

}  // namespace test
}  // namespace ZT
