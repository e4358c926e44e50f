/*
 * Drives the licence window through real GTK widgets on a virtual X display. The fixture starts
 * the display, initialises GTK, points the resources at the built bundle and installs a scripted
 * dialog backend, in that order. Tests then get a controller from open(), click its buttons and
 * compare the outcome with the text buffer, a picture of the window, the files on disk and the
 * list of dialogs shown. The last test needs no window and styles a loose box of buttons.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "companions/installer/LicenceFile.h"
#include "companions/installer/ZTEULAWindowController.h"
#include "companions/installer/ZTThemeUtils.h"
#include "companions/installer/tests/BundleCopy.h"
#include "companions/installer/tests/WidgetImage.h"
#include "foundation/PlatformLocations.h"
#include "testing/FakeNativeDialog.h"
#include "testing/TestRoot.h"
#include "testing/XvfbDisplay.h"

namespace fs = std::filesystem;
using ZT::ZTEULAWindowController;
using ZT::test::WidgetImage;
using ZT::test::XvfbDisplay;

namespace {

// Reads in binary mode because the saved copy is compared with the licence byte for byte. A
// missing file reads as empty.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The buffer belongs to the view and is not released, whereas the returned text is a fresh
// allocation that must go to g_free once copied. FALSE leaves out text hidden by tags.
std::string bufferText(GtkTextView* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

// Counts direct entries only, hidden ones included, so a forgotten temporary file would raise the
// number.
size_t entriesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// The licence window over the built bundle's resources, on a fresh display, with dialogs answered
// by a script.
class LicenceWindowTest : public ::testing::Test {
  protected:
    // GTK connects to the display while initialising, so the display must be up first. A failed
    // ASSERT here makes googletest skip the test body, though TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ZT::PlatformLocations::setMainBundleResourcesDir(
            ZT::test::BuiltInstallerResources().string());
        dialogs = std::make_shared<ZT::test::FakeNativeDialog>();
        // The fixture keeps its own reference so that tests can queue answers and read the record
        // of dialogs afterwards.
        ZT::NativeDialog::setBackend(dialogs);
        folder = ZT::test::TestRoot::makeFolder("saved");
    }
    void TearDown() override { ZT::NativeDialog::setBackend(nullptr); }

    // Loads the window and serves events for up to ten seconds until it is mapped. Failures are
    // only recorded here, so a caller must check the pointer for null before using it.
    std::unique_ptr<ZTEULAWindowController> open() {
        auto controller = ZTEULAWindowController::loadAndShow();
        EXPECT_NE(controller, nullptr);
        if (controller != nullptr) {
            EXPECT_TRUE(XvfbDisplay::pumpUntil(
                [&] { return gtk_widget_get_mapped(GTK_WIDGET(controller->window())); }, 10000));
        }
        return controller;
    }

    XvfbDisplay display;
    std::shared_ptr<ZT::test::FakeNativeDialog> dialogs;
    std::string folder;
};

}  // namespace

TEST_F(LicenceWindowTest, ClosingHidesAndReopeningShowsTheSameWindow) {
    auto controller = open();
    ASSERT_NE(controller, nullptr);
    GtkTextView* text = controller->eulaTextView;
    const std::string shown = bufferText(text);
    EXPECT_EQ(shown.rfind("TARNBY SOFTWARE LICENSE AGREEMENT\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\u201Cas is\u201D"), std::string::npos);
    EXPECT_NE(shown.find("\u00A9 2024 Tarnby."), std::string::npos);
    EXPECT_EQ(gtk_text_view_get_left_margin(text), ZTEULAWindowController::kTextInset);
    EXPECT_EQ(gtk_text_view_get_top_margin(text), ZTEULAWindowController::kTextInset);
    // The heading is bold.
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(text), &start);
    // The list is the caller's to free, but the tags in it are not, hence g_slist_free without
    // unreferencing. Only the first tag is asked for its weight.
    GSList* tags = gtk_text_iter_get_tags(&start);
    ASSERT_NE(tags, nullptr);
    int weight = 0;
    g_object_get(tags->data, "weight", &weight, nullptr);
    g_slist_free(tags);
    EXPECT_EQ(weight, PANGO_WEIGHT_BOLD);
    // The italic words alone are italic.
    const auto styleAt = [&](const std::string& words) {
        // find() counts bytes while GTK counts characters, so the position has to be converted.
        // Each curly quote takes three bytes for one character, so one such quote before the words
        // would put an unconverted offset two too far.
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_offset(
            gtk_text_view_get_buffer(text), &at,
            static_cast<int>(g_utf8_pointer_to_offset(shown.c_str(),
                                                      shown.c_str() + shown.find(words))));
        GSList* found = gtk_text_iter_get_tags(&at);
        int style = PANGO_STYLE_NORMAL;
        for (GSList* tag = found; tag != nullptr; tag = tag->next) {
            // A tag that does not set a style still reports a default one, so "style-set" is asked
            // first. GTK lists tags by rising priority, which lets the last one that sets a style
            // win.
            gboolean set = FALSE;
            g_object_get(tag->data, "style-set", &set, nullptr);
            if (set) {
                g_object_get(tag->data, "style", &style, nullptr);
            }
        }
        g_slist_free(found);
        return style;
    };
    EXPECT_EQ(styleAt("The software is provided"), PANGO_STYLE_ITALIC);
    EXPECT_EQ(styleAt("Tarnby is not liable"), PANGO_STYLE_NORMAL);

    // Serves the events still waiting, so that layout and drawing have caught up before the
    // picture is taken.
    XvfbDisplay::pumpPending();
    WidgetImage screenshot(gtk_bin_get_child(GTK_BIN(controller->window())));
    EXPECT_TRUE(screenshot.save("installer-licence.png"));
    // The dark background around the buttons.
    EXPECT_PRED2(ZT::test::SameColour, screenshot.rgb(2, screenshot.height() - 2),
                 WidgetImage::rgbOf(ZT::ZTThemeUtils::mainBackgroundColor()));

    // The close button hides; the next request shows the same window, its text not reloaded.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(text), &end);
    // The added mark would be lost if reopening loaded the licence again; the last check looks for
    // it. The length -1 means the text ends at its null byte.
    gtk_text_buffer_insert(gtk_text_view_get_buffer(text), &end, "[read]", -1);
    GtkWindow* window = controller->window();
    // This emits the signal directly and its handlers run before it returns, so the result can be
    // checked without serving events.
    gtk_button_clicked(controller->closeButton);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    controller->show();
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_EQ(bufferText(text), shown + "[read]");
}

TEST_F(LicenceWindowTest, SavingCopiesTheLicenceAndNeverReplacesAFile) {
    auto controller = open();
    ASSERT_NE(controller, nullptr);
    std::string licence;
    ASSERT_TRUE(ZT::LicenceFile::Read(licence));

    // A new file: the licence's bytes, readable by all.
    const std::string saved = folder + "/Tarnby Software License.rtf";
    // The answer must be queued before the click, because the file is examined as soon as the
    // click returns.
    dialogs->answer({saved});
    gtk_button_clicked(controller->saveButton);
    EXPECT_EQ(contentOf(saved), licence);
    struct stat status {};
    ASSERT_EQ(::stat(saved.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // An existing file stays as it was, and an alert says so.
    const std::string existing = folder + "/mine.rtf";
    std::ofstream(existing) << "mine";
    dialogs->answer({existing});
    gtk_button_clicked(controller->saveButton);
    EXPECT_EQ(contentOf(existing), "mine");

    // Cancelled: nothing written, nothing said.
    dialogs->answer({});
    // An empty answer stands for a cancelled dialog. It still adds one "save" entry to the record,
    // but no warning.
    gtk_button_clicked(controller->saveButton);

    // A folder that is not there: an alert too.
    EXPECT_FALSE(controller->saveLicenseTo(folder + "/missing/x.rtf"));

    const auto shown = dialogs->shown();
    // One for the new file, two for the existing one (save and warning), one for the cancelled
    // dialog and one warning for the missing folder make five.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[0].suggestedName, ZTEULAWindowController::kSuggestedFileName);
    EXPECT_EQ(shown[1].kind, "save");
    EXPECT_EQ(shown[2].kind, "warning");
    EXPECT_NE(shown[2].text.find(existing), std::string::npos);
    EXPECT_NE(shown[2].text.find("already exists"), std::string::npos);
    EXPECT_EQ(shown[3].kind, "save");
    EXPECT_EQ(shown[4].kind, "warning");
    // The two are the saved licence and mine.rtf, so the failed save did not create its missing
    // folder either.
    EXPECT_EQ(entriesIn(folder), 2u);  // no temporary file left
}

TEST_F(LicenceWindowTest, ContentStyleColoursPlainButtonTitlesOnly) {
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // A new widget has a floating reference. Sinking it makes the test the owner, so the unref at
    // the end destroys the box together with its buttons.
    g_object_ref_sink(view);
    GtkWidget* plain = gtk_button_new_with_label("Plain");
    GtkWidget* check = gtk_check_button_new_with_label("Check");
    gtk_container_add(GTK_CONTAINER(view), plain);
    gtk_container_add(GTK_CONTAINER(view), check);
    ZTEULAWindowController::setContentViewStyle(view);
    const auto hasColour = [](GtkWidget* button) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
        // A label has no attribute list until one is set, so a non-null list means that the style
        // touched it. GtkCheckButton derives from GtkButton, so a mere "is a button" test would
        // colour it too.
        return gtk_label_get_attributes(GTK_LABEL(label)) != nullptr;
    };
    EXPECT_TRUE(hasColour(plain));
    EXPECT_FALSE(hasColour(check));  // not a plain button
    g_object_unref(view);
}
