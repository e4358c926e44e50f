#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace ZT {
namespace test {

// Drives a page shown in a web view of this process, on a display of the test's own (Xvfb): runs
// a script in the page and returns its value as JSON, waits for a condition of the page, clicks
// an element through XTest and saves the view's window as PNG. Every call serves the main loop
// while it waits, on the test's (main) thread.
class PageDriver {
  public:
    // Generous: a waited condition returns as soon as it holds, and on a machine busy with many
    // windows and sanitizer builds a page and the service behind it can take half a minute to start.
    static constexpr int kDefaultTimeoutMilliseconds = 60000;

    // webView: the WebKitWebView, or a container holding it; its toplevel window is the one
    // saved and clicked in.
    explicit PageDriver(GtkWidget* webView);

    // The script's completion value as JSON text ("null" for undefined); false when the script
    // threw, the value has no JSON form or the time ran out (`error` says which).
    bool run(const std::string& script, std::string& json,
             int timeoutMilliseconds = kDefaultTimeoutMilliseconds);
    // The same, empty on failure.
    std::string evaluate(const std::string& script);
    // Evaluates the expression until it is true; false when the time ran out first.
    bool waitFor(const std::string& condition,
                 int timeoutMilliseconds = kDefaultTimeoutMilliseconds);
    // A left click at the centre of the first element matching the CSS selector. `whileHeld`,
    // when given, runs once the page has seen the button go down and before it comes up: what a
    // person's click can meet in between.
    bool click(const std::string& selector, const std::function<void()>& whileHeld = {});
    // The view's toplevel window as a PNG file; false when it cannot be read or written.
    bool saveWindowPng(const std::string& path);

    const std::string& error() const { return _error; }

  private:
    GtkWidget* _webView;
    std::string _error;
};

}  // namespace test
}  // namespace ZT
