#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace ZT {
namespace test {

// A connection to a display whose windows belong to other processes. Any of them may go away
// between two requests; Xlib's own error handler answers that by ending the test program, so on
// these connections an X error only fails the request that met it. Errors of the process's other
// connections (a toolkit's, with its own traps) still reach the handler that was there before.
Display* OpenForeignDisplay(const std::string& name);
void CloseForeignDisplay(Display* display);

struct ForeignWindow {
    ::Window id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // _NET_WM_NAME, else WM_NAME; empty when it has none.
    std::string title;
};

// The viewable top-level windows, in stacking order (bottom first).
std::vector<ForeignWindow> ViewableTopWindows(Display* display);

}  // namespace test
}  // namespace ZT
