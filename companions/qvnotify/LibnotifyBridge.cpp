/*
 * Shows desktop notices through libnotify and opens the application when one is clicked.
 * sendNotification packs the texts and a share of State into a request for the main context, where
 * show builds the notice and remember notes its id. Clicks return by another path: watchClicks
 * subscribes to a D-Bus signal, and onActionInvoked compares its id with those noted before
 * calling openUrl.
 */
#include "companions/qvnotify/LibnotifyBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>
#include <log4cpp/Category.hh>

#include "foundation/LocaleStrings.h"

namespace ZT {

// Touched on the bridge's main context only, but for its construction and release.
struct LibnotifyBridge::State {
    UrlOpener openUrl;
    std::string defaultTitle;
    // Clicks are read from the service's own signal, not through libnotify: libnotify forgets a
    // notice's id once the service reports it closed, and some services report a clicked notice
    // closed before they report the click. The ids of the latest notices, oldest first.
    std::deque<uint32_t> shownIds;
    GDBusConnection* bus = nullptr;
    guint clickSubscription = 0;
    // The application's picture that every notice carries, drawn once.
    GdkPixbuf* picture = nullptr;

    // The subscription holds the bare address of this State, so it has to end here. Dropping the
    // bus reference alone would not end it, as the session connection is shared within the
    // process.
    ~State() {
        if (picture) {
            g_object_unref(picture);
        }
        if (bus) {
            if (clickSubscription) {
                g_dbus_connection_signal_unsubscribe(bus, clickSubscription);
            }
            g_object_unref(bus);
        }
    }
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

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";

// libnotify shows an action only with a callback; the click itself is read in onActionInvoked.
void onAction(NotifyNotification*, char*, gpointer) {}

// One click, of one of the latest notices, is handled once.
void onActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, gpointer data) {
    auto* state = static_cast<LibnotifyBridge::State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        return;
    }
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = std::find(state->shownIds.begin(), state->shownIds.end(), id);
    if (found == state->shownIds.end()) {
        return;
    }
    // Erased before the action is looked at, so a repeated signal finds nothing, and an ignored
    // action uses the notice up as well.
    state->shownIds.erase(found);
    if (action && std::string(action) != NotificationBridge::kIgnoreAction && state->openUrl) {
        state->openUrl(NotificationBridge::kAppUrl);
    }
}

// Subscribed on the bridge's context, where the clicks are then handled.
void watchClicks(LibnotifyBridge::State& state) {
    if (state.bus) {
        return;
    }
    // On failure bus stays null, so the next notice tries again.
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!state.bus) {
        return;
    }
    // State goes in as a plain pointer: a counted one would let the subscription keep State alive,
    // and the destructor that ends it would never run.
    state.clickSubscription = g_dbus_connection_signal_subscribe(
        state.bus, kServiceName, kServiceName, "ActionInvoked", kServicePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onActionInvoked, &state, nullptr);
}

// along is where the point projects onto the segment, 0 at a and 1 at b; the clamp measures points
// beyond an end to that end. From (13, 4) to the segment (0, 0) to (10, 0), 1.3 becomes 1 and the
// distance is 5. The two ends must differ, or the division is by zero.
double distanceToSegment(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double along =
        std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + along * dx), y - (ay + along * dy));
}

// The application's mark: a white V on the application's blue, corners rounded.
GdkPixbuf* drawApplicationPicture() {
    constexpr int kSize = LibnotifyBridge::kIconSize;
    // At a size of 48 the corner radius is 8 and kStroke 3. As kStroke is measured from the centre
    // line, an arm is 6 pixels wide.
    constexpr double kCorner = kSize / 6.0;
    constexpr double kStroke = kSize / 16.0;
    constexpr guint8 kBlue[] = {0x2e, 0x6f, 0xb0};
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
    if (!picture) {
        return nullptr;
    }
    const int stride = gdk_pixbuf_get_rowstride(picture);
    guint8* pixels = gdk_pixbuf_get_pixels(picture);
    const double top = kSize * 0.28;
    const double bottom = kSize * 0.74;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            guint8* pixel = pixels + y * stride + x * 4;
            const double px = x + 0.5;
            const double py = y + 0.5;
            // Distance into the corner zone per axis, 0 outside it. Pixel (0, 0) gives 7.5 and
            // 7.5, about 10.6 together, beyond the radius of 8 and so transparent; pixel (0, 24)
            // gives 7.5 and 0 and is painted.
            const double outX = std::max({kCorner - px, px - (kSize - kCorner), 0.0});
            const double outY = std::max({kCorner - py, py - (kSize - kCorner), 0.0});
            if (std::hypot(outX, outY) > kCorner) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            const bool mark =
                distanceToSegment(px, py, kSize * 0.27, top, kSize * 0.5, bottom) < kStroke ||
                distanceToSegment(px, py, kSize * 0.73, top, kSize * 0.5, bottom) < kStroke;
            for (int c = 0; c < 3; ++c) {
                pixel[c] = mark ? 0xff : kBlue[c];
            }
            pixel[3] = 0xff;
        }
    }
    return picture;
}

// Called after a successful show, as the service assigns the id then. With 8 kept, the ninth
// notice pushes out the first, whose click then does nothing.
void remember(LibnotifyBridge::State& state, NotifyNotification* notification) {
    guint id = 0;
    g_object_get(notification, "id", &id, nullptr);
    state.shownIds.push_back(id);
    if (state.shownIds.size() > LibnotifyBridge::kKeptNotifications) {
        state.shownIds.pop_front();
    }
}

// The notification keeps itself until the service reports it closed: its actions arrive on it.
void onClosed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

// Runs once per request on the main context; G_SOURCE_REMOVE keeps it from being repeated, after a
// failure too. What describes the notice is set before notify_notification_show sends it.
gboolean show(gpointer data) {
    auto* request = static_cast<ShowRequest*>(data);
    ensureInitialised();
    watchClicks(*request->state);
    const std::string title = request->title.empty() ? request->state->defaultTitle : request->title;
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), request->body.c_str(), nullptr);
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_set_hint(notification, "desktop-entry",
                                 g_variant_new_string(LibnotifyBridge::kDesktopEntry));
    // Drawn for the first notice and reused; if drawing fails, the notice goes out without it and
    // the next one tries again.
    if (!request->state->picture) {
        request->state->picture = drawApplicationPicture();
    }
    if (request->state->picture) {
        notify_notification_set_image_from_pixbuf(notification, request->state->picture);
    }
    notify_notification_add_action(notification, NotificationBridge::kDefaultAction,
                                   LibnotifyBridge::kDefaultActionLabel, onAction, nullptr,
                                   nullptr);
    // Connected before showing, so that an early close is not missed; its handler gives up the
    // reference held since creation.
    g_signal_connect(notification, "closed", G_CALLBACK(onClosed), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        log4cpp::Category::getInstance(LibnotifyBridge::kLogCategory)
            .warn("Could not show the notification \"" + title +
                  "\": " + (error && error->message ? error->message : "unknown error"));
        g_clear_error(&error);
        // A notice that was not shown cannot count on a closed signal to release it, so the
        // reference is dropped here.
        g_object_unref(notification);
        return G_SOURCE_REMOVE;
    }
    remember(*request->state, notification);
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

// Queued requests hold their own share of State, which lives until the last of them is freed.
LibnotifyBridge::~LibnotifyBridge() = default;

void LibnotifyBridge::registerLocal() { g_main_context_invoke(_context, initialise, nullptr); }

// initialise goes to the same context first and at the same priority, so it runs before show. Both
// run directly if the calling thread owns the context; from another thread they are queued.
void LibnotifyBridge::sendNotification(const std::string& body, const std::string& title) {
    registerLocal();
    g_main_context_invoke_full(_context, G_PRIORITY_DEFAULT, show,
                               new ShowRequest{_state, body, title}, freeRequest);
}

}  // namespace ZT
