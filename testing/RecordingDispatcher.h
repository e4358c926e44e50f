#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/Serializable.h"
#include "messaging/RPC_Client.h"
#include "messaging/RemoteEventDispatcher.h"

namespace ZT {
namespace test {

// Stands in for the web-app server towards resources: keeps every event and client call it is
// asked to send, in order, as (name, payload JSON). A send can be made to throw, as a server
// whose client went away.
class RecordingDispatcher : public RemoteEventDispatcher, public RPC_Client {
  public:
    using Sent = std::pair<std::string, std::string>;

    Dispatch getRemoteDispatcher() override {
        return [this](const std::string& event, const Serializable& payload) {
            record(event, payload.toJson());
        };
    }
    void performClientRPC(const std::string& method, const Serializable* params) override {
        record(method, params != nullptr ? params->toJson() : std::string("{}"));
    }
    void performClientRPC_s(const std::string& method, const std::string& params) override {
        record(method, params);
    }

    void failSends(bool fail) {
        std::lock_guard<std::mutex> lock(_mutex);
        _fail = fail;
    }
    std::vector<Sent> sent() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> names;
        for (const Sent& s : _sent) {
            names.push_back(s.first);
        }
        return names;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.clear();
    }
    // Waits until at least `count` sends were made; true when they were.
    bool waitForCount(size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _sent.size() >= count; });
    }

  private:
    void record(const std::string& name, const std::string& payload) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_fail) {
            throw std::runtime_error("client went away");
        }
        _sent.emplace_back(name, payload);
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Sent> _sent;
    bool _fail = false;
};

}  // namespace test
}  // namespace ZT
