/*
 * Runs the prompts against real GTK dialogs on an Xvfb display. A worker makes the blocking call
 * while the test thread runs the loop that shows the dialog; a hook then inspects the dialog and
 * sends a response, which closes it and lets the worker return. The hook must be set before the
 * call, since nothing else answers the dialog. Hooks capture the test's locals by reference, so
 * what they record is read only after the call has returned.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/GtkNativeDialog.h"
#include "service/desktop/LocalDialogs.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

using ZT::LocalDialogs;
using ZT::test::XvfbDisplay;

namespace {

constexpr int kWaitMilliseconds = 15000;

// The desktop opened on a fresh Xvfb display; a hook answers each dialog as soon as it is up.
class GtkDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The display must be running before the session opens, because GTK connects to it then.
        // start() returns an error text, empty on success, so a failure prints its reason.
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        folder = ZT::test::TestRoot::makeFolder("chooser");
    }
    void TearDown() override {
        // The hook still refers to locals of the finished test body, so it must not outlive the
        // test.
        ZT::GtkNativeDialog::setShownHook(nullptr);
        ZT::JobManager::destroyInstance();
    }

    // Runs the call on a worker while the main thread serves its loop.
    template <typename T>
    T fromWorker(std::function<T()> call) {
        auto result = std::async(std::launch::async, call);
        EXPECT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            kWaitMilliseconds));
        return result.get();
    }

    XvfbDisplay display;
    std::string folder;
};

TEST_F(GtkDialogsTest, FolderChooserRunsOnTheMainThreadAndAnswersWithATrailingSlash) {
    // Only the accept response counts as a choice. Cancelling and closing the window both give
    // false and leave the list empty.
    struct Case {
        const char* what;
        gint response;
        bool chosen;
    } const cases[] = {
        {"accept", GTK_RESPONSE_ACCEPT, true},
        {"cancel", GTK_RESPONSE_CANCEL, false},
        {"close", GTK_RESPONSE_DELETE_EVENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string title;
        bool onMainThread = false;
        // Set anew in each pass, because it captures that pass's title, onMainThread and c.
        ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
            onMainThread = ZT::JobManager::getInstance().isCallerOnUIThread();
            title = gtk_window_get_title(GTK_WINDOW(dialog));
            EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
                      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog)));
            gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        });
        std::vector<std::string> paths;
        const bool chosen = fromWorker<bool>([&] {
            return LocalDialogs::getInstance().promptForDirectory("Select a directory", paths,
                                                                  false, folder);
        });
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_TRUE(onMainThread);
        EXPECT_EQ(title, "Select a directory");
        if (c.chosen) {
            // The hook selects nothing, so accepting answers with the folder the chooser started
            // in, and the prompt adds the slash.
            EXPECT_EQ(paths, std::vector<std::string>{folder + "/"});
        } else {
            EXPECT_TRUE(paths.empty());
        }
    }
}

TEST_F(GtkDialogsTest, SavePanelProposesTheNameAndAllowsOnlyTheFilteredExtensions) {
    std::string proposed;
    bool overwriteConfirmed = false;
    std::vector<std::pair<std::string, bool>> allowed;
    ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // GTK returns a newly allocated string here, which the caller must free; g_free accepts
        // null.
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        proposed = name != nullptr ? name : "";
        g_free(name);
        overwriteConfirmed = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        // The names probe the rule: "b.MP4" passes because case is ignored, and "mov" fails
        // because a bare name without a dot has no extension. As a.mov and b.MP4 come from
        // different groups, one active filter must cover both.
        for (const char* file : {"a.mov", "b.MP4", "c.txt", "mov"}) {
            GtkFileFilterInfo info = {};
            // contains tells GTK which fields of info are filled in, so the filter has only the
            // display name to judge by.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = file;
            // A missing filter is recorded as false, so it fails the comparison instead of passing
            // as one that allows everything.
            allowed.emplace_back(file, filter != nullptr && gtk_file_filter_filter(filter, &info));
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    std::string path;
    const ZT::FileTypeFilter movies = {{"QuickTime", {"mov"}}, {"MPEG-4", {"mp4"}}};
    ASSERT_TRUE(fromWorker<bool>([&] {
        return LocalDialogs::getInstance().promptForSaveFile("Export", "clip.mov", path, movies,
                                                             folder);
    }));
    EXPECT_EQ(proposed, "clip.mov");
    EXPECT_TRUE(overwriteConfirmed);
    EXPECT_EQ(path, folder + "/clip.mov");
    EXPECT_EQ(allowed, (std::vector<std::pair<std::string, bool>>{
                           {"a.mov", true}, {"b.MP4", true}, {"c.txt", false}, {"mov", false}}));
}

TEST_F(GtkDialogsTest, QuestionsAnswerTrueOnlyForOkAndWarningsNever) {
    std::vector<std::string> shown;
    // Captured by reference, so changing it between calls changes what the same hook answers. That
    // is sound because no dialog is open at those points.
    gint response = GTK_RESPONSE_OK;
    ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
        gchar* text = nullptr;
        // g_object_get hands back a copy of the string that must be freed, and the closing nullptr
        // ends its argument list.
        g_object_get(dialog, "text", &text, nullptr);
        shown.push_back(text != nullptr ? text : "");
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    });
    const ZT::LocPair texts("k", "Restart now?", "Your work is saved first.");
    LocalDialogs& local = LocalDialogs::getInstance();
    EXPECT_TRUE(
        fromWorker<bool>([&] { return local.runSimplePrompt(texts, LocalDialogs::kOkayCancel); }));
    response = GTK_RESPONSE_CANCEL;
    EXPECT_FALSE(
        fromWorker<bool>([&] { return local.runSimplePrompt(texts, LocalDialogs::kYesNo); }));
    response = GTK_RESPONSE_OK;
    EXPECT_FALSE(local.showWarning(texts));  // on the main thread: shown in place
    // The questions lead with the title, the warning with the body.
    EXPECT_EQ(shown, (std::vector<std::string>{"Restart now?", "Restart now?",
                                               "Your work is saved first."}));
}

}  // namespace
