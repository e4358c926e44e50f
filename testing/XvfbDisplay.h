#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace ZT {
namespace test {

// A virtual X display for one test: Xvfb picks a free display number itself (-displayfd), the
// fixture points DISPLAY at it and stops the server when it goes away. A machine without Xvfb
// fails the test with a message that says so; nothing is skipped silently.
class XvfbDisplay {
  public:
    // Only a guard: the wait ends on the server's report or on its end. A loaded machine took
    // more than 10 s to start it.
    static constexpr int kStartTimeoutMilliseconds = 60000;

    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Empty when the display is up and DISPLAY names it; otherwise why it is not.
    std::string start(int width = 1024, int height = 768);
    void stop();
    // ":N"
    const std::string& name() const { return _name; }

    // Serves the default GLib main context on the calling (main) thread until the condition holds
    // or the time is up; true when it holds.
    static bool pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds);
    // Serves whatever is ready now, without waiting.
    static void pumpPending();

  private:
    pid_t _pid = -1;
    std::string _name;
};

// Writes the toolkit's leak suppressions to `path` whole (beside it, then renamed), for a test
// program whose leak-check options name that file: tests running at once each see a whole file.
void WriteLeakSuppressions(const std::string& path);

}  // namespace test
}  // namespace ZT
