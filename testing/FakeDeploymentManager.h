#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/DeploymentManagerInterface.h"
#include "foundation/json/Serializable.h"

namespace ZT {
namespace test {

// The process-wide deployment manager while it lives: keeps each helper-tool report as JSON
// text and accepts a completion report when `acceptCompletions` is set. Uninstalls get the
// manager's local task ids (-101, -102, ...) unless the platform is marked unsupported; every
// uninstall, installer start and repair is recorded.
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

    int64_t uninstallContent(const std::string& identifier, const std::string& version) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_supported) {
            throw std::runtime_error("Platform not supported");
        }
        _uninstalls.emplace_back(identifier, version);
        return --_lastTaskId;
    }
    void installProduct(const std::string& identifier, const std::string& path) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _installs.emplace_back(identifier, path);
        if (!_installFailure.empty()) {
            throw std::runtime_error(_installFailure);
        }
    }
    void repairService() override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_repairs;
    }
    // Recorded also when the platform is unsupported, where it then throws as the real one.
    void resetDatabase() override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_resets;
        if (!_supported) {
            throw std::runtime_error("Platform not supported");
        }
    }

    void setPlatformSupported(bool supported) {
        std::lock_guard<std::mutex> lock(_mutex);
        _supported = supported;
    }
    // A non-empty text makes installProduct throw it (after recording the call).
    void setInstallFailure(const std::string& text) {
        std::lock_guard<std::mutex> lock(_mutex);
        _installFailure = text;
    }
    // (identifier, version) of each uninstall, in order.
    std::vector<std::pair<std::string, std::string>> uninstalls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _uninstalls;
    }
    // (identifier, path) of each installer start, in order.
    std::vector<std::pair<std::string, std::string>> installs() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _installs;
    }
    int repairs() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _repairs;
    }
    int resets() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _resets;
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
    bool _supported = true;
    int64_t _lastTaskId = -100;
    std::string _installFailure;
    std::vector<std::pair<std::string, std::string>> _uninstalls;
    std::vector<std::pair<std::string, std::string>> _installs;
    int _repairs = 0;
    int _resets = 0;
};

}  // namespace test
}  // namespace ZT
