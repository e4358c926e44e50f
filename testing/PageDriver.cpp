/*
 * Drives a WebKitGTK view from a test: it runs scripts in the page, waits for conditions, clicks
 * elements with X pointer events and saves the window as a PNG. run() makes the asynchronous
 * evaluation blocking by pumping events until the callback marks its record done, and evaluate(),
 * waitFor() and click() build on it. A failed call returns false or an empty string and leaves the
 * reason in _error. click() keeps state between its scripts in variables on the page's window
 * object.
 */
#include "testing/PageDriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "testing/XvfbDisplay.h"

namespace ZT {
namespace test {

namespace {

constexpr int kPollMilliseconds = 50;

struct Evaluation {
    bool done = false;
    bool ok = false;
    std::string json;
    std::string error;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        evaluation->error = error != nullptr ? error->message : "the script failed";
        g_clear_error(&error);
    } else {
        // Undefined has no JSON form, so it is passed on as null: a script that calls a function
        // returning nothing succeeds with "null".
        if (jsc_value_is_undefined(value)) {
            evaluation->json = "null";
            evaluation->ok = true;
        } else if (char* json = jsc_value_to_json(value, 0)) {
            evaluation->json = json;
            evaluation->ok = true;
            g_free(json);
        } else {
            evaluation->error = "the value has no JSON form";
        }
        g_object_unref(value);
    }
    // Set last and on every path, because this flag ends the wait in run().
    evaluation->done = true;
}

// Makes a script string literal by escaping quotes and backslashes: a[name="x"] becomes
// "a[name=\"x\"]". Line breaks pass through unchanged, so the text must be a single line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The web view itself, or the first one inside the widget.
GtkWidget* findWebView(GtkWidget* widget) {
    if (widget == nullptr || WEBKIT_IS_WEB_VIEW(widget)) {
        return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    // The search goes depth first and stops at the first view found. Only the list is freed
    // afterwards; the widgets still belong to their container.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = findWebView(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

}  // namespace

// The view is looked up once, here. If the widget holds none yet, run() reports "no web view" from
// then on.
PageDriver::PageDriver(GtkWidget* webView) : _webView(findWebView(webView)) {}

// Without a view or after a time-out json keeps its old value; after a failed script it becomes
// empty.
bool PageDriver::run(const std::string& script, std::string& json, int timeoutMilliseconds) {
    _error.clear();
    if (_webView == nullptr || !WEBKIT_IS_WEB_VIEW(_webView)) {
        _error = "no web view";
        return false;
    }
    // The evaluation outlives a time-out: its callback may still come, so it is never freed
    // then (a few bytes per timed-out call of a test).
    auto* evaluation = new Evaluation();
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(_webView), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, onEvaluated, evaluation);
    if (!XvfbDisplay::pumpUntil([evaluation] { return evaluation->done; }, timeoutMilliseconds)) {
        _error = "the page did not answer in time";
        return false;
    }
    const bool ok = evaluation->ok;
    json = evaluation->json;
    _error = evaluation->error;
    // The callback has run by now, so nothing else will use the record.
    delete evaluation;
    return ok;
}

std::string PageDriver::evaluate(const std::string& script) {
    std::string json;
    return run(script, json) ? json : std::string();
}

// The condition must be an expression, as it is placed inside a return. With a timeout of zero or
// less it is not evaluated at all and the call fails.
bool PageDriver::waitFor(const std::string& condition, int timeoutMilliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // The wrapper reduces every outcome to true or false: a count of 3 holds, while an exception,
    // such as from an element that does not exist yet, means "not yet" and is tried again.
    const std::string script =
        "!!(function () { try { return (" + condition + "); } catch (e) { return false; } })()";
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string json;
        if (run(script, json, timeoutMilliseconds) && json == "true") {
            return true;
        }
        last = _error.empty() ? json : _error;
        // The predicate never holds, so this is a 50 ms pause during which events are still
        // handled, which a plain sleep would not allow.
        XvfbDisplay::pumpUntil([] { return false; }, kPollMilliseconds);
    }
    _error = "the condition did not hold in time: " + condition + " (last: " + last + ")";
    return false;
}

bool PageDriver::click(const std::string& selector, const std::function<void()>& whileHeld) {
    // A page that is still laying itself out moves its elements, and the pointer may reach the
    // page later than the button on a busy machine: the button goes down only once the element
    // is the one under its centre and the page has seen the pointer there.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDefaultTimeoutMilliseconds);
    const std::string element = "document.querySelector(" + quoted(selector) + ")";
    // Gives null for no element, [x, y, 0] if the centre is covered or outside the viewport, and
    // [x, y, 1] when it can be clicked. A hit on a descendant counts, such as a label inside a
    // button. The listeners are added once per page, in the capture phase, so that elements
    // stopping the event do not hide it from them. Both records are reset on each attempt, so that
    // an earlier click cannot pass for this one.
    const std::string locate =
        "(function () { var e = " + element +
        "; if (!e) { return null; } var r = e.getBoundingClientRect();"
        " var x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
        " var hit = document.elementFromPoint(x, y);"
        " if (!hit || !e.contains(hit)) { return [x, y, 0]; }"
        " if (!window.__pageDriverListens) { window.__pageDriverListens = true;"
        " document.addEventListener('mousemove', function (m) {"
        " window.__pageDriverPointer = [m.clientX, m.clientY]; }, true);"
        " document.addEventListener('mousedown', function () {"
        " window.__pageDriverDown = true; }, true); }"
        " window.__pageDriverPointer = null; window.__pageDriverDown = false;"
        " return [x, y, 1]; })()";
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string json;
        // A missing element fails at once instead of being retried, so wait for it with waitFor()
        // before clicking if it appears late.
        if (!run(locate, json) || json == "null") {
            _error = "no element " + selector;
            return false;
        }
        int x = 0;
        int y = 0;
        int onTop = 0;
        if (std::sscanf(json.c_str(), "[%d,%d,%d]", &x, &y, &onTop) != 3) {
            _error = "no position for " + selector;
            return false;
        }
        GdkWindow* window = gtk_widget_get_window(_webView);
        // These states may pass while the page settles, so they are retried until the deadline;
        // last keeps the reason for the final message.
        if (onTop == 0 || window == nullptr || !gdk_window_is_viewable(window)) {
            last = onTop == 0 ? "another element is over its centre" : "the web view is not shown";
            XvfbDisplay::pumpUntil([] { return false; }, kPollMilliseconds);
            continue;
        }
        GtkAllocation allocation;
        gtk_widget_get_allocation(_webView, &allocation);
        int originX = 0;
        int originY = 0;
        // The origin is in root window coordinates, and page coordinates are added to it one for
        // one, which fits a page zoom and window scale of 1.
        gdk_window_get_origin(window, &originX, &originY);
        // A view without a window of its own is placed by its allocation in its parent's window.
        if (!gtk_widget_get_has_window(_webView)) {
            originX += allocation.x;
            originY += allocation.y;
        }
        Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(_webView));
        // Through a neighbouring pixel, so that the page sees a move even when the pointer
        // already rests on the centre.
        XTestFakeMotionEvent(display, -1, originX + x + 1, originY + y, CurrentTime);
        XTestFakeMotionEvent(display, -1, originX + x, originY + y, CurrentTime);
        XFlush(display);
        // Moves reach the page in order: once it reports a place other than the neighbouring
        // pixel, it has seen the last move.
        const std::string at = std::to_string(x) + ", " + std::to_string(y);
        const std::string pointer = "window.__pageDriverPointer";
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The positions are compared as joined text, since two separate arrays are never === in
        // script. For a centre at 40, 20 the wait ignores "41,20" and ends at any other report;
        // the check after it then demands exactly "40,20". Only the time left is granted, so the
        // whole attempt keeps to one deadline.
        if (left.count() <= 0 ||
            !waitFor(pointer + " && " + pointer + ".join() !== [" + std::to_string(x + 1) + ", " +
                         std::to_string(y) + "].join()",
                     static_cast<int>(left.count()))) {
            last = "the page did not see the pointer";
            break;
        }
        if (evaluate(pointer + ".join() === [" + at + "].join() && " + element +
                     ".contains(document.elementFromPoint(" + at + "))") != "true") {
            // The view or the element moved meanwhile: find it again.
            last = "the element moved under the pointer";
            continue;
        }
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        if (whileHeld) {
            XFlush(display);
            // The press is sent at once and confirmed by the page's mousedown, so whileHeld()
            // starts only when the page knows the button is down.
            if (!waitFor("window.__pageDriverDown === true")) {
                // The button is released on failure too, or it would stay pressed on the display
                // for later clicks.
                XTestFakeButtonEvent(display, 1, False, CurrentTime);
                XFlush(display);
                _error = "the page did not see the button go down on " + selector;
                return false;
            }
            whileHeld();
        }
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        // Success means the events were sent; the page may still be working on the click, so wait
        // for its effect with waitFor().
        XvfbDisplay::pumpPending();
        _error.clear();
        return true;
    }
    _error = "cannot click " + selector + ": " + last;
    return false;
}

bool PageDriver::saveWindowPng(const std::string& path) {
    // The picture shows the whole top-level window around the view, not just the page.
    GtkWidget* toplevel = _webView != nullptr ? gtk_widget_get_toplevel(_webView) : nullptr;
    GdkWindow* window = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
    if (window == nullptr) {
        _error = "the window is not shown";
        return false;
    }
    // Lets events already queued, redraws among them, be handled before the pixels are read.
    XvfbDisplay::pumpPending();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                   gdk_window_get_height(window));
    if (pixels == nullptr) {
        _error = "the window cannot be read";
        return false;
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr) != FALSE;
    if (!saved) {
        _error = error != nullptr ? error->message : "cannot write " + path;
        g_clear_error(&error);
    }
    g_object_unref(pixels);
    return saved;
}

}  // namespace test
}  // namespace ZT
