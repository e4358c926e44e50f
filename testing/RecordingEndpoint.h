#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sorrel/api/SxEndpoint.h"

namespace ZT {
namespace test {

// A transport endpoint that keeps every message it gets (from, to, text, thread). It can answer
// each message, throw from its handler, relay for chosen ids, or hold a delivery until released.
class RecordingEndpoint : public SX_2_3::SxEndpoint {
  public:
    struct Received {
        std::string from;
        std::string to;
        std::string text;
        std::thread::id thread;
    };
    // Called with each message after it is recorded; its text, when not empty, goes back to the
    // sender.
    using Reply = std::function<std::string(const Received&)>;

    explicit RecordingEndpoint(const std::string& id) : SX_2_3::SxEndpoint(id) {}

    void onMessageFromTransport(const std::string& from, const std::string& to,
                                const std::string& text) override {
        Received message{from, to, text, std::this_thread::get_id()};
        Reply reply;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _received.push_back(message);
            _inDelivery = true;
            _changed.notify_all();
            _changed.wait(lock, [&] { return !_blocking; });
            _inDelivery = false;
            _changed.notify_all();
            if (_throws) {
                throw std::runtime_error("endpoint failure");
            }
            reply = _reply;
        }
        if (reply) {
            const std::string answer = reply(message);
            if (!answer.empty()) {
                sendMessage(from, answer);
            }
        }
    }

    bool canRelayMessageFromTransport(const std::string&, const std::string& to) override {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& id : _relayed) {
            if (id == to) {
                return true;
            }
        }
        return false;
    }

    void relayFor(const std::string& id) {
        std::lock_guard<std::mutex> lock(_mutex);
        _relayed.push_back(id);
    }
    void setReply(Reply reply) {
        std::lock_guard<std::mutex> lock(_mutex);
        _reply = std::move(reply);
    }
    void setThrows(bool throws) {
        std::lock_guard<std::mutex> lock(_mutex);
        _throws = throws;
    }
    // While blocking, a delivery waits inside the handler until release().
    void block() {
        std::lock_guard<std::mutex> lock(_mutex);
        _blocking = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _blocking = false;
        _changed.notify_all();
    }
    // Waits until a delivery is inside the handler; true when one is.
    bool waitInDelivery(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _inDelivery; });
    }
    bool waitForCount(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _received.size() >= count; });
    }

    std::vector<Received> received() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _received.clear();
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received.size();
    }

  private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Received> _received;
    std::vector<std::string> _relayed;
    Reply _reply;
    bool _throws = false;
    bool _blocking = false;
    bool _inDelivery = false;
};

}  // namespace test
}  // namespace ZT
