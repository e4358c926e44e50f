/*
 * Checks the installer's palette, its flat buttons and its progress bar by drawing real GTK
 * widgets and reading back pixels. The fixture starts a display, then GTK, then an offscreen
 * window with one vertical box. A test packs its widgets into that box and calls layOut() before
 * sampling, since colours are read at positions that depend on the allocated size. Expected
 * colours come from the theme functions, whose own values are pinned to literals in the palette
 * test, so a wrong shade and a wrong choice of shade fail in different tests.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "companions/installer/FlatButton.h"
#include "companions/installer/ZTColorProgressIndicator.h"
#include "companions/installer/ZTThemeUtils.h"
#include "companions/installer/tests/WidgetImage.h"
#include "testing/XvfbDisplay.h"

using ZT::FlatButton;
using ZT::FlatButtonCell;
using ZT::ZTColor;
using ZT::ZTColorProgressIndicator;
using ZT::ZTThemeUtils;
using ZT::test::SameColour;
using ZT::test::WidgetImage;
using ZT::test::XvfbDisplay;

namespace {

constexpr int kDrawnWithin = 10000;

// Widgets shown in an offscreen window on a fresh display, drawn once laid out.
class ControlsTest : public ::testing::Test {
  protected:
    // The display has to run before GTK is initialised, because GTK connects to it there. A failed
    // assertion returns at once and leaves window null.
    void SetUp() override {
        ASSERT_EQ(display.start(), "");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        window = gtk_offscreen_window_new();
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_add(GTK_CONTAINER(window), box);
    }
    // Runs even when SetUp stopped early, hence the null check. Destroying the window takes the
    // box and its packed widgets with it, and happens while the display member is still alive.
    void TearDown() override {
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
    }

    // The box owns the button, so the returned pointer is valid only until the window is
    // destroyed.
    GtkButton* addButton(const char* title) {
        GtkWidget* button = gtk_button_new_with_label(title);
        gtk_widget_set_size_request(button, 160, 32);
        gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
        FlatButton::adopt(GTK_BUTTON(button));
        return GTK_BUTTON(button);
    }

    void layOut() {
        gtk_widget_show_all(window);
        // GTK reports a width of 1 for a widget not yet allocated, so being mapped is not enough.
        // A timeout here ends only layOut(); the calling test carries on with its failure
        // recorded.
        ASSERT_TRUE(XvfbDisplay::pumpUntil(
            [&] { return gtk_widget_get_mapped(box) && gtk_widget_get_allocated_width(box) > 1; },
            kDrawnWithin));
        XvfbDisplay::pumpPending();
    }

    // The background colour of a button, away from its title and its rounded corners.
    static uint32_t backgroundOf(GtkButton* button) {
        // For a button at its requested height of 32 this reads column 4 of row 16: inside the
        // left edge, but left of the centred title.
        WidgetImage image(GTK_WIDGET(button));
        return image.rgb(4, image.height() / 2);
    }

    XvfbDisplay display;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
};

}  // namespace

TEST(InstallerPalette, Colours) {
    struct Case {
        const char* name;
        ZTColor colour;
        uint32_t rgb;
    } cases[] = {
        {"textColor", ZTThemeUtils::textColor(), 0xF7F7F7},
        {"disabledTextColor", ZTThemeUtils::disabledTextColor(), 0xCFCFCF},
        {"mainBackgroundColor", ZTThemeUtils::mainBackgroundColor(), 0x1A1A1A},
        {"buttonStripBackgroundColor", ZTThemeUtils::buttonStripBackgroundColor(), 0x222222},
        {"pushButtonHighlightedColor", ZTThemeUtils::pushButtonHighlightedColor(), 0x434343},
        {"pushButtonEnabledColor", ZTThemeUtils::pushButtonEnabledColor(), 0x575757},
        {"pushButtonDisabledColor", ZTThemeUtils::pushButtonDisabledColor(), 0x373737},
        {"actionButtonHighlightedColor", ZTThemeUtils::actionButtonHighlightedColor(), 0x48C9FF},
        {"actionButtonColor", ZTThemeUtils::actionButtonColor(), 0x009FE1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The packed value holds only red, green and blue, so opacity is compared separately.
        EXPECT_EQ(WidgetImage::rgbOf(c.colour), c.rgb);
        EXPECT_EQ(c.colour.alpha, 1.0);
    }
    EXPECT_EQ(ZTThemeUtils::mainBackgroundColor().Hex(), "#1a1a1a");
}

TEST_F(ControlsTest, ButtonsDrawTheirStateTable) {
    // The first row sets all of disabled, action and pressed to show that disabled wins. Among
    // enabled buttons, action and pressed each change the colour, giving four more results.
    struct Case {
        const char* title;
        bool enabled;
        bool action;
        bool pressed;
        ZTColor expected;
    } cases[] = {
        {"Disabled action", false, true, true, ZTThemeUtils::pushButtonDisabledColor()},
        {"Action pressed", true, true, true, ZTThemeUtils::actionButtonHighlightedColor()},
        {"Action", true, true, false, ZTThemeUtils::actionButtonColor()},
        {"Pressed", true, false, true, ZTThemeUtils::pushButtonHighlightedColor()},
        {"Normal", true, false, false, ZTThemeUtils::pushButtonEnabledColor()},
    };
    std::vector<GtkButton*> buttons;
    for (const auto& c : cases) {
        GtkButton* button = addButton(c.title);
        if (c.action) {
            FlatButtonCell::makeActionButton(button);
        }
        FlatButton::setEnabled(button, c.enabled);
        if (c.pressed) {
            // FALSE adds the pressed flag without clearing the others, so the disabled button
            // stays insensitive.
            gtk_widget_set_state_flags(GTK_WIDGET(button), GTK_STATE_FLAG_ACTIVE, FALSE);
        }
        buttons.push_back(button);
    }
    // These bars are not asserted on here; they only appear in the saved picture.
    GtkWidget* progress[4];
    for (GtkWidget*& area : progress) {
        area = ZTColorProgressIndicator::create();
        gtk_widget_set_size_request(area, 200, 20);
        gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);
    }
    const double values[] = {0, 50, 100, -1};
    for (int i = 0; i < 4; ++i) {
        ZTColorProgressIndicator::of(progress[i])->setValue(values[i]);
    }
    layOut();
    WidgetImage screenshot(box);
    EXPECT_TRUE(screenshot.save("installer-controls.png"));

    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        // The colour choice is checked first without drawing, so a failure shows whether the rule
        // or the painting is wrong.
        EXPECT_TRUE(FlatButton::backgroundColor(cases[i].enabled, cases[i].action,
                                                cases[i].pressed) == cases[i].expected);
        // The same colour sampled from the drawing.
        EXPECT_PRED2(SameColour, backgroundOf(buttons[i]), WidgetImage::rgbOf(cases[i].expected));
    }
}

TEST_F(ControlsTest, ProgressFillsItsShareOfTheWell) {
    struct Case {
        double value;
        // The value is a percentage limited to 0..100, then scaled to the width: 12.5 gives 200 *
        // 0.125 = 25, 250 counts as 100 and -1 as 0.
        int filled;  // columns in the bar colour, of 200
    } cases[] = {{0, 0}, {50, 100}, {100, 200}, {-1, 0}, {250, 200}, {12.5, 25}};
    GtkWidget* area = ZTColorProgressIndicator::create();
    gtk_widget_set_size_request(area, 200, 20);
    gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);
    layOut();
    ZTColorProgressIndicator* indicator = ZTColorProgressIndicator::of(area);
    ASSERT_EQ(ZTColorProgressIndicator::of(area), indicator);  // one per area
    const uint32_t bar = WidgetImage::rgbOf(indicator->barColor);
    const uint32_t well = WidgetImage::rgbOf(indicator->wellColor);
    EXPECT_EQ(bar, 0x429EDBu);
    EXPECT_EQ(well, 0x0A0A0Au);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        indicator->setValue(c.value);
        WidgetImage image(area);
        ASSERT_EQ(image.width(), 200);
        const int middle = image.height() / 2;
        // Both sides of the edge are sampled. At 50, columns 0 to 99 are bar and column 100 is the
        // first of the well; 0 has no bar column to read and 100 no well column.
        if (c.filled > 0) {
            EXPECT_EQ(image.rgb(c.filled - 1, middle), bar);
            EXPECT_EQ(image.rgb(0, middle), bar);
        }
        if (c.filled < 200) {
            EXPECT_EQ(image.rgb(c.filled, middle), well);
            EXPECT_EQ(image.rgb(199, middle), well);
        }
        // 4 px stay clear above and below the well.
        EXPECT_EQ(image.rgb(0, 3), 0u);
        // At the requested height of 20, rows 4 to 15 are painted, while rows 3 and 16 read as 0.
        EXPECT_EQ(image.rgb(0, 4), c.filled > 0 ? bar : well);
        EXPECT_EQ(image.rgb(0, image.height() - 5), c.filled > 0 ? bar : well);
        EXPECT_EQ(image.rgb(0, image.height() - 4), 0u);
    }
}

TEST_F(ControlsTest, FlagAndEnablingChangeTheButton) {
    GtkButton* button = addButton("Next");
    FlatButtonCell::makeActionButton(button);
    layOut();
    EXPECT_TRUE(FlatButtonCell::isActionButton(button));
    EXPECT_PRED2(SameColour, backgroundOf(button),
                 WidgetImage::rgbOf(ZTThemeUtils::actionButtonColor()));
    // Back to a normal button: the next drawing shows it.
    FlatButtonCell::makeNormalButton(button);
    EXPECT_FALSE(FlatButtonCell::isActionButton(button));
    EXPECT_PRED2(SameColour, backgroundOf(button),
                 WidgetImage::rgbOf(ZTThemeUtils::pushButtonEnabledColor()));

    // The title follows the state; enabling through customSetEnabled shows a hidden button.
    GtkLabel* title = GTK_LABEL(gtk_bin_get_child(GTK_BIN(button)));
    // Reads the label's current attributes on each call, so it follows state changes. Pango keeps
    // 16 bits per channel and the shift keeps the high byte: 0xF7F7 becomes 0xF7. The label must
    // carry a foreground attribute, as the result is used without a null check. The attribute
    // belongs to the list; only the iterator is freed.
    const auto titleColour = [&] {
        PangoAttrIterator* it = pango_attr_list_get_iterator(gtk_label_get_attributes(title));
        auto* colour = reinterpret_cast<PangoAttrColor*>(
            pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND));
        const uint32_t rgb = ((colour->color.red >> 8) << 16) | ((colour->color.green >> 8) << 8) |
                             (colour->color.blue >> 8);
        pango_attr_iterator_destroy(it);
        return rgb;
    };
    EXPECT_EQ(titleColour(), WidgetImage::rgbOf(ZTThemeUtils::textColor()));
    gtk_widget_hide(GTK_WIDGET(button));
    // Disabling must not reveal a hidden button; only enabling makes it visible.
    FlatButton::customSetEnabled(button, false);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(button)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(button)));
    EXPECT_EQ(titleColour(), WidgetImage::rgbOf(ZTThemeUtils::disabledTextColor()));
    FlatButton::customSetEnabled(button, true);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(button)));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(button)));
    EXPECT_EQ(titleColour(), WidgetImage::rgbOf(ZTThemeUtils::textColor()));
    // 0.5 means the title is still centred after the state changes.
    EXPECT_FLOAT_EQ(gtk_label_get_xalign(title), 0.5f);
}
