#pragma once

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <string>

#include "testing/XvfbDisplay.h"

namespace ZT {
namespace test {

// Drives the page of a web view from a test on the main thread: runs script in it, waits for a
// condition of the page, takes a screenshot. The display fixture serves the main loop meanwhile.
class WebPageDriver {
  public:
    static constexpr int kWaitMilliseconds = 30000;

    explicit WebPageDriver(WebKitWebView* view) : _view(view) {}

    // Runs the body of an async function in the page; its result as JSON text ("undefined" for
    // none), or "error: <message>" when it throws or the page is gone.
    std::string run(const std::string& body) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        const std::string wrapped =
            "var __r = await (async function () {" + body +
            "})(); return __r === undefined ? 'undefined' : JSON.stringify(__r);";
        webkit_web_view_call_async_javascript_function(
            _view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), async, &error);
                if (value != nullptr) {
                    gchar* text = jsc_value_to_string(value);
                    out->text = text != nullptr ? text : "";
                    g_free(text);
                    g_object_unref(value);
                } else {
                    out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
                }
                if (error != nullptr) {
                    g_error_free(error);
                }
                out->done = true;
            },
            &result);
        if (!XvfbDisplay::pumpUntil([&] { return result.done; }, kWaitMilliseconds)) {
            return "error: no answer from the page";
        }
        return result.text;
    }

    // Waits until the expression is true in the page.
    bool waitFor(const std::string& expression, int timeoutMilliseconds = kWaitMilliseconds) {
        const std::string body = "return !!(" + expression + ");";
        return XvfbDisplay::pumpUntil([&] { return run(body) == "true"; }, timeoutMilliseconds);
    }

    // Writes what the view shows as a PNG file.
    bool screenshot(const std::string& path) {
        struct Shot {
            bool done = false;
            bool saved = false;
            std::string path;
        } shot;
        shot.path = path;
        webkit_web_view_get_snapshot(
            _view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto* out = static_cast<Shot*>(data);
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
                if (surface != nullptr) {
                    out->saved = cairo_surface_write_to_png(surface, out->path.c_str()) ==
                                 CAIRO_STATUS_SUCCESS;
                    cairo_surface_destroy(surface);
                }
                out->done = true;
            },
            &shot);
        return XvfbDisplay::pumpUntil([&] { return shot.done; }, kWaitMilliseconds) && shot.saved;
    }

  private:
    WebKitWebView* _view;
};

}  // namespace test
}  // namespace ZT
