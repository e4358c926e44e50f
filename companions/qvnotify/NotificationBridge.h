#pragma once

#include <string>

namespace ZT {

// Shows user notifications. The agent calls it from the tap's I/O thread; an implementation that
// needs another thread hands the work over. No state of the agent's own lives here.
class NotificationBridge {
  public:
    // The key of the default title in the string table, and the title where the table has none.
    static constexpr const char* kDefaultTitle = "Veltro App";
    // Where a click on a notification leads.
    static constexpr const char* kAppUrl = "qvapp://";
    // The only action a notification carries: a click on its body.
    static constexpr const char* kDefaultAction = "default";
    static constexpr const char* kIgnoreAction = "IGNORE_ACTION";

    virtual ~NotificationBridge() = default;
    // Makes the notification service ready; called before every notification.
    virtual void registerLocal() = 0;
    virtual void sendNotification(const std::string& body, const std::string& title) = 0;
};

}  // namespace ZT
