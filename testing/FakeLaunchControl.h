#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "messaging/ServicePaths.h"
#include "platform/launchd/ServiceLaunchControl.h"
#include "testing/FakeService.h"

namespace ZT {
namespace test {

// The launch layer in a test: loading a property list that exists starts a FakeService on the
// service socket, answering the handshake with `version` and `buildStamp` (and whatever
// `configure` adds); stopping or unloading ends it. Records each call by name, in order.
// Install with ServiceLaunchControl::Set; the destructor of InstalledLaunchControl restores the
// platform's.
class FakeLaunchControl : public ServiceLaunchControl {
  public:
    std::string version = "1.0.0";
    std::string buildStamp = "1";
    // False: a service that never comes up, however often it is loaded.
    bool startOnLoad = true;
    std::function<void(FakeService&)> configure;

    int List(const std::string& label, std::string& output) override {
        record("list");
        std::lock_guard<std::mutex> lock(_mutex);
        if (_service) {
            output = "{\n\t\"Label\" = \"" + label + "\";\n\t\"PID\" = 1;\n};";
        } else if (_loadedNotRunning) {
            output = "{\n\t\"Label\" = \"" + label + "\";\n\t\"LastExitStatus\" = -9;\n};";
        } else {
            output = std::string(kNotFound) + " \"" + label + "\"";
        }
        return _service || _loadedNotRunning ? 0 : 113;
    }
    int Load(const std::string& plistPath, bool, std::string& output) override {
        record("load");
        if (!startOnLoad || ::access(plistPath.c_str(), F_OK) != 0) {
            output = "cannot load " + plistPath;
            return 1;
        }
        if (loadedNotRunning()) {
            output = std::string(kServiceLabel) + ": already loaded";
            return 1;
        }
        return start() ? 0 : 1;
    }
    int Start(const std::string&, std::string& output) override {
        record("start");
        if (!loadedNotRunning()) {
            output = "not loaded";
            return 1;
        }
        return start() ? 0 : 1;
    }
    // As if the loaded service had crashed and had not been started again.
    void crash() {
        end();
        std::lock_guard<std::mutex> lock(_mutex);
        _loadedNotRunning = true;
    }
    bool loadedNotRunning() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _loadedNotRunning;
    }
    int Unload(const std::string&, std::string&) override {
        record("unload");
        end();
        return 0;
    }
    int Stop(const std::string&, std::string&) override {
        record("stop");
        end();
        return 0;
    }

    // As if the service had been loaded and were running.
    bool start() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_service) {
            return true;
        }
        _service = std::make_unique<FakeService>();
        _service->addReply({ServicePaths::Tessel::kHandshakePath, eServerRequestPost, 0,
                            R"({"tessel.api.version":"2.0","tessel.session":"tok",)"
                            R"("tessel.app.version":")" +
                                version + R"(","tessel.buildstamp":")" + buildStamp + R"("})"});
        if (configure) {
            configure(*_service);
        }
        if (!_service->start()) {
            _service.reset();
            return false;
        }
        _loadedNotRunning = false;
        return true;
    }
    void end() {
        std::lock_guard<std::mutex> lock(_mutex);
        _loadedNotRunning = false;
        if (_service) {
            _kept.push_back(_service->received());
            _service.reset();
        }
    }
    bool running() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _service != nullptr;
    }
    // What every service run so far received, the running one included.
    std::vector<ReceivedRequest> received() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<ReceivedRequest> all;
        for (const auto& run : _kept) {
            all.insert(all.end(), run.begin(), run.end());
        }
        if (_service) {
            const auto now = _service->received();
            all.insert(all.end(), now.begin(), now.end());
        }
        return all;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.clear();
    }

  private:
    void record(const char* call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
    }

    std::mutex _mutex;
    std::unique_ptr<FakeService> _service;
    bool _loadedNotRunning = false;
    std::vector<std::vector<ReceivedRequest>> _kept;
    std::vector<std::string> _calls;
};

// Puts a FakeLaunchControl in place for its lifetime.
class InstalledLaunchControl {
  public:
    InstalledLaunchControl() : control(std::make_shared<FakeLaunchControl>()) {
        ServiceLaunchControl::Set(control);
    }
    ~InstalledLaunchControl() {
        control->end();
        ServiceLaunchControl::Set(nullptr);
    }
    std::shared_ptr<FakeLaunchControl> control;
};

}  // namespace test
}  // namespace ZT
