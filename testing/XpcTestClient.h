#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpc/Connection.h"

namespace ZT {
namespace test {

// A client of a platform/xpc service for tests: one connection to the named service, requests
// answered synchronously, and every event that is not a reply kept in order.
class XpcTestClient {
  public:
    // A request ends with its reply or with the connection (the service closed it or died); this
    // is only a guard against a broken service. A reply may include the start of a service that a
    // connection wakes, which takes seconds in a sanitizer build on a busy machine.
    static constexpr std::chrono::milliseconds kReplyWait{60000};

    explicit XpcTestClient(const std::string& serviceName)
        : _state(std::make_shared<State>()),
          _connection(xpc::Connection::createMachService(serviceName)) {
        std::shared_ptr<State> state = _state;
        _connection->setEventHandler([state](const xpc::Event& event) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->events.push_back(event);
            state->changed.notify_all();
        });
        _connection->resume();
    }
    ~XpcTestClient() { _connection->cancel(); }
    XpcTestClient(const XpcTestClient&) = delete;
    XpcTestClient& operator=(const XpcTestClient&) = delete;

    xpc::Event request(const xpc::Dictionary& message,
                       std::chrono::milliseconds wait = kReplyWait) {
        return _connection->sendMessageWithReplySync(message, wait);
    }
    void send(const xpc::Dictionary& message) { _connection->sendMessage(message); }

    // Waits until the connection's handler has seen an event of that kind.
    bool waitForEvent(xpc::Event::Kind kind, std::chrono::milliseconds wait = kReplyWait) {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->changed.wait_for(lock, wait, [&] {
            for (const auto& event : _state->events) {
                if (event.kind() == kind) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<xpc::Event> events() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->events;
    }
    xpc::Connection& connection() { return *_connection; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<xpc::Event> events;
    };
    std::shared_ptr<State> _state;
    std::shared_ptr<xpc::Connection> _connection;
};

}  // namespace test
}  // namespace ZT
