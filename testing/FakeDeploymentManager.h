#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/json/Serializable.h"
#include "messaging/DeploymentManagerInterface.h"

namespace ZT {
namespace test {

// The process-wide deployment manager while it lives: keeps each helper-tool report as JSON
// text and accepts a completion report when `acceptCompletions` is set.
class FakeDeploymentManager : public DeploymentManagerInterface {
  public:
    FakeDeploymentManager() {
        _current = this;
        setProvider(&current);
    }
    ~FakeDeploymentManager() override {
        setProvider(nullptr);
        _current = nullptr;
    }
    FakeDeploymentManager(const FakeDeploymentManager&) = delete;
    FakeDeploymentManager& operator=(const FakeDeploymentManager&) = delete;

    void processExternalToolProgress(const Serializable& report) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _progress.push_back(report.toJson());
    }
    bool processExternalToolCompletion(const Serializable& report) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _completions.push_back(report.toJson());
        return _acceptCompletions;
    }

    void setAcceptCompletions(bool accept) {
        std::lock_guard<std::mutex> lock(_mutex);
        _acceptCompletions = accept;
    }
    std::vector<std::string> progressReports() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _progress;
    }
    std::vector<std::string> completionReports() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _completions;
    }

  private:
    static DeploymentManagerInterface& current() { return *_current; }

    static inline FakeDeploymentManager* _current = nullptr;
    std::mutex _mutex;
    std::vector<std::string> _progress;
    std::vector<std::string> _completions;
    bool _acceptCompletions = true;
};

}  // namespace test
}  // namespace ZT
