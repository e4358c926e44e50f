/*
 * Builds menu models, turns them into GTK widgets on a virtual X display, and checks the widgets,
 * their place on the screen and the actions they fire. The fixture brings up the display, the
 * desktop session and a second X connection for mouse input, in that order. Most tests make
 * entries with item(), whose action appends its title to a shared list, so a test can tell what
 * fired and how often. Since popups and clicks arrive as events, a test has to pump the main loop
 * before it looks at their result.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/PlatformLocations.h"
#include "platform/desktop/DesktopSession.h"
#include "sorrel/view/SxContextMenuDisplayNative.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/menu/ContextMenuDisplay.h"
#include "sorrel/view/menu/Menu.h"
#include "sorrel/view/menu/ZTMenuItemDispatcher.h"
#include "sorrel/window/SxApplicationMenu.h"
#include "testing/XvfbDisplay.h"

using ZT::AcceleratorKey;
using ZT::ContextMenuDisplay;
using ZT::Menu;
using ZT::MenuItem;
using ZT::MenuItemWithAction;
using ZT::test::XvfbDisplay;

namespace {

// The upper limit for waits on a condition, not a fixed delay: a wait ends as soon as its
// condition holds.
constexpr int kWaitMilliseconds = 10000;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// GTK hands out a new list whose cells the caller frees, while the widgets still belong to the
// container. The returned pointers are therefore borrowed and hold just as long as the container
// keeps its children. For a menu they come in item order, which the tests rely on when they index
// the result.
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
    std::vector<GtkWidget*> result;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child != nullptr; child = child->next) {
        result.push_back(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return result;
}

// The first descendant of the given type, depth first.
GtkWidget* findDescendant(GtkWidget* widget, GType type) {
    // The starting widget counts as a match too, so the search may return its own argument.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) {
        return widget;
    }
    // Leaves such as labels and images end the recursion here, because childrenOf() may be called
    // on containers only.
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    for (GtkWidget* child : childrenOf(widget)) {
        if (GtkWidget* found = findDescendant(child, type)) {
            return found;
        }
    }
    return nullptr;
}

// Menus on a real X display (Xvfb) with the desktop opened on the test's main thread; clicks come
// from XTest on a second connection, as a user's mouse would.
class MenuGtkTest : public ::testing::Test {
  protected:
    // The display must be up before the desktop session opens, and its name is needed for the
    // second connection. A failed ASSERT leaves SetUp early, yet googletest still calls TearDown,
    // which is why that method checks window and mouse for null.
    void SetUp() override {
        ASSERT_EQ(display.start(kScreenWidth, kScreenHeight), "");
        ASSERT_TRUE(ZT::DesktopSession::open());
        mouse = XOpenDisplay(display.name().c_str());
        ASSERT_NE(mouse, nullptr);
    }
    // Widgets go first, then the events their destruction caused are handled, and then the mouse
    // connection closes. The display is a member, so it outlives this whole body and the X calls
    // here still have a server to talk to.
    void TearDown() override {
        for (GtkWidget* widget : owned) {
            // Destroying makes GTK and the parents let go of the widget; the unref after it gives
            // back the reference that keep() took. Without that reference the pointer could
            // already be dead at the second call.
            gtk_widget_destroy(widget);
            g_object_unref(widget);
        }
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
        XvfbDisplay::pumpPending();
        if (mouse != nullptr) {
            XCloseDisplay(mouse);
        }
        ZT::JobManager::destroyInstance();
    }

    // Takes ownership of a new widget until TearDown by claiming its floating reference, and
    // returns the same pointer so that calls can be nested. Null passes through without being
    // stored, which leaves it to the caller's own check to report it. Widgets placed in a
    // container need no keep(), since the container owns them.
    GtkWidget* keep(GtkWidget* widget) {
        if (widget != nullptr) {
            owned.push_back(GTK_WIDGET(g_object_ref_sink(widget)));
        }
        return widget;
    }

    // Makes an entry whose action records the entry's title in fired. The action captures the
    // fixture, so the entry must not fire after the fixture has gone. The state is a set of
    // kMenuItem flags that can be combined with |, and 0 means a plain, enabled entry.
    RefPtr<MenuItem> item(const std::string& title, uint8_t state = 0) {
        RefPtr<MenuItem> made(new MenuItemWithAction(
            title, ZT::makeMenuAction([this](MenuItem* it) { fired.push_back(it->getTitle()); })));
        made->setState(state);
        return made;
    }

    // A plain window at a known place with a content child, shown and mapped.
    void openWindow(int x, int y, int width, int height) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_move(GTK_WINDOW(window), x, y);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), gtk_drawing_area_new());
        gtk_widget_show_all(window);
        ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(window); },
                                           kWaitMilliseconds));
        // The condition is never true, so this simply handles events for 100 ms. It gives the
        // window time to settle before its origin is read.
        XvfbDisplay::pumpUntil([] { return false; }, 100);
        // The position is read back instead of assuming that the requested x and y were honoured.
        // Tests add their offsets to windowX and windowY to get the expected screen positions.
        gdk_window_get_origin(gtk_widget_get_window(window), &windowX, &windowY);
    }

    // The menu shown for the window, once mapped.
    GtkWidget* openMenu() {
        GtkWidget* found = nullptr;
        XvfbDisplay::pumpUntil(
            [&] {
                // This list belongs to GTK and must not be freed, unlike the one in childrenOf().
                // Menus from earlier rounds may still be attached to the window, so being attached
                // is not enough and the mapped check picks the one on the screen. If none is
                // mapped in time, the result is null.
                GList* menus = gtk_menu_get_for_attach_widget(window);
                for (GList* m = menus; m != nullptr; m = m->next) {
                    if (gtk_widget_get_mapped(GTK_WIDGET(m->data))) {
                        found = GTK_WIDGET(m->data);
                    }
                }
                return found != nullptr;
            },
            kWaitMilliseconds);
        return found;
    }

    // A GTK menu is shown inside a popup toplevel of its own, so the frame is taken from that
    // toplevel's window. The origin is in screen coordinates and can be compared with windowX and
    // windowY plus an offset.
    static GdkRectangle screenFrameOf(GtkWidget* menu) {
        GdkWindow* popup = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
        GdkRectangle frame{};
        gdk_window_get_origin(popup, &frame.x, &frame.y);
        frame.width = gdk_window_get_width(popup);
        frame.height = gdk_window_get_height(popup);
        return frame;
    }

    // Takes screen coordinates. The last argument of the XTest calls is a delay, and CurrentTime
    // is 0, so the events follow each other at once. XFlush sends them without waiting for GTK to
    // react, so the caller has to pump the main loop before checking the effect.
    void clickAt(int x, int y) {
        XTestFakeMotionEvent(mouse, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(mouse, 1, True, CurrentTime);
        XTestFakeButtonEvent(mouse, 1, False, CurrentTime);
        XFlush(mouse);
    }

    // Captures the root window, so the picture shows the whole screen including popups. Returns
    // false if the capture or the writing fails. The last nullptr ends the variable list of save
    // options, and the one before it declines error details.
    static bool saveScreenshot(const std::string& name) {
        const std::filesystem::path folder = TARNBY_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0,
                                                     kScreenWidth, kScreenHeight);
        if (shot == nullptr) {
            return false;
        }
        const bool saved = gdk_pixbuf_save(shot, (folder / name).c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    }

    // Declared first and therefore destroyed last, after the other members.
    XvfbDisplay display;
    Display* mouse = nullptr;
    GtkWidget* window = nullptr;
    int windowX = 0;
    int windowY = 0;
    // Widgets on which keep() holds a reference, released in TearDown.
    std::vector<GtkWidget*> owned;
    // What the actions recorded, in firing order. Tests compare the whole vector, so a second
    // firing or a wrong item shows up as well as a missing one.
    std::vector<std::string> fired;
};

TEST_F(MenuGtkTest, GtkMenuShowsEveryKindOfItemAsTheModelSays) {
    // An image resource in the program's resources folder.
    const std::filesystem::path resources = std::filesystem::path(getenv("HOME")) / "resources";
    std::filesystem::create_directories(resources);
    GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
    gdk_pixbuf_fill(red, 0xff0000ff);
    ASSERT_TRUE(gdk_pixbuf_save(red, (resources / "dot.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(red);
    // Set before the menu is turned into widgets, so that the bare name dot.png can be found in
    // this folder.
    ZT::PlatformLocations::setMainBundleResourcesDir(resources.string());

    RefPtr<Menu> submenu(new Menu("More"));
    submenu->addMenuItem(item("inner one"));
    submenu->addMenuItem(item("inner two"));
    RefPtr<MenuItem> image = item("image");
    image->setImageName("dot.png");
    RefPtr<MenuItem> font = item("font");
    font->setFont("DejaVu Serif Bold", 15);
    RefPtr<Menu> menu(new Menu("Top"));
    menu->setDark(true);
    // The order here fixes the indices used below: 0 marked, 1 disabled, 2 indented, 3 separator,
    // 4 submenu, 5 image, 6 font, 7 plain. Inserting an entry anywhere but at the end shifts the
    // checks that follow. The plain entry serves as the counterexample for the check mark, the
    // indent and the image.
    for (const RefPtr<MenuItem>& entry :
         {item("marked", ZT::kMenuItemMarked), item("disabled", ZT::kMenuItemDisabled),
          item("indented", ZT::kMenuItemIndented), RefPtr<MenuItem>(new ZT::MenuItemSeparator()),
          RefPtr<MenuItem>(submenu), image, font, item("plain")}) {
        menu->addMenuItem(entry);
    }

    GtkWidget* gtkMenu = keep(menu->createGtkMenu());
    ASSERT_NE(gtkMenu, nullptr);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(gtkMenu), "dark"));
    const std::vector<GtkWidget*> items = childrenOf(gtkMenu);
    ASSERT_EQ(items.size(), 8u);

    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[0]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[0])));
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[7])) << "an unmarked item shows no check";
    EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
    EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
    // The indent is a start margin on the item's child and not on the menu item itself, so both
    // checks go through gtk_bin_get_child().
    EXPECT_EQ(gtk_widget_get_margin_start(gtk_bin_get_child(GTK_BIN(items[2]))), 24);
    EXPECT_EQ(gtk_widget_get_margin_start(gtk_bin_get_child(GTK_BIN(items[7]))), 0);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[3]));
    GtkWidget* gtkSubmenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[4]));
    ASSERT_NE(gtkSubmenu, nullptr);
    EXPECT_EQ(childrenOf(gtkSubmenu).size(), 2u);
    EXPECT_NE(findDescendant(items[5], GTK_TYPE_IMAGE), nullptr);
    EXPECT_EQ(findDescendant(items[7], GTK_TYPE_IMAGE), nullptr);

    // One font name is split into parts: "DejaVu Serif Bold" becomes the family "DejaVu Serif"
    // with bold weight. Pango stores sizes in units of 1/PANGO_SCALE, hence 15 * PANGO_SCALE for
    // size 15.
    GtkWidget* fontLabel = findDescendant(items[6], GTK_TYPE_LABEL);
    ASSERT_NE(fontLabel, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(fontLabel)), "font");
    PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(fontLabel));
    ASSERT_NE(attributes, nullptr);
    // The iterator starts at the first attribute range, so the font must apply from the start of
    // the text to be found. The iterator is freed below, while the attribute list stays with the
    // label and the font attribute with the list.
    PangoAttrIterator* iterator = pango_attr_list_get_iterator(attributes);
    auto* described = reinterpret_cast<PangoAttrFontDesc*>(
        pango_attr_iterator_get(iterator, PANGO_ATTR_FONT_DESC));
    ASSERT_NE(described, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(described->desc), "DejaVu Serif");
    EXPECT_EQ(pango_font_description_get_weight(described->desc), PANGO_WEIGHT_BOLD);
    EXPECT_EQ(pango_font_description_get_size(described->desc), 15 * PANGO_SCALE);
    pango_attr_iterator_destroy(iterator);

    // The model items behind the toolkit items, submenu contents included.
    EXPECT_EQ(ZTMenuItemDispatcher::modelItemOf(items[4]).get(), submenu.get());
    EXPECT_EQ(ZTMenuItemDispatcher::modelItemOf(childrenOf(gtkSubmenu)[1])->getTitle(),
              "inner two");
}

// The table pins down the mapping: kCommand becomes Ctrl, kOption becomes Alt, kControl becomes
// Super and kShift stays Shift. Without kLiteral the case of the key is ignored and Shift decides
// it, so 'a' with kShift gives A while 'A' without it gives a. For the Greek letter, keeping just
// 8 bits of 0x3b1 would leave 0xb1, another character. A null label skips the comparison of the
// displayed text.
TEST_F(MenuGtkTest, AcceleratorsUseThisDesktopsModifiers) {
    struct Case {
        uint32_t key;
        uint8_t modifiers;
        guint keyval;
        int mask;
        const char* label;
    } const cases[] = {
        {'a', AcceleratorKey::kCommand | AcceleratorKey::kShift, GDK_KEY_A,
         GDK_SHIFT_MASK | GDK_CONTROL_MASK, "Shift+Ctrl+A"},
        {'A', AcceleratorKey::kCommand, GDK_KEY_a, GDK_CONTROL_MASK, "Ctrl+A"},
        {'q', AcceleratorKey::kOption, GDK_KEY_q, GDK_MOD1_MASK, "Alt+Q"},
        {'x', AcceleratorKey::kControl, GDK_KEY_x, GDK_SUPER_MASK, "Super+X"},
        // A literal character keeps its case, and is not cut to 8 bits.
        {'B', AcceleratorKey::kLiteral | AcceleratorKey::kCommand, GDK_KEY_B, GDK_CONTROL_MASK,
         "Ctrl+B"},
        {0x3b1, AcceleratorKey::kLiteral | AcceleratorKey::kShift, GDK_KEY_Greek_alpha,
         GDK_SHIFT_MASK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RefPtr<MenuItem> entry = item("entry");
        entry->setAccelerator(AcceleratorKey(c.key, c.modifiers));
        GtkWidget* gtkItem = keep(Menu::createGtkMenuItem(entry));
        GtkWidget* label = findDescendant(gtkItem, GTK_TYPE_ACCEL_LABEL);
        ASSERT_NE(label, nullptr);
        guint keyval = 0;
        GdkModifierType mask = GdkModifierType(0);
        // Read from the label inside the finished item, so the check covers what the widget shows
        // and not just what the model stores.
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &keyval, &mask);
        EXPECT_EQ(keyval, c.keyval);
        EXPECT_EQ(static_cast<int>(mask), c.mask);
        if (c.label != nullptr) {
            gchar* shown = gtk_accelerator_get_label(keyval, mask);
            EXPECT_STREQ(shown, c.label);
            g_free(shown);
        }
    }
}

TEST_F(MenuGtkTest, WhileAModalWindowIsUpOnlyModalItemsAreSensitive) {
    RefPtr<Menu> menu(new Menu("m"));
    menu->addMenuItem(item("plain"));
    menu->addMenuItem(item("modal", ZT::kMenuItemEnabledWhenModal));
    menu->addMenuItem(
        item("modal but disabled", ZT::kMenuItemEnabledWhenModal | ZT::kMenuItemDisabled));

    // The dialog has to be up before createGtkMenu() runs, because the first round of checks looks
    // at the sensitivity the items get on creation. It is destroyed by hand further down and so is
    // not passed to keep().
    GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
    GtkWidget* underModal = keep(menu->createGtkMenu());
    std::vector<bool> sensitive;
    for (GtkWidget* gtkItem : childrenOf(underModal)) {
        sensitive.push_back(gtk_widget_get_sensitive(gtkItem));
    }
    // Being allowed under a modal window does not override kMenuItemDisabled: the third item
    // carries both flags and stays insensitive, here and after the dialog has gone.
    EXPECT_EQ(sensitive, std::vector<bool>({false, true, false}));

    // Once it is gone, validation enables the plain item again; a disabled parent disables all.
    gtk_widget_destroy(dialog);
    // The result counts the items handled, not the enabled ones: it is 3 although one of them
    // stays disabled, and again 3 when the parent is disabled.
    EXPECT_EQ(menu->validateMenuWithGtkMenu(underModal, true), 3);
    sensitive.clear();
    for (GtkWidget* gtkItem : childrenOf(underModal)) {
        sensitive.push_back(gtk_widget_get_sensitive(gtkItem));
    }
    EXPECT_EQ(sensitive, std::vector<bool>({true, true, false}));
    EXPECT_EQ(menu->validateMenuWithGtkMenu(underModal, false), 3);
    for (GtkWidget* gtkItem : childrenOf(underModal)) {
        EXPECT_FALSE(gtk_widget_get_sensitive(gtkItem));
    }
    // Validation updates the existing widgets in place; it neither adds nor drops any.
    EXPECT_EQ(childrenOf(underModal).size(), 3u);
}

TEST_F(MenuGtkTest, GtkItemKeepsItsModelItemAliveAfterTheMenuIsReleased) {
    RefPtr<Menu> menu(new Menu("m"));
    menu->addMenuItem(item("survivor"));
    GtkWidget* gtkMenu = keep(menu->createGtkMenu());
    // The entry was created as a temporary and the test holds no other reference to the menu, so
    // after this the widgets are what keeps the model item reachable.
    menu.reset();
    // The toolkit item still reaches a live model item.
    gtk_menu_item_activate(GTK_MENU_ITEM(childrenOf(gtkMenu)[0]));
    EXPECT_EQ(fired, std::vector<std::string>({"survivor"}));
}

TEST_F(MenuGtkTest, ContextMenuOpensAtThePointAndAClickFiresItsItemOnce) {
    openWindow(100, 120, 400, 300);
    ContextMenuDisplay context(GTK_WINDOW(window));
    RefPtr<Menu> menu(new Menu("context"));
    menu->addMenuItem(item("Copy"));
    menu->addMenuItem(item("Paste"));
    menu->addMenuItem(item("Delete"));
    context.showMenuAtPoint(menu, 20, 30, ContextMenuDisplay::eNoAdjustment,
                            ContextMenuDisplay::eWindowCoordinates);
    GtkWidget* shown = openMenu();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(context.getLastShownMenu().get(), menu.get());
    const GdkRectangle frame = screenFrameOf(shown);
    EXPECT_EQ(frame.x, windowX + 20);
    EXPECT_EQ(frame.y, windowY + 30);
    // Gives the popup 200 ms to be drawn before the screen is captured.
    XvfbDisplay::pumpUntil([] { return false; }, 200);
    EXPECT_TRUE(saveScreenshot("menu-context.png"));

    // The middle item, clicked where it lies on the screen.
    GtkWidget* paste = childrenOf(shown)[1];
    GtkAllocation allocation;
    gtk_widget_get_allocation(paste, &allocation);
    // A menu item has no window of its own, so its allocation is relative to the window it is
    // drawn in. The click point is that window's screen origin plus the allocation's offset plus
    // half its size, which is the centre of the item.
    int itemX = 0;
    int itemY = 0;
    gdk_window_get_origin(gtk_widget_get_window(paste), &itemX, &itemY);
    clickAt(itemX + allocation.x + allocation.width / 2,
            itemY + allocation.y + allocation.height / 2);
    ASSERT_TRUE(XvfbDisplay::pumpUntil([&] { return !fired.empty(); }, kWaitMilliseconds));
    // Keeps pumping after the first firing, so that a second one would land in the list before the
    // comparison.
    XvfbDisplay::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(fired, std::vector<std::string>({"Paste"}));
    EXPECT_FALSE(gtk_widget_get_mapped(shown));
}

// A display for a view that lies at (40, 50) inside its window.
class OffsetDisplay : public ContextMenuDisplay {
  public:
    using ContextMenuDisplay::ContextMenuDisplay;
    // A fixed offset other than zero on both axes lets a test tell view coordinates from window
    // coordinates.
    void _getViewOffsetFromWindow(int64_t& x, int64_t& y) override {
        x = 40;
        y = 50;
    }
};

TEST_F(MenuGtkTest, AWorkersMenuOpensOnTheMainThreadWithItsModeAndOrigin) {
    openWindow(100, 120, 400, 300);
    OffsetDisplay context(GTK_WINDOW(window));
    RefPtr<Menu> menu(new Menu("context"));
    menu->addMenuItem(item("one"));

    // Both cases ask for (10, 20). In view coordinates the offset of the view is added, giving
    // (50, 70) inside the window; in window coordinates the point is used as it is.
    struct Case {
        ContextMenuDisplay::eCoordOrigin origin;
        int expectedX;
        int expectedY;
    } const cases[] = {{ContextMenuDisplay::eViewCoordinates, 10 + 40, 20 + 50},
                       {ContextMenuDisplay::eWindowCoordinates, 10, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        std::atomic<bool> posted{false};
        std::thread worker([&] {
            context.showMenuAtPoint(menu, 10, 20, ContextMenuDisplay::eNoAdjustment, c.origin);
            posted = true;
        });
        // The main thread waits here without pumping events, so the worker's call has to return
        // before the menu is shown; if it waited for the main thread, the join would hang. The
        // popup appears once openMenu() runs the main loop.
        worker.join();
        EXPECT_TRUE(posted);
        GtkWidget* shown = openMenu();
        ASSERT_NE(shown, nullptr);
        const GdkRectangle frame = screenFrameOf(shown);
        EXPECT_EQ(frame.x, windowX + c.expectedX);
        EXPECT_EQ(frame.y, windowY + c.expectedY);
        // The menu must be gone before the next round, or openMenu() could return this one, still
        // mapped, instead of the new one.
        gtk_menu_popdown(GTK_MENU(shown));
        XvfbDisplay::pumpUntil([&] { return !gtk_widget_get_mapped(shown); }, kWaitMilliseconds);
        XvfbDisplay::pumpUntil([] { return false; }, 100);
    }
}

TEST_F(MenuGtkTest, KeptOnScreenMenuEndsTenPixelsInsideTheWorkArea) {
    // The window starts at 1024 - 300 = 724, so a menu at 250 inside it would start at 974 and
    // have just 50 pixels to the screen edge. The long title makes it overhang. It is expected to
    // end at 1024 - 10 = 1014, with its vertical position unchanged.
    openWindow(kScreenWidth - 300, 100, 280, 200);
    ContextMenuDisplay context(GTK_WINDOW(window));
    RefPtr<Menu> menu(new Menu("context"));
    menu->addMenuItem(item("a rather long menu entry that needs room"));
    context.showMenuAtPoint(menu, 250, 40, ContextMenuDisplay::eKeepOnScreen,
                            ContextMenuDisplay::eWindowCoordinates);
    GtkWidget* shown = openMenu();
    ASSERT_NE(shown, nullptr);
    const GdkRectangle frame = screenFrameOf(shown);
    EXPECT_EQ(frame.x + frame.width, kScreenWidth - ContextMenuDisplay::kScreenEdgeMargin);
    EXPECT_EQ(frame.y, windowY + 40);
}

// A menu that overhangs moves left by screenX + width + 10 - right, and the result is in window
// coordinates. For the third case that is 925 + 100 + 10 - 1024 = 11, so 50 becomes 39. The margin
// applies only once a menu overhangs, so one that ends exactly at the edge stays there. The last
// case moves by 140 from 0 and shows that a negative result, left of the window, is allowed.
TEST(ContextMenuGeometry, KeepInsideWorkAreaMovesOnlyMenusThatOverhang) {
    struct Case {
        int64_t windowX, screenX, width, right, expected;
    } const cases[] = {
        {50, 150, 100, 1024, 50},     // fits
        {50, 924, 100, 1024, 50},     // ends exactly at the edge: left alone
        {50, 925, 100, 1024, 39},     // one over: moved to end 10 inside
        {300, 1000, 200, 1024, 114},  // 1000 + 200 + 10 - 1024 = 186 to the left
        {0, 1900, 150, 1920, -140},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContextMenuDisplay::keepInsideWorkArea(c.windowX, c.screenX, c.width, c.right),
                  c.expected)
            << c.screenX << " + " << c.width;
    }
}

TEST_F(MenuGtkTest, NothingShowsForAnEmptyMenuNoWindowOrADisplayGoneBeforeItsJob) {
    openWindow(100, 120, 400, 300);
    {
        ContextMenuDisplay context(GTK_WINDOW(window));
        // An empty menu and a null one are both accepted and ignored. Nothing is checked at this
        // point; the end of the test confirms that no menu was attached to the window.
        context.showMenuAtPoint(RefPtr<Menu>(new Menu("empty")), 5, 5,
                                ContextMenuDisplay::eNoAdjustment,
                                ContextMenuDisplay::eWindowCoordinates);
        context.showMenuAtPoint(RefPtr<Menu>(), 5, 5, ContextMenuDisplay::eNoAdjustment,
                                ContextMenuDisplay::eWindowCoordinates);
    }
    RefPtr<Menu> menu(new Menu("m"));
    menu->addMenuItem(item("one"));
    // Without a window there is nothing to measure against, so the mouse position reports failure
    // through its return value, and the request leaves no last shown menu behind.
    ContextMenuDisplay windowless(nullptr);
    int64_t x = 0;
    int64_t y = 0;
    EXPECT_FALSE(windowless.getMousePosition(x, y));
    windowless.showMenuAtPoint(menu, 5, 5, ContextMenuDisplay::eNoAdjustment,
                               ContextMenuDisplay::eWindowCoordinates);
    EXPECT_FALSE(windowless.getLastShownMenu());

    // A job made while the display lived, run after it went: it fails and shows nothing.
    RefPtr<ZT::Job> job;
    {
        // The inner scope ends the display's life while the job lives on, so the job has to notice
        // that its display has gone before it uses it.
        ContextMenuDisplay context(GTK_WINDOW(window));
        job = RefPtr<ZT::Job>(new ZT::ContextMenuDisplayJob(&context, menu, 5, 5));
    }
    EXPECT_EQ(job->executeJob(), ZT::eJobFailed);
    EXPECT_EQ(ZT::ContextMenuDisplayJob(nullptr, menu).executeJob(), ZT::eJobFailed);
    // A popup that was queued by mistake would need the main loop to appear, so events are handled
    // for a while before the window is checked. A null list means that no menu is attached, not
    // even an unmapped one.
    XvfbDisplay::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(gtk_menu_get_for_attach_widget(window), nullptr);
}

TEST_F(MenuGtkTest, MousePositionIsRelativeToTheWindow) {
    openWindow(100, 120, 400, 300);
    ContextMenuDisplay context(GTK_WINDOW(window));
    XTestFakeMotionEvent(mouse, 0, windowX + 15, windowY + 25, CurrentTime);
    XFlush(mouse);
    int64_t x = -1;
    int64_t y = -1;
    // The motion comes from another X connection and takes effect at some later moment, so the
    // position is polled until it matches. The pointer then stays at (15, 25), where the menu
    // below is expected.
    ASSERT_TRUE(XvfbDisplay::pumpUntil(
        [&] { return context.getMousePosition(x, y) && x == 15 && y == 25; }, kWaitMilliseconds))
        << x << ", " << y;

    // At the mouse: the menu opens where the pointer is.
    RefPtr<Menu> menu(new Menu("m"));
    menu->addMenuItem(item("one"));
    context.showMenuAtMouse(menu);
    GtkWidget* shown = openMenu();
    ASSERT_NE(shown, nullptr);
    const GdkRectangle frame = screenFrameOf(shown);
    EXPECT_EQ(frame.x, windowX + 15);
    EXPECT_EQ(frame.y, windowY + 25);
}

TEST_F(MenuGtkTest, NativeViewMenusOpenRelativeToTheViewNotTheWindow) {
    // A view at (60, 70) inside its window.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 100, 120);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    // The fixed container places the view at an exact offset, which openWindow() cannot do because
    // its drawing area fills the window.
    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, 100, 100);
    gtk_fixed_put(GTK_FIXED(fixed), view, 60, 70);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(window);
    ASSERT_TRUE(
        XvfbDisplay::pumpUntil([&] { return gtk_widget_get_mapped(view); }, kWaitMilliseconds));
    XvfbDisplay::pumpUntil([] { return false; }, 100);
    gdk_window_get_origin(gtk_widget_get_window(window), &windowX, &windowY);

    RefPtr<Menu> menu(new Menu("m"));
    menu->addMenuItem(item("one"));

    // Without a position source there is no window: nothing shows.
    SX_2_3::SxContextMenuDisplayNative display(nullptr);
    // This local display hides the fixture's member of the same name until the end of the test.
    EXPECT_EQ(display._getWindow(), nullptr);
    display.showMenuAtPoint(menu, 0, 0, ContextMenuDisplay::eNoAdjustment,
                            ContextMenuDisplay::eViewCoordinates);
    EXPECT_FALSE(display.getLastShownMenu());
    XvfbDisplay::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(gtk_menu_get_for_attach_widget(window), nullptr);

    SX_2_3::SxPositionSourceNative source(view);
    display.setPositionSource(&source);
    EXPECT_EQ(display.getPositionSource(), &source);
    // The source was given just the view, so the window is found through the widget that contains
    // it. The same object can thus go from having no window to having one when its source is set.
    EXPECT_EQ(display._getWindow(), GTK_WINDOW(window));
    int64_t offsetX = 0;
    int64_t offsetY = 0;
    display._getViewOffsetFromWindow(offsetX, offsetY);
    EXPECT_EQ(offsetX, 60);
    EXPECT_EQ(offsetY, 70);

    // (0, 0) of the view, asked from a worker.
    std::thread worker([&] {
        // The view's own corner must land on (60, 70) in the window. A result at the window's
        // origin would mean the view offset was left out.
        display.showMenuAtPoint(menu, 0, 0, ContextMenuDisplay::eNoAdjustment,
                                ContextMenuDisplay::eViewCoordinates);
    });
    worker.join();
    GtkWidget* shown = openMenu();
    ASSERT_NE(shown, nullptr);
    const GdkRectangle frame = screenFrameOf(shown);
    EXPECT_EQ(frame.x, windowX + 60);
    EXPECT_EQ(frame.y, windowY + 70);
}

TEST_F(MenuGtkTest, MenuBarCarriesTheTopLevelItemsAndRegistersWithTheWindows) {
    RefPtr<Menu> file(new Menu("File"));
    file->addMenuItem(item("Quit"));
    RefPtr<Menu> help(new Menu("Help"));
    help->addMenuItem(item("About"));
    RefPtr<Menu> main(new Menu("main"));
    main->addMenuItem(file);
    main->addMenuItem(help);
    // A menu without items gives no bar at all, so callers have to expect null.
    EXPECT_EQ(RefPtr<Menu>(new Menu("none"))->createGtkMenuBar(), nullptr);

    GtkWidget* bar = keep(main->createGtkMenuBar());
    ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
    const std::vector<GtkWidget*> entries = childrenOf(bar);
    ASSERT_EQ(entries.size(), 2u);
    GtkWidget* helpMenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(entries[1]));
    ASSERT_NE(helpMenu, nullptr);
    // Activates the entry directly, without opening the bar, which shows that the action is
    // connected through the submenu's widgets.
    gtk_menu_item_activate(GTK_MENU_ITEM(childrenOf(helpMenu)[0]));
    EXPECT_EQ(fired, std::vector<std::string>({"About"}));

    SX_2_3::SxApplicationMenu::setMenuBar(bar);
    EXPECT_EQ(SX_2_3::SxApplicationMenu::getMenuBar(), bar);
    // The registration is static and would outlast the test, while TearDown destroys the bar, so
    // it is cleared here.
    SX_2_3::SxApplicationMenu::setMenuBar(nullptr);
}

TEST_F(MenuGtkTest, AColourLabelControlInsideTheItemSetsNonesTagAndFiresOnce) {
    // The action records title and tag together, to show which item it was handed: one titled None
    // that carries the chosen number, not the item titled Label.
    RefPtr<MenuItem> labels(new ZT::ColorLabelMenuItem(
        "Label", ZT::makeMenuAction([this](MenuItem* chosen) {
            fired.push_back(chosen->getTitle() + ":" + std::to_string(chosen->getTag()));
        })));
    GtkWidget* gtkItem = keep(Menu::createGtkMenuItem(labels));
    // The control sits inside the item's own content.
    GtkWidget* control = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(gtkItem))), control);
    // The control is a plain button that knows nothing about the menu, so the model item has to be
    // found from the widgets around it. The number passed along arrives as the tag, giving
    // "None:3".
    ZTMenuItemDispatcher::shared().handleZTColorMenuItem(control, 3);
    EXPECT_EQ(fired, std::vector<std::string>({"None:3"}));

    // A control in an item that is no colour-label menu, or in no item at all, does nothing.
    GtkWidget* plain = keep(Menu::createGtkMenuItem(item("plain")));
    GtkWidget* stray = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(plain))), stray);
    ZTMenuItemDispatcher::shared().handleZTColorMenuItem(stray, 2);
    // This button has no container to own it, so it needs keep(), whereas the other two belong to
    // their menu items. The entry around the stray button would record "plain" if it were fired,
    // so the unchanged list rules that out as well.
    GtkWidget* loose = keep(gtk_button_new());
    ZTMenuItemDispatcher::shared().handleZTColorMenuItem(loose, 2);
    EXPECT_EQ(fired, std::vector<std::string>({"None:3"}));
    EXPECT_TRUE(ZTMenuItemDispatcher::shared().worksWhenModal());
    EXPECT_STREQ(ZT::ContextMenuDisplayJob(nullptr, RefPtr<Menu>()).getJobIdentifier(),
                 "job.context.menu");
}

}  // namespace
