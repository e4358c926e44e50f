#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/JobManager.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/GeneralPasteboard.h"
#include "platform/desktop/GtkKeyWindowFocus.h"
#include "platform/desktop/KeyWindowFocus.h"
#include "testing/XvfbDisplay.h"

using ZT::GeneralPasteboard;
using ZT::test::XvfbDisplay;

namespace {

constexpr int kWaitMilliseconds = 10000;

// One Xvfb display per test, with the desktop opened on it from the test's (main) thread.
class GtkDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string error = display.start();
        ASSERT_EQ(error, "");
        ASSERT_TRUE(ZT::DesktopSession::open());
    }
    void TearDown() override { ZT::JobManager::destroyInstance(); }

    XvfbDisplay display;
};

TEST_F(GtkDesktopTest, ClipboardRoundTripsTextFromTheMainThreadAndFromWorkers) {
    GeneralPasteboard& clipboard = GeneralPasteboard::general();
    clipboard.declareTypes({GeneralPasteboard::kPlainTextType});
    ASSERT_TRUE(clipboard.setString("caf\xc3\xa9 one", GeneralPasteboard::kPlainTextType));
    std::string text;
    ASSERT_TRUE(clipboard.getString(GeneralPasteboard::kPlainTextType, text));
    EXPECT_EQ(text, "caf\xc3\xa9 one");
    const auto types = clipboard.getTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], GeneralPasteboard::kPlainTextType);

    // A worker's calls run on the main thread while it serves its loop.
    std::atomic<bool> done{false};
    std::string read;
    std::thread worker([&] {
        clipboard.declareTypes({GeneralPasteboard::kPlainTextType});
        clipboard.setString("two", GeneralPasteboard::kPlainTextType);
        clipboard.getString(GeneralPasteboard::kPlainTextType, read);
        done = true;
    });
    EXPECT_TRUE(XvfbDisplay::pumpUntil([&] { return done.load(); }, kWaitMilliseconds));
    worker.join();
    EXPECT_EQ(read, "two");

    // Declaring no type, or a type that is not text, leaves nothing to read.
    clipboard.declareTypes({"image/png"});
    EXPECT_FALSE(clipboard.setString("png", "image/png"));
    EXPECT_FALSE(clipboard.getString(GeneralPasteboard::kPlainTextType, text));
}

TEST_F(GtkDesktopTest, EditCommandsReachTheFocusedEntryOfTheActiveWindow) {
    auto* focus = new ZT::GtkKeyWindowFocus();
    ZT::KeyWindowFocus::install(std::unique_ptr<ZT::KeyWindowFocus>(focus));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_entry_set_text(GTK_ENTRY(entry), "selected text");
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    // Without a window manager the window gets keyboard focus only when asked for it.
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(window); },
                                       kWaitMilliseconds));
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); },
                                       kWaitMilliseconds));

    EXPECT_TRUE(focus->isKeyWindowMain() == false);  // no main window named yet
    focus->setMainWindow(window);
    EXPECT_TRUE(focus->isKeyWindowMain());

    ASSERT_TRUE(focus->sendEditAction(ZT::EditAction::SelectAll));
    ASSERT_TRUE(focus->sendEditAction(ZT::EditAction::Copy));
    std::string text;
    ASSERT_TRUE(GeneralPasteboard::general().getString(GeneralPasteboard::kPlainTextType, text));
    EXPECT_EQ(text, "selected text");
    gtk_widget_destroy(window);
    EXPECT_FALSE(focus->sendEditAction(ZT::EditAction::Copy));  // no window has focus now
}

}  // namespace
