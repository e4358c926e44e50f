#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "companions/qvnotify/NotificationBridge.h"

typedef struct _GMainContext GMainContext;

namespace ZT {

// Notifications through libnotify (the desktop's notification service on the session bus).
// Every libnotify call runs on one main context, the main thread's loop: sendNotification hands
// the work over from whatever thread calls it. A notification has the title (or the default
// title: the agent's string table's text for "Veltro App", that text itself without one), the body, no sound and only the default action, a click on it, which opens "qvapp://"; a
// dismissal opens nothing. A notification that cannot be shown is logged (WARN, category
// "qvnotify").
class LibnotifyBridge : public NotificationBridge {
  public:
    // The application name the notification service sees.
    static constexpr const char* kAppName = "qvnotify";
    static constexpr const char* kDefaultActionLabel = "Open Veltro App";
    static constexpr const char* kLogCategory = "qvnotify";
    // The agent's string table, beside its program:
    // <system app support>/Veltro/qvnotify/translations/qvnotify_<locale>.json.
    static constexpr const char* kStringTable = "qvnotify";
    // The side of the application's picture that every notice carries, in pixels.
    static constexpr int kIconSize = 48;
    // The agent's desktop entry (data/qvnotify.desktop), named to the notification service.
    static constexpr const char* kDesktopEntry = "qvnotify";
    // How many of the latest notices still take a click, also once reported closed.
    static constexpr size_t kKeptNotifications = 8;

    using UrlOpener = std::function<void(const std::string& url)>;

    // `context` must outlive the bridge and be run by its thread. The string table of the
    // user's language is read here, once.
    LibnotifyBridge(GMainContext* context, UrlOpener openUrl);
    ~LibnotifyBridge() override;

    void registerLocal() override;
    void sendNotification(const std::string& body, const std::string& title) override;
    const std::string& defaultTitle() const;

    struct State;

  private:
    GMainContext* _context;
    std::shared_ptr<State> _state;
};

}  // namespace ZT
