/*
 * Turns each posted event into text and appends it to one list shared under a mutex. Readers get
 * copies, so a test can inspect them while posts go on.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/TarnbyAppNotifier.h"
#include "foundation/json/Serializable.h"

namespace ZT {
namespace test {

// Keeps every event posted to the page: its name and its content as JSON text.
class RecordingAppNotifier : public TarnbyAppNotifier {
  public:
    using Event = std::pair<std::string, std::string>;

    int post(const std::string& eventName, const Serializable& content) override {
        // Serialised before the lock is taken, so toJson() never runs with the mutex held.
        const std::string text = content.toJson();
        std::lock_guard<std::mutex> lock(_mutex);
        _events.emplace_back(eventName, text);
        return 0;
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        // events() locks and returns a copy; locking here as well would deadlock, as std::mutex
        // isn't recursive.
        for (const Event& event : events()) {
            result.push_back(event.first);
        }
        return result;
    }

  private:
    std::mutex _mutex;
    std::vector<Event> _events;
};

}  // namespace test
}  // namespace ZT
