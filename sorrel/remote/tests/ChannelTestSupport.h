#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/CondVar.h"
#include "sorrel/remote/SxChannel.h"

namespace SX_2_3 {
namespace test {

// Polls until the condition holds; a passing test never waits the full bound.
inline bool eventually(const std::function<bool()>& condition, int boundMs = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A sender that keeps what it is given; a drop is reported on request.
class RecordingSender : public SxChannel::Sender {
  public:
    explicit RecordingSender(bool queued = false) : _queued(queued) {}

    bool initSender(const std::string& path) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _path = path;
        return _initResult;
    }
    bool useQueuedSend() override { return _queued; }
    void send(const char* data, int64_t length, SxChannel::ePayloadType type) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.emplace_back(type, std::string(data, static_cast<size_t>(length)));
    }
    void shutdownSender() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.emplace_back(-1, "shutdown");
    }
    void reportDrop() { _dropHandler(); }

    std::vector<std::pair<int, std::string>> sent() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }
    void setInitResult(bool result) { _initResult = result; }

  private:
    bool _queued;
    bool _initResult = true;
    std::mutex _mutex;
    std::string _path;
    std::vector<std::pair<int, std::string>> _sent;
};

// A receiver whose traffic the test hands in; its wait lasts until shutdown.
class ScriptedReceiver : public SxChannel::Receiver {
  public:
    bool initReceiver(const std::string&) override { return true; }
    bool needsBlockingWait() override { return true; }
    void waitOnMessages() override {
        _waited = true;
        _stopped.wait();
    }
    void shutdownReceiver() override { _stopped.signal(); }

    void deliver(const std::string& text) { _handler(text); }
    void deliverRaw(const std::string& bytes) { _rawHandler(bytes.data(), bytes.size()); }
    void reportDrop() { _dropHandler(); }
    bool isStopped() { return _stopped.isSignalled(); }
    bool hasWaited() const { return _waited.load(); }

  private:
    ZT::CondVar _stopped;
    std::atomic<bool> _waited{false};
};

}  // namespace test
}  // namespace SX_2_3
