/*
 * Runs the real GTK dialogs on a private Xvfb display and checks what they show and return. Each
 * dialog call blocks until it is answered, so a test first sets a shown hook, which receives the
 * dialog widget, inspects or fills it and sends the response a user would give. The hook writes
 * into the test's locals, and the checks follow once the call has returned. A hook stays set until
 * the next one replaces it or TearDown clears it.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Url.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/GtkNativeDialog.h"
#include "platform/desktop/NativeDialog.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

using ZT::NativeDialog;
using ZT::test::XvfbDisplay;

namespace {

// An upper limit only: the wait ends as soon as the dialog is mapped.
constexpr int kDialogWaitMilliseconds = 10000;

// The dialog as it is on screen, for a person to look at.
bool saveScreenshot(void* dialog, const std::string& name) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
    // A dialog not yet realized has no window, which ends in false below.
    GdkPixbuf* pixbuf = window == nullptr
                            ? nullptr
                            : gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                         gdk_window_get_height(window));
    if (pixbuf == nullptr) {
        return false;
    }
    // A folder that already exists is fine. A failure here is not checked, as the save then fails
    // and gives false.
    g_mkdir_with_parents(TARNBY_SCREENSHOT_DIR, 0755);
    const std::string path = std::string(TARNBY_SCREENSHOT_DIR) + "/" + name;
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved != FALSE;
}

std::string textProperty(void* dialog, const char* name) {
    gchar* text = nullptr;
    // For a string property g_object_get returns a fresh copy that the caller must free; the null
    // ends the list of properties.
    g_object_get(dialog, name, &text, nullptr);
    std::string out = text != nullptr ? text : "";
    // g_free accepts null, so an unset property needs no case of its own and reads as empty text.
    g_free(text);
    return out;
}

// The labels of the dialog's buttons, left to right.
std::vector<std::string> buttonLabels(void* dialog) {
    std::vector<std::string> labels;
    // The buttons of a GtkMessageDialog still live in its action area.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child != nullptr; child = child->next) {
        // Other widgets in the area have no button label and are passed over.
        if (GTK_IS_BUTTON(child->data)) {
            labels.push_back(gtk_button_get_label(GTK_BUTTON(child->data)));
        }
    }
    // Only the list is ours; the buttons and their label strings stay with the dialog.
    g_list_free(children);
    return labels;
}

// Waits, inside the dialog's own loop, until it is on screen and drawn.
void waitUntilDrawn(void* dialog) {
    XvfbDisplay::pumpUntil([dialog] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; },
                           kDialogWaitMilliseconds);
    // Being mapped does not mean being painted. This condition never holds, so the loop is served
    // for the full 300 ms and drawing can finish before a screenshot.
    XvfbDisplay::pumpUntil([] { return false; }, 300);
}

// Gives each test its own display and a folder for the choosers to start in. The display must run
// before the session opens on it.
class NativeDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        folder = ZT::test::TestRoot::makeFolder("chooser");
    }
    void TearDown() override {
        // The hooks capture a test's locals by reference, so none may stay set after the test's
        // body has ended.
        ZT::GtkNativeDialog::setShownHook(nullptr);
        ZT::JobManager::destroyInstance();
    }

    XvfbDisplay display;
    std::string folder;
};

TEST_F(NativeDialogTest, FiltersOfSeveralPairsAllowExactlyTheirExtensions) {
    // Joins a filter made from a list of extensions with one made from a single extension, to show
    // that pairs can be appended to each other.
    ZT::FileTypeFilter filter =
        NativeDialog::makeSimpleExtensionList("Images", std::vector<std::string>{"png", "jpg"});
    const ZT::FileTypeFilter tiff = NativeDialog::makeSimpleExtensionList("TIFF", "tif");
    filter.insert(filter.end(), tiff.begin(), tiff.end());
    // The entry already present must survive: the extensions are added after it, giving kept, png,
    // jpg, tif.
    std::vector<std::string> flat = {"kept"};
    NativeDialog::getFlatListOfFileExtensions(filter, flat);
    EXPECT_EQ(flat, (std::vector<std::string>{"kept", "png", "jpg", "tif"}));

    std::vector<std::pair<std::string, bool>> allowed;
    std::string title;
    // Asks the filter GTK really shows about sample names, instead of trying to select files.
    ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
        title = gtk_window_get_title(GTK_WINDOW(dialog));
        GtkFileFilter* shown = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        // The names probe the edges: b.JPG shows that case is ignored, e.tiff that tif must match
        // the whole extension, and png that a name without a dot does not count.
        for (const char* file : {"a.png", "b.JPG", "c.tif", "d.gif", "e.tiff", "png"}) {
            GtkFileFilterInfo info = {};
            // Tells GTK which fields of the info are filled in; here only the display name is.
            info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
            info.display_name = file;
            allowed.emplace_back(file, shown != nullptr && gtk_file_filter_filter(shown, &info));
        }
        // Without a response OpenFileDialog would not return. Cancelling is enough, as only the
        // filter, the title and the cleared list are checked.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    // Starts with an entry, so that an empty list afterwards proves the call cleared it even
    // though the dialog was cancelled.
    std::vector<ZT::Url> urls = {ZT::Url::CreateFromFilePath("/stale")};
    EXPECT_FALSE(NativeDialog::OpenFileDialog(ZT::LocStr("Choose images"), urls, folder, true,
                                              &filter, false));
    EXPECT_TRUE(urls.empty()) << "the list is cleared first";
    EXPECT_EQ(title, "Choose images");
    EXPECT_EQ(allowed, (std::vector<std::pair<std::string, bool>>{{"a.png", true},
                                                                  {"b.JPG", true},
                                                                  {"c.tif", true},
                                                                  {"d.gif", false},
                                                                  {"e.tiff", false},
                                                                  {"png", false}}));
}

TEST_F(NativeDialogTest, AChosenFolderEndsInASlashAndACancelLeavesTheOutputs) {
    struct Case {
        const char* what;
        gint response;
        bool chosen;
    } const cases[] = {
        {"chosen", GTK_RESPONSE_ACCEPT, true},
        {"cancelled", GTK_RESPONSE_CANCEL, false},
    };
    // Both dialogs go through both responses, so every check has a counterpart in which the output
    // must not change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
            // Choosing a folder means making it the current one and then accepting. The cancelled
            // case does the same, so only the response differs.
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
            gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        });
        // A marker no dialog would produce: finding it again after a cancel shows the output was
        // not written.
        std::string path = "unchanged";
        EXPECT_EQ(NativeDialog::getDirectoryPath(path, "Select a folder", folder, true), c.chosen);
        // A folder /tmp/a comes back as /tmp/a/, so a file name can be appended directly.
        EXPECT_EQ(path, c.chosen ? folder + "/" : "unchanged");

        ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
            // Types over the suggested clip.mov, so the result shows that the name in the dialog
            // counts and not the suggestion.
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "export.mov");
            gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        });
        std::string saved = "unchanged";
        EXPECT_EQ(
            NativeDialog::SaveFileDialog(ZT::LocStr("Export"), "clip.mov", saved, folder, nullptr),
            c.chosen);
        EXPECT_EQ(saved, c.chosen ? folder + "/export.mov" : "unchanged");
    }
}

// The same pair of texts is shown both ways round: a prompt has the title as its main text and the
// body as secondary text, a warning the reverse.
TEST_F(NativeDialogTest, PromptsLeadWithTheTitleAndWarningsWithTheBody) {
    const ZT::LocPair texts("application.restart", "Restart Dir Izedora now?",
                            "The update is ready; your work is saved first.");
    // What the hook saw, copied out while the dialog is up so that the checks need no widget after
    // the call.
    struct Seen {
        std::string text;
        std::string secondary;
        std::vector<std::string> buttons;
        bool screenshot = false;
    };
    Seen prompt;
    ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
        // The picture needs a painted window, so the wait comes before the reading and the
        // response.
        waitUntilDrawn(dialog);
        prompt.text = textProperty(dialog, "text");
        prompt.secondary = textProperty(dialog, "secondary-text");
        prompt.buttons = buttonLabels(dialog);
        prompt.screenshot = saveScreenshot(dialog, "app-dialog-prompt.png");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    // The OK response counts as yes, although the function is named for yes and no; the buttons
    // checked below read Cancel and OK too.
    EXPECT_TRUE(NativeDialog::PromptYesNo(texts));
    EXPECT_EQ(prompt.text, texts.getTitle());
    EXPECT_EQ(prompt.secondary, texts.getText());
    // The affirmative button sits at the trailing edge, where the desktop expects it.
    EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Cancel", "OK"}));
    EXPECT_TRUE(prompt.screenshot);

    // Only the answer matters here, so this hook neither waits nor reads anything. It replaces the
    // previous one, which would have answered OK.
    ZT::GtkNativeDialog::setShownHook(
        [&](void* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); });
    EXPECT_FALSE(NativeDialog::PromptOkayCancel(texts));

    Seen warning;
    ZT::GtkNativeDialog::setShownHook([&](void* dialog) {
        waitUntilDrawn(dialog);
        warning.text = textProperty(dialog, "text");
        warning.secondary = textProperty(dialog, "secondary-text");
        warning.buttons = buttonLabels(dialog);
        warning.screenshot = saveScreenshot(dialog, "app-dialog-warning.png");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    // Gives no answer to check; the hook's response just lets the call return.
    NativeDialog::ShowWarning(texts);
    EXPECT_EQ(warning.text, texts.getText());
    EXPECT_EQ(warning.secondary, texts.getTitle());
    // A warning offers no choice, so a single button is expected, whatever its label.
    EXPECT_EQ(warning.buttons.size(), 1u);
    EXPECT_TRUE(warning.screenshot);
}

}  // namespace
