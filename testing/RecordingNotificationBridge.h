/*
 * Stores notifications and counts registrations under one mutex, handing out copies.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "companions/qvnotify/NotificationBridge.h"

namespace ZT {
namespace test {

// Keeps every notification (body, title) it is asked to show.
class RecordingNotificationBridge : public NotificationBridge {
  public:
    struct Shown {
        std::string body;
        std::string title;
    };
    void registerLocal() override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_registrations;
    }
    void sendNotification(const std::string& body, const std::string& title) override {
        // Every send also counts as a registration: one direct call and two sends give 3. It runs
        // before the lock below because registerLocal() takes the same non-recursive mutex, and
        // holding it here would deadlock.
        registerLocal();
        std::lock_guard<std::mutex> lock(_mutex);
        _shown.push_back({body, title});
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _shown;
    }
    int registrations() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _registrations;
    }

  private:
    std::mutex _mutex;
    std::vector<Shown> _shown;
    int _registrations = 0;
};

}  // namespace test
}  // namespace ZT
