// The toolkit side of the menu model: GTK menus whose items call back into their model items.
#include <gtk/gtk.h>

#include <cctype>

#include "platform/desktop/ImageUtilities.h"
#include "platform/desktop/ModalWindows.h"
#include "sorrel/view/menu/Menu.h"
#include "sorrel/view/menu/ZTMenuItemDispatcher.h"

namespace ZT {

namespace {

constexpr int kIndentationLevel = 2;
// An indented item starts 2 * 12 = 24 pixels in.
constexpr int kIndentationStepPixels = 12;
constexpr int kImageSpacingPixels = 6;
constexpr const char* kDarkStyleClass = "dark";
constexpr const char* kMenuTitleKey = "zt-menu-title";

bool modalWindowUp() {
    return ModalWindows::current().isModalWindowUp();
}

void onActivate(GtkMenuItem* gtkItem, gpointer) {
    ZTMenuItemDispatcher::shared().handleZTMenuItem(GTK_WIDGET(gtkItem));
}

// Items validate themselves each time their menu opens, as the state they depend on may have
// changed since the menu was built.
void onMenuShow(GtkWidget* gtkMenu, gpointer) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
    for (GList* child = children; child != nullptr; child = child->next) {
        GtkWidget* gtkItem = GTK_WIDGET(child->data);
        // Separators carry a model item too, but have nothing to validate; children without a
        // model item keep their sensitivity.
        if (ZTMenuItemDispatcher::modelItemOf(gtkItem) && !GTK_IS_SEPARATOR_MENU_ITEM(gtkItem)) {
            gtk_widget_set_sensitive(gtkItem,
                                     ZTMenuItemDispatcher::shared().validateMenuItem(gtkItem));
        }
    }
    // Frees only the list, which belongs to this function; the widgets stay with the menu.
    g_list_free(children);
}

// A closed menu's window leaves the window beneath to paint again what it covered. The web view
// paints only on damage of its own, and without a queued draw the place stayed dark until the
// pointer passed over it: the whole window below the menu is drawn again.
void onMenuHide(GtkWidget* gtkMenu, gpointer) {
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(gtkMenu));
    GtkWidget* top = attached != nullptr ? gtk_widget_get_toplevel(attached) : nullptr;
    // For a widget outside any window, gtk_widget_get_toplevel returns the topmost ancestor it
    // finds, so the result has to be tested.
    if (top != nullptr && gtk_widget_is_toplevel(top)) {
        gtk_widget_queue_draw(top);
    }
}

// The key as the label shows it: the literal character, or the 8-bit key in the case that the
// shift modifier asks for.
guint keyvalOf(const AcceleratorKey& accelerator) {
    uint32_t character = accelerator.key;
    if ((accelerator.modifiers & AcceleratorKey::kLiteral) == 0) {
        const auto byte = static_cast<unsigned char>(accelerator.key & 0xff);
        character = static_cast<uint32_t>((accelerator.modifiers & AcceleratorKey::kShift) != 0
                                              ? std::toupper(byte)
                                              : std::tolower(byte));
    }
    return gdk_unicode_to_keyval(character);
}

// Command with shift, 0x01 | 0x04, becomes GDK_CONTROL_MASK | GDK_SHIFT_MASK. kLiteral has no
// entry in the table and so adds nothing.
GdkModifierType modifiersOf(const AcceleratorKey& accelerator) {
    struct Mapping {
        uint8_t modifier;
        GdkModifierType mask;
    };
    // The primary accelerator of this desktop is Control, so command maps there and control
    // takes Super; no two modifiers merge.
    static const Mapping kMappings[] = {{AcceleratorKey::kCommand, GDK_CONTROL_MASK},
                                        {AcceleratorKey::kOption, GDK_MOD1_MASK},
                                        {AcceleratorKey::kShift, GDK_SHIFT_MASK},
                                        {AcceleratorKey::kControl, GDK_SUPER_MASK}};
    int mask = 0;
    for (const Mapping& mapping : kMappings) {
        if ((accelerator.modifiers & mapping.modifier) != 0) {
            mask |= mapping.mask;
        }
    }
    return static_cast<GdkModifierType>(mask);
}

void applyFont(GtkWidget* label, const std::string& fontName, double fontSize) {
    PangoFontDescription* font = pango_font_description_from_string(fontName.c_str());
    // Pango counts in units of 1/PANGO_SCALE point, so size 9.0 becomes 9 * 1024 = 9216; it
    // replaces a size given in the font name.
    pango_font_description_set_size(font, static_cast<gint>(fontSize * PANGO_SCALE));
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_desc_new(font));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    // The label holds its own reference to the list, and the attribute its own copy of the font
    // description, so both are released here.
    pango_attr_list_unref(attributes);
    pango_font_description_free(font);
}

}  // namespace

// Appends one toolkit child for each item, in model order; validateMenuWithGtkMenu relies on this
// when it pairs them by position.
GtkWidget* Menu::createGtkMenu() {
    ZTMenuItemDispatcher::shared();
    if (_items.empty()) {
        return nullptr;
    }
    GtkWidget* gtkMenu = gtk_menu_new();
    g_object_set_data_full(G_OBJECT(gtkMenu), kMenuTitleKey, g_strdup(getTitle().c_str()), g_free);
    if (_dark) {
        gtk_style_context_add_class(gtk_widget_get_style_context(gtkMenu), kDarkStyleClass);
    }
    for (const RefPtr<MenuItem>& item : _items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), createGtkMenuItem(item));
    }
    // Submenus are made by this same method, so each has its own handlers and validates its direct
    // items when it opens.
    g_signal_connect(gtkMenu, "show", G_CALLBACK(onMenuShow), nullptr);
    g_signal_connect(gtkMenu, "hide", G_CALLBACK(onMenuHide), nullptr);
    return gtkMenu;
}

// Connects no show handler, unlike createGtkMenu: opening a submenu validates the items in it, not
// the bar's direct entries.
GtkWidget* Menu::createGtkMenuBar() {
    ZTMenuItemDispatcher::shared();
    if (_items.empty()) {
        return nullptr;
    }
    GtkWidget* bar = gtk_menu_bar_new();
    for (const RefPtr<MenuItem>& item : _items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), createGtkMenuItem(item));
    }
    return bar;
}

GtkWidget* Menu::createGtkMenuItem(const RefPtr<MenuItem>& item) {
    if (!item) {
        return nullptr;
    }
    // The state bit decides here, not the class. A separator returns early, without label or
    // activate handler.
    if (item->hasState(kMenuItemSeparator)) {
        GtkWidget* separator = gtk_separator_menu_item_new();
        ZTMenuItemDispatcher::attachModelItem(separator, item);
        gtk_widget_show(separator);
        return separator;
    }
    const bool enabled = item->isEnabled(modalWindowUp());

    GtkWidget* gtkItem;
    if (item->hasState(kMenuItemMarked)) {
        gtkItem = gtk_check_menu_item_new();
        // Changing the active state emits "activate", so the mark is set before onActivate is
        // connected; in the other order, building the menu would fire the item's action.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(gtkItem), TRUE);
    } else {
        gtkItem = gtk_menu_item_new();
    }
    ZTMenuItemDispatcher::attachModelItem(gtkItem, item);
    // Connected whatever the state: the item validates itself again when its menu opens, and an
    // insensitive item is never activated.
    g_signal_connect(gtkItem, "activate", G_CALLBACK(onActivate), nullptr);

    // A menu item holds a single child, so image and label share a box.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kImageSpacingPixels);
    if (item->hasState(kMenuItemIndented)) {
        gtk_widget_set_margin_start(box, kIndentationLevel * kIndentationStepPixels);
    }
    if (!item->getImageName().empty()) {
        GdkPixbuf* image = ImageUtilities::createGdkPixbufWithResourceName(item->getImageName());
        if (image != nullptr) {
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(image), FALSE, FALSE, 0);
            // The image widget holds its own reference to the pixbuf.
            g_object_unref(image);
        }
    }
    GtkWidget* label = gtk_accel_label_new(item->getTitle().c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), gtkItem);
    if (item->getAccelerator().key != 0) {
        // This sets only the key text that the label draws; it installs no shortcut.
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyvalOf(item->getAccelerator()),
                                  modifiersOf(item->getAccelerator()));
    }
    if (!item->getFontName().empty()) {
        applyFont(label, item->getFontName(), item->getFontSize());
    }
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtkItem), box);
    gtk_widget_set_sensitive(gtkItem, enabled);

    if (item->isSubMenu()) {
        GtkWidget* submenu = static_cast<Menu*>(item.get())->createGtkMenu();
        // An empty submenu gives null, and the entry then stays a plain item whose fireAction does
        // nothing.
        if (submenu != nullptr) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(gtkItem), submenu);
        }
        gtk_widget_set_sensitive(gtkItem, enabled);
    }
    gtk_widget_show_all(gtkItem);
    return gtkItem;
}

// Replaces each toolkit item instead of updating it, because validation may change the mark, and
// with it the widget type. The model item validates first, so that the new widget shows its latest
// state.
int Menu::validateMenuWithGtkMenu(GtkWidget* gtkMenu, bool parentEnabled) {
    if (gtkMenu == nullptr || !GTK_IS_MENU_SHELL(gtkMenu)) {
        return 0;
    }
    const bool modal = modalWindowUp();
    int index = 0;
    for (const RefPtr<MenuItem>& item : _items) {
        item->validateMenuItem();
        GtkWidget* fresh = createGtkMenuItem(item);
        // The children are fetched anew on each pass because the previous one replaced a widget.
        // At index 1 of three, the list is new 0, old 1, old 2: old 1 is destroyed and its
        // successor inserted at 1, so later positions still match.
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtkMenu));
        auto* stale = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
        g_list_free(children);
        if (stale != nullptr) {
            gtk_widget_destroy(stale);
        }
        gtk_menu_shell_insert(GTK_MENU_SHELL(gtkMenu), fresh, index);
        // Below a disabled submenu false is passed down, so an item there becomes insensitive even
        // when its own state is enabled.
        const bool enabled = item->isEnabled(modal) && parentEnabled;
        gtk_widget_set_sensitive(fresh, enabled);
        if (item->isSubMenu()) {
            GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(fresh));
            if (submenu != nullptr) {
                // createGtkMenuItem built this submenu before its items had validated, so they go
                // through the same replacement.
                static_cast<Menu*>(item.get())->validateMenuWithGtkMenu(submenu, enabled);
            }
        }
        ++index;
    }
    return index;
}

}  // namespace ZT
