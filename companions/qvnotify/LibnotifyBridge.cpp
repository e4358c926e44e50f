#include "companions/qvnotify/LibnotifyBridge.h"

#include <glib.h>
#include <libnotify/notify.h>
#include <log4cpp/Category.hh>

#include "foundation/LocaleStrings.h"

namespace ZT {

struct LibnotifyBridge::State {
    UrlOpener openUrl;
    std::string defaultTitle;
};

namespace {

struct ShowRequest {
    std::shared_ptr<LibnotifyBridge::State> state;
    std::string body;
    std::string title;
};

void ensureInitialised() {
    if (!notify_is_initted()) {
        notify_init(LibnotifyBridge::kAppName);
    }
}

void onAction(NotifyNotification*, char* action, gpointer data) {
    auto* state = static_cast<std::shared_ptr<LibnotifyBridge::State>*>(data);
    if (action && std::string(action) != NotificationBridge::kIgnoreAction && (*state)->openUrl) {
        (*state)->openUrl(NotificationBridge::kAppUrl);
    }
}

void freeState(gpointer data) { delete static_cast<std::shared_ptr<LibnotifyBridge::State>*>(data); }

// The notification keeps itself until the service reports it closed: its actions arrive on it.
void onClosed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

gboolean show(gpointer data) {
    auto* request = static_cast<ShowRequest*>(data);
    ensureInitialised();
    const std::string title = request->title.empty() ? request->state->defaultTitle : request->title;
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), request->body.c_str(), nullptr);
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_add_action(
        notification, NotificationBridge::kDefaultAction, LibnotifyBridge::kDefaultActionLabel,
        onAction, new std::shared_ptr<LibnotifyBridge::State>(request->state), freeState);
    g_signal_connect(notification, "closed", G_CALLBACK(onClosed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        log4cpp::Category::getInstance(LibnotifyBridge::kLogCategory)
            .warn("Could not show the notification \"" + title +
                  "\": " + (error && error->message ? error->message : "unknown error"));
        g_clear_error(&error);
        g_object_unref(notification);
    }
    return G_SOURCE_REMOVE;
}

void freeRequest(gpointer data) { delete static_cast<ShowRequest*>(data); }

gboolean initialise(gpointer) {
    ensureInitialised();
    return G_SOURCE_REMOVE;
}

}  // namespace

LibnotifyBridge::LibnotifyBridge(GMainContext* context, UrlOpener openUrl)
    : _context(context), _state(std::make_shared<State>()) {
    _state->openUrl = std::move(openUrl);
    const Locale::Strings strings(Locale::StandardLoader(
        kStringTable, kStringTable, Locale::OSLocale::Get(), false, std::string()));
    // A table without the text (or without a file) leaves the text itself.
    _state->defaultTitle = strings.str(kDefaultTitle);
    if (_state->defaultTitle.empty()) {
        _state->defaultTitle = kDefaultTitle;
    }
}

const std::string& LibnotifyBridge::defaultTitle() const { return _state->defaultTitle; }

LibnotifyBridge::~LibnotifyBridge() = default;

void LibnotifyBridge::registerLocal() { g_main_context_invoke(_context, initialise, nullptr); }

void LibnotifyBridge::sendNotification(const std::string& body, const std::string& title) {
    registerLocal();
    g_main_context_invoke_full(_context, G_PRIORITY_DEFAULT, show,
                               new ShowRequest{_state, body, title}, freeRequest);
}

}  // namespace ZT
