#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ZT {
namespace test {

// The desktop's notification service ("org.freedesktop.Notifications") on a test's session bus,
// served by GDBus on a thread of its own: records every Notify call and lets the test answer
// with ActionInvoked and NotificationClosed, as a click or a dismissal would.
class StubNotificationServer {
  public:
    struct Notification {
        uint32_t id = 0;
        std::string appName;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // identifier, label, identifier, label, ...
        std::map<std::string, bool> boolHints;
        std::map<std::string, std::string> stringHints;
        std::string appIcon;
        // The picture sent with the notice ("image-data"): its size, 0 without one.
        int imageWidth = 0;
        int imageHeight = 0;
    };

    StubNotificationServer();
    ~StubNotificationServer();
    StubNotificationServer(const StubNotificationServer&) = delete;
    StubNotificationServer& operator=(const StubNotificationServer&) = delete;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and owns the name.
    bool start();
    std::vector<Notification> notifications();
    void invokeAction(uint32_t id, const std::string& action);
    void close(uint32_t id, uint32_t reason);

    struct Impl;

  private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace test
}  // namespace ZT
