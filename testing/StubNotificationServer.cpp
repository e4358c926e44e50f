/*
 * Plays the notification service with a GLib main loop on its own thread. start() launches run(),
 * which connects, registers the object, requests the name and reports the outcome before it enters
 * the loop; from then on onCall answers clients on that thread and records each Notify. The test's
 * thread reads the records and emits signals over the same connection. The mutex covers the start
 * flags, the records and the id counter, and the destructor stops the loop and joins the thread
 * before it frees the GLib objects.
 */
#include "testing/StubNotificationServer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace ZT {
namespace test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus compares the arguments of incoming calls with these signatures before it calls onCall,
// which therefore unpacks them unchecked. A changed signature here needs the matching format
// string there.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

struct StubNotificationServer::Impl {
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    bool ok = false;
    std::vector<Notification> notifications;
    uint32_t nextId = 1;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    // Set by the service thread before it reports started under the mutex, so it is visible to the
    // test once start() has returned. It stays null when connecting failed.
    GDBusConnection* connection = nullptr;
    std::thread thread;

    // Broadcasts to every listener, as the destination is null, and takes over the floating
    // parameters. The flush sends the signal before the call returns. Callers outside the service
    // thread need a start() that returned true.
    void emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, signal, parameters,
                                      nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    // Runs on the service thread. Each return call consumes the invocation, so a branch must
    // answer exactly once and not touch it afterwards.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "stub", "tarnby", "1.0", "1.2"));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            // The reply goes out before the signal, so the caller has its answer by the time it
            // hears of the closing.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
        } else if (name == "Notify") {
            Notification n;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint32 timeout = 0;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The "&s" strings point into parameters and are not freed; they are copied into the
            // record below. The two iterators are allocated here and must be freed.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            n.appName = app;
            n.appIcon = icon;
            n.summary = summary;
            n.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) {
                n.actions.push_back(action);
            }
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The key is borrowed, but each step hands out a new reference to the value, which the
            // unref at the end of the body releases. Leaving the loop early would leak it. Hints
            // of other types, such as a byte, are not recorded.
            while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                    n.boolHints[key] = g_variant_get_boolean(value);
                } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    n.stringHints[key] = g_variant_get_string(value, nullptr);
                } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
                    // Only the first two members, width and height, are kept; the pixels are
                    // ignored. A 64 by 48 picture is recorded as 64 and 48.
                    gint32 width = 0;
                    gint32 height = 0;
                    g_variant_get_child(value, 0, "i", &width);
                    g_variant_get_child(value, 1, "i", &height);
                    n.imageWidth = width;
                    n.imageHeight = height;
                }
                g_variant_unref(value);
            }
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                // A replacement keeps its id and uses up no new one, yet is added as a further
                // record. Calls with replaces 0, 1 and 0 get the ids 1, 1 and 2 and leave three
                // records.
                n.id = replaces != 0 ? replaces : self->nextId++;
                self->notifications.push_back(n);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    void run() {
        // Must come before the registration: GDBus delivers calls in the context that is the
        // thread's default at that moment, and this is the one the loop runs.
        g_main_context_push_thread_default(context);
        bool owned = false;
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            // A connection of its own, not GLib's shared session connection, so closing it does
            // not disturb other users of the bus in this process.
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
            // Registered before the name is requested, so a client that sees the name finds the
            // object already there.
            const guint registration = g_dbus_connection_register_object(
                connection, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            // DO_NOT_QUEUE: the name is ours at once or not at all.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // The bus answers 1 when the caller has become the name's primary owner; other
                // answers count as failure.
                owned = registration != 0 && result == 1;
                g_variant_unref(reply);
            }
        }
        g_clear_error(&error);
        {
            // started is set on failure too, as start() would otherwise wait forever.
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
            ok = owned;
        }
        ready.notify_all();
        if (owned) {
            g_main_loop_run(loop);
        }
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }
};

// The context and loop are made here and not in run(), so the destructor has both even when
// start() was never called.
StubNotificationServer::StubNotificationServer() : _impl(new Impl) {
    _impl->context = g_main_context_new();
    _impl->loop = g_main_loop_new(_impl->context, FALSE);
}

StubNotificationServer::~StubNotificationServer() {
    if (_impl->thread.joinable()) {
        // The quit is queued as an event of the context. Called directly, it could come before the
        // thread enters g_main_loop_run and be lost, and the join would hang. After a failed start
        // the loop never runs, and the thread ends by itself.
        g_main_context_invoke(
            _impl->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            _impl->loop);
        _impl->thread.join();
    }
    g_main_loop_unref(_impl->loop);
    g_main_context_unref(_impl->context);
}

// Call it once per object: assigning over a thread that is still joinable terminates the process.
// The predicate covers a thread that reports before the wait begins.
bool StubNotificationServer::start() {
    _impl->thread = std::thread([this] { _impl->run(); });
    std::unique_lock<std::mutex> lock(_impl->mutex);
    _impl->ready.wait(lock, [this] { return _impl->started; });
    return _impl->ok;
}

std::vector<StubNotificationServer::Notification> StubNotificationServer::notifications() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->notifications;
}

void StubNotificationServer::invokeAction(uint32_t id, const std::string& action) {
    _impl->emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void StubNotificationServer::close(uint32_t id, uint32_t reason) {
    _impl->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

}  // namespace test
}  // namespace ZT
