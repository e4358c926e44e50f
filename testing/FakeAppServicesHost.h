#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/AppServicesHost.h"
#include "foundation/RefPtr.h"
#include "testing/RecordingAppNotifier.h"

namespace ZT {
namespace test {

// The running application while it lives: its page's events go to a RecordingAppNotifier, and
// the dialogs it is asked for are counted and kept.
class FakeAppServicesHost : public AppServicesHost {
  public:
    FakeAppServicesHost() : _notifier(new RecordingAppNotifier()) { setCurrent(this); }
    ~FakeAppServicesHost() override { setCurrent(nullptr); }
    FakeAppServicesHost(const FakeAppServicesHost&) = delete;
    FakeAppServicesHost& operator=(const FakeAppServicesHost&) = delete;

    RefPtr<TarnbyAppNotifier> getNotifier() override { return _notifier; }
    void showRestartDialog() override { ++_restartDialogs; }
    void presentError(const std::string& message) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _errors.push_back(message);
    }

    RecordingAppNotifier& page() { return *_notifier; }
    int restartDialogs() const { return _restartDialogs.load(); }
    std::vector<std::string> presentedErrors() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _errors;
    }

  private:
    RefPtr<RecordingAppNotifier> _notifier;
    std::atomic<int> _restartDialogs{0};
    std::mutex _mutex;
    std::vector<std::string> _errors;
};

}  // namespace test
}  // namespace ZT
