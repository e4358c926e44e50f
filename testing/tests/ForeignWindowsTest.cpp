// A test's connection to windows that other processes own, which may go away at any moment.

#include <gtest/gtest.h>

#include "testing/ForeignWindows.h"
#include "testing/XvfbDisplay.h"

namespace {

using ZT::test::CloseForeignDisplay;
using ZT::test::ForeignWindow;
using ZT::test::OpenForeignDisplay;
using ZT::test::ViewableTopWindows;

// Another program's window, on its own connection.
::Window showWindow(Display* owner, const char* title) {
    const ::Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 10, 20, 200, 100,
                                                0, 0, 0);
    XStoreName(owner, window, title);
    XMapWindow(owner, window);
    // Waits until the server has handled the requests. Connections are served independently, so
    // without this another connection could ask for the window before it exists.
    XSync(owner, False);
    return window;
}

bool listed(Display* display, ::Window id) {
    for (const ForeignWindow& window : ViewableTopWindows(display)) {
        if (window.id == id) {
            return true;
        }
    }
    return false;
}

// Uses two connections to one server, so that the owner can destroy a window whose id the test
// still holds.
TEST(ForeignWindows, AWindowGoneBetweenTwoRequestsFailsTheRequestNotTheTestProgram) {
    ZT::test::XvfbDisplay xvfb;
    ASSERT_EQ(xvfb.start(), "");
    Display* owner = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(owner, nullptr);
    Display* test = OpenForeignDisplay(xvfb.name());
    ASSERT_NE(test, nullptr);

    const ::Window window = showWindow(owner, "Going");
    std::vector<ForeignWindow> shown = ViewableTopWindows(test);
    // The server was started for this test alone, so the owner's window is the only one to list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, window);
    EXPECT_EQ(shown[0].title, "Going");
    EXPECT_EQ(shown[0].width, 200);

    // The owner closes it after the test has listed it: what the test then asks of it fails.
    XDestroyWindow(owner, window);
    XSync(owner, False);
    XWindowAttributes attributes;
    // This call waits for a reply, so the failure shows in its return value. Xlib's default error
    // handler would end the program here.
    EXPECT_EQ(XGetWindowAttributes(test, window, &attributes), 0);
    XRaiseWindow(test, window);
    XSetInputFocus(test, window, RevertToPointerRoot, CurrentTime);
    // Raising and focusing send requests without a reply; their errors arrive only once the queue
    // is synced, so the sync is what puts them to the test.
    XSync(test, False);
    EXPECT_FALSE(listed(test, window));

    // The connection still serves.
    const ::Window next = showWindow(owner, "Next");
    EXPECT_TRUE(listed(test, next));

    CloseForeignDisplay(test);
    XCloseDisplay(owner);
}

// Global because Xlib takes a plain function pointer as handler, which a lambda with captures
// cannot become.
int g_othersErrors = 0;

TEST(ForeignWindows, ErrorsOfTheProgramsOtherConnectionsStillReachTheHandlerBefore) {
    ZT::test::XvfbDisplay xvfb;
    ASSERT_EQ(xvfb.start(), "");
    // Xlib keeps one error handler for the whole process, not one per connection. This one must be
    // in place before OpenForeignDisplay to be the "handler before".
    XSetErrorHandler([](Display*, XErrorEvent*) {
        ++g_othersErrors;
        return 0;
    });
    Display* other = XOpenDisplay(xvfb.name().c_str());
    ASSERT_NE(other, nullptr);
    Display* test = OpenForeignDisplay(xvfb.name());
    ASSERT_NE(test, nullptr);

    const ::Window gone = showWindow(other, "Gone");
    XDestroyWindow(other, gone);
    XSync(other, False);
    // The same bad request goes out on each connection in turn: the count stays 0 after the test's
    // own and becomes 1 after the other's.
    XRaiseWindow(test, gone);
    XSync(test, False);
    EXPECT_EQ(g_othersErrors, 0);
    XRaiseWindow(other, gone);
    XSync(other, False);
    EXPECT_EQ(g_othersErrors, 1);

    CloseForeignDisplay(test);
    XCloseDisplay(other);
}

}  // namespace
