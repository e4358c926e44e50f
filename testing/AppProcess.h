#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/RunProgram.h"

namespace ZT {
namespace test {

class XvfbDisplay;

// The desktop application as a child program under the test's root, on a virtual display of its
// own (Xvfb), with the web engine's compositing and the accessibility bus off. The test starts
// the fake service (on the root's socket) and, when it wants one, a private session bus before
// start(); without a bus the child gets none, so no test touches the user's. The fixture reads
// the program's log, finds windows by title, sends keys through XTest and saves the display as
// PNG under the build folder's test-screenshots/.
class AppProcess {
  public:
    static constexpr int kStartTimeoutMilliseconds = 60000;

    struct Window {
        unsigned long id = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::string title;
    };
    // An RGB colour of the display.
    struct Pixel {
        unsigned char red = 0;
        unsigned char green = 0;
        unsigned char blue = 0;
    };

    // `program`: the built program's path.
    explicit AppProcess(std::string program);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Variables ("NAME=value", or "NAME" to remove) the program's later starts get too.
    void addEnvironment(const std::vector<std::string>& variables);
    // Starts the display (once) and the program with the arguments; empty when it runs,
    // otherwise why not.
    std::string start(const std::vector<std::string>& arguments = {});
    // Another start of the program on the same display, bus and root (a later "veltro-app URL").
    std::unique_ptr<ChildProgram> startAnother(const std::vector<std::string>& arguments);

    ChildProgram& child() { return *_child; }
    // What the program wrote so far: standard output and error, then its log file.
    std::string log();
    bool waitForLog(const std::string& text, int milliseconds = kStartTimeoutMilliseconds);
    ProgramResult waitForExit(int milliseconds = kStartTimeoutMilliseconds);

    // The viewable top-level windows, with their titles.
    std::vector<Window> windows();
    // Top-level windows (and their direct children) whose title is exactly `title`.
    std::vector<Window> windowsTitled(const std::string& title);
    bool waitForWindow(const std::string& title, Window& window,
                       int milliseconds = kStartTimeoutMilliseconds);
    // Focuses the window and types the key (an X keysym name: "Return", "q") with the modifiers
    // ("Control_L") held.
    bool pressKey(const Window& window, const std::string& key,
                  const std::vector<std::string>& modifiers = {});
    // A left click at a point of the screen, the pointer arriving first as with a person's hand.
    bool clickAt(int x, int y);
    // Types the text (printable ASCII, "\n" as Return) into the window that has the focus.
    bool typeText(const std::string& text);
    // Reads what the program wrote so far, so that it never blocks on a full pipe.
    void drainOutput();
    // The display's pixels of a rectangle, row by row; empty when it cannot be read.
    std::vector<Pixel> pixels(int x, int y, int width, int height);
    // Saves the whole display as test-screenshots/<name>; the path, or empty on failure.
    std::string saveScreenshot(const std::string& name);

    const std::string& displayName() const;

  private:
    std::string _program;
    std::unique_ptr<XvfbDisplay> _display;
    std::unique_ptr<ChildProgram> _child;
    std::vector<std::string> _environment;
    void* _x = nullptr;  // the test's own connection to the display (Display*)
};

}  // namespace test
}  // namespace ZT
