// A GTK module that tests load into a desktop program they run as a child (GTK_MODULES names
// it): it listens on the Unix socket that TARNBY_PAGE_DRIVER_SOCKET names and, on the program's
// main thread, runs scripts in its web views, tells where an element is on the screen and saves
// a view's snapshot. The program itself carries no such door; only a test opens it.
//
// One request per connection. Request: "<verb>\t<view>\t<length>\n" and <length> bytes; reply:
// "ok\t<length>\n" or "error\t<length>\n" and <length> bytes. <view> picks the web view: empty
// for the largest one shown, else the first whose address starts with it. Verbs:
//   run    the bytes are the body of an async function; the reply is its result as JSON
//   point  the bytes are a CSS selector; the reply is "x y", the element's centre on the screen
//   snapshot  the bytes are a PNG path; the view's visible part is written there
//   views  the reply lists the web views' addresses, one a line
#include <cairo.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kSocketVariable = "TARNBY_PAGE_DRIVER_SOCKET";
// A request larger than this is a broken client, not a script.
constexpr gsize kMaxRequestBytes = 4 * 1024 * 1024;
constexpr gsize kMaxHeaderBytes = 4096;

struct Request {
    GSocketConnection* connection = nullptr;
    std::string verb;
    std::string view;
    std::string payload;
};

void reply(Request* request, bool ok, const std::string& text) {
    const std::string head =
        std::string(ok ? "ok" : "error") + "\t" + std::to_string(text.size()) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(request->connection));
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(request->connection), nullptr, nullptr);
    g_object_unref(request->connection);
    delete request;
}

void collectViews(GtkWidget* widget, std::vector<WebKitWebView*>& views);

void collectChild(GtkWidget* child, gpointer data) {
    collectViews(child, *static_cast<std::vector<WebKitWebView*>*>(data));
}

void collectViews(GtkWidget* widget, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        views.push_back(WEBKIT_WEB_VIEW(widget));
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), collectChild, &views);
    }
}

std::vector<WebKitWebView*> allViews() {
    std::vector<WebKitWebView*> views;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        collectViews(GTK_WIDGET(item->data), views);
    }
    g_list_free(toplevels);
    return views;
}

std::string addressOf(WebKitWebView* view) {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

WebKitWebView* findView(const std::string& selector) {
    WebKitWebView* best = nullptr;
    long bestArea = -1;
    for (WebKitWebView* view : allViews()) {
        if (!selector.empty()) {
            if (addressOf(view).compare(0, selector.size(), selector) == 0) {
                return view;
            }
            continue;
        }
        if (!gtk_widget_is_visible(GTK_WIDGET(view)) || !gtk_widget_get_mapped(GTK_WIDGET(view))) {
            continue;
        }
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
        const long area = static_cast<long>(allocation.width) * allocation.height;
        if (area > bestArea) {
            best = view;
            bestArea = area;
        }
    }
    return best;
}

struct Script {
    Request* request;
    WebKitWebView* view;
    // Turns the script's JSON result into the reply (point needs a translation first).
    void (*finish)(Script*, bool ok, const std::string& text);
};

void runScript(Script* script, const std::string& body) {
    const std::string wrapped =
        "var __r = await (async function () {" + body +
        "\n})(); return __r === undefined ? 'undefined' : JSON.stringify(__r);";
    webkit_web_view_call_async_javascript_function(
        script->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* pending = static_cast<Script*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), async, &error);
            std::string text;
            const bool ok = value != nullptr;
            if (value != nullptr) {
                gchar* json = jsc_value_to_string(value);
                text = json != nullptr ? json : "";
                g_free(json);
                g_object_unref(value);
            } else {
                text = error != nullptr ? error->message : "the script failed";
            }
            g_clear_error(&error);
            pending->finish(pending, ok, text);
        },
        script);
}

void finishRun(Script* script, bool ok, const std::string& text) {
    reply(script->request, ok, text);
    delete script;
}

// The page gave the element's centre in the view; the screen's coordinates add the view's origin.
void finishPoint(Script* script, bool ok, const std::string& text) {
    int x = 0;
    int y = 0;
    if (!ok || std::sscanf(text.c_str(), "[%d,%d]", &x, &y) != 2) {
        reply(script->request, false, ok ? "no element " + script->request->payload : text);
        delete script;
        return;
    }
    GtkWidget* widget = GTK_WIDGET(script->view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr) {
        reply(script->request, false, "the web view is not shown");
        delete script;
        return;
    }
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        originX += allocation.x;
        originY += allocation.y;
    }
    reply(script->request, true, std::to_string(originX + x) + " " + std::to_string(originY + y));
    delete script;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void snapshot(Request* request, WebKitWebView* view) {
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* pending = static_cast<Request*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (surface == nullptr) {
                const std::string why = error != nullptr ? error->message : "no snapshot";
                g_clear_error(&error);
                reply(pending, false, why);
                return;
            }
            const bool saved = cairo_surface_write_to_png(surface, pending->payload.c_str()) ==
                               CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
            reply(pending, saved, saved ? pending->payload : "cannot write " + pending->payload);
        },
        request);
}

void dispatch(Request* request) {
    if (request->verb == "views") {
        std::string list;
        for (WebKitWebView* view : allViews()) {
            list += addressOf(view) + "\n";
        }
        reply(request, true, list);
        return;
    }
    WebKitWebView* view = findView(request->view);
    if (view == nullptr) {
        reply(request, false, "no web view " + request->view);
        return;
    }
    if (request->verb == "run") {
        runScript(new Script{request, view, finishRun}, request->payload);
    } else if (request->verb == "point") {
        runScript(new Script{request, view, finishPoint},
                  "var e = document.querySelector(" + quoted(request->payload) +
                      "); if (!e) { return null; } e.scrollIntoView({block: 'nearest'});"
                      " var r = e.getBoundingClientRect(); if (r.width < 1 || r.height < 1)"
                      " { return null; } return [Math.round(r.left + r.width / 2),"
                      " Math.round(r.top + r.height / 2)];");
    } else if (request->verb == "snapshot") {
        snapshot(request, view);
    } else {
        reply(request, false, "unknown verb " + request->verb);
    }
}

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    auto* request = new Request;
    request->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    // The client writes its whole request at once: a blocking read here is short.
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string head;
    char c = 0;
    while (head.size() < kMaxHeaderBytes && g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1 &&
           c != '\n') {
        head += c;
    }
    const size_t first = head.find('\t');
    const size_t second = first == std::string::npos ? first : head.find('\t', first + 1);
    if (second == std::string::npos) {
        reply(request, false, "bad request");
        return TRUE;
    }
    request->verb = head.substr(0, first);
    request->view = head.substr(first + 1, second - first - 1);
    const unsigned long long length = std::strtoull(head.c_str() + second + 1, nullptr, 10);
    if (length > kMaxRequestBytes) {
        reply(request, false, "request too large");
        return TRUE;
    }
    request->payload.resize(length);
    gsize read = 0;
    if (length > 0 &&
        (!g_input_stream_read_all(in, &request->payload[0], length, &read, nullptr, nullptr) ||
         read != length)) {
        reply(request, false, "short request");
        return TRUE;
    }
    dispatch(request);
    return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_module_init(gint*, gchar***) {
    const char* variable = std::getenv(kSocketVariable);
    if (variable == nullptr || *variable == '\0') {
        return;
    }
    const std::string path = variable;
    // The program's own helper processes (the web engine's) must neither load the module nor
    // take the socket over.
    g_unsetenv(kSocketVariable);
    g_unsetenv("GTK_MODULES");
    ::unlink(path.c_str());
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        g_printerr("page driver: cannot listen on %s: %s\n", path.c_str(), error->message);
        g_clear_error(&error);
        g_object_unref(address);
        g_object_unref(service);
        return;
    }
    g_object_unref(address);
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), nullptr);
    g_socket_service_start(service);
    // Kept for the life of the program.
}
