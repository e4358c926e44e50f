// The service program started from a desktop session: it serves the display's main loop, so a
// folder choice opens a real dialog, and a stop signal still ends it while that dialog is open.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "messaging/ServiceSocket.h"
#include "testing/ForeignWindows.h"
#include "testing/ServiceHarness.h"
#include "testing/ServiceProcess.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

using ZT::test::ServiceProcess;

namespace {

// Whether a viewable top-level window with this title is on the display.
bool hasWindowTitled(Display* display, const std::string& title) {
    for (const ZT::test::ForeignWindow& window : ZT::test::ViewableTopWindows(display)) {
        if (window.title == title) {
            return true;
        }
    }
    return false;
}

TEST(ServiceDesktop, OpensDialogsOnTheDisplayAndStopsWhileOneIsOpen) {
    ZT::test::XvfbDisplay xvfb;
    ASSERT_EQ(xvfb.start(), "");
    Display* display = ZT::test::OpenForeignDisplay(xvfb.name());
    ASSERT_NE(display, nullptr);

    ServiceProcess service(TARNBY_SERVICE_PROGRAM);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForSocket(ZT::ServiceSocketPath())) << service.output();
    // Without a display this answers 500 "No display is available for dialogs".
    const ZT::test::ServiceReply reply = ZT::test::SendServiceRequest(
        ZT::ServiceSocketPath(), "/tessel/v1/browse_dir", ZT::eServerRequestUpdate, "{}");
    EXPECT_EQ(reply.status, 0) << reply.body;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        shown = hasWindowTitled(display, "Select a directory");
        if (!shown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(shown);

    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.waitForExit(), 0) << service.output();
    const std::string log = ServiceProcess::serviceLog();
    EXPECT_NE(log.find("Desktop session open: dialogs use the display"), std::string::npos);
    EXPECT_NE(log.find("main: Releasing service resources."), std::string::npos);
    ZT::test::CloseForeignDisplay(display);
}

}  // namespace
