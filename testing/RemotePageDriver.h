#pragma once

#include <string>
#include <vector>

namespace ZT {
namespace test {

class AppProcess;

// Drives the page of a desktop program that a test runs as a child (AppProcess), through the
// page-driver module loaded into it: scripts run in the page, the test waits for what the page
// shows, and clicks and typing reach the window as a person's do, through the display (XTest).
// Start the program with environment() added to its variables.
class RemotePageDriver {
  public:
    static constexpr int kWaitMilliseconds = 30000;

    // `socketPath`: where the module listens (under the test's root).
    RemotePageDriver(AppProcess& app, std::string socketPath);

    // The variables that load the module into the program and point it at the socket.
    std::vector<std::string> environment() const;
    // Waits until the module answers; false when the program never opened its socket.
    bool waitUntilReady(int milliseconds = kWaitMilliseconds);

    // Picks the web view that later calls drive: empty for the largest one shown, else the first
    // whose address starts with the prefix.
    void useView(const std::string& addressPrefix) { _view = addressPrefix; }

    // Runs the body of an async function in the page; its result as JSON text ("undefined" for
    // none), or "error: <message>" when it throws or the page does not answer.
    std::string run(const std::string& body);
    // Waits until the expression is true in the page.
    bool waitFor(const std::string& expression, int milliseconds = kWaitMilliseconds);
    // Clicks the centre of the first element that matches the CSS selector, once it is shown.
    bool click(const std::string& selector, int milliseconds = kWaitMilliseconds);
    // Clicks the first element matching the selector whose text is exactly `text`, once shown.
    bool clickText(const std::string& text, const std::string& selector = "button",
                   int milliseconds = kWaitMilliseconds);
    // Types into the focused element of the window.
    bool type(const std::string& text);
    // The text the page shows (its body's innerText).
    std::string text();
    // Writes the view's visible part as a PNG file.
    bool snapshot(const std::string& path);

    // A JavaScript string literal holding the text.
    static std::string literal(const std::string& text);

    // Why the last call failed.
    const std::string& error() const { return _error; }

  private:
    // One request; false with _error set when the module answered an error or nothing.
    bool request(const std::string& verb, const std::string& payload, std::string& answer,
                 int milliseconds = kWaitMilliseconds);

    AppProcess& _app;
    std::string _socketPath;
    std::string _view;
    std::string _error;
};

}  // namespace test
}  // namespace ZT
