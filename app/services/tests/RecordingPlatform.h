#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/DMPlatformImplementation.h"
#include "app/services/DMUninstallActivityProgress.h"

namespace ZT {
namespace test {

// A platform that keeps each uninstall it is asked for and does nothing else; with
// `refuseWith` set it throws that text instead. The install defaults stay.
class RecordingPlatform : public DMPlatformImplementation {
  public:
    struct Uninstall {
        std::string identifier;
        std::string version;
        int64_t taskId;
        RefPtr<DMUninstallActivityProgress> activity;
    };

    void uninstallContent(const std::string& identifier, const std::string& version,
                          const DMUninstallOptions& options,
                          const RefPtr<DMUninstallActivityProgress>& activity) override {
        if (!refuseWith.empty()) {
            throw std::runtime_error(refuseWith);
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _uninstalls.push_back({identifier, version, options.taskId, activity});
    }

    std::vector<Uninstall> uninstalls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _uninstalls;
    }
    // What the runner does when the helper cannot take the command.
    void giveUp(const RefPtr<DMUninstallActivityProgress>& activity, const std::string& reason) {
        abandonUninstall(activity, reason);
    }

    std::string refuseWith;

  private:
    std::mutex _mutex;
    std::vector<Uninstall> _uninstalls;
};

}  // namespace test
}  // namespace ZT
