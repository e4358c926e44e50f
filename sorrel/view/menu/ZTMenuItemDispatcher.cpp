/*
 * Links toolkit items to model items through a counted handle stored on the widget. Activation,
 * validation and colour choices first look up that handle, then call the model item. The lookup
 * returns a handle of its own, which keeps the model item alive during the call even if its widget
 * is destroyed.
 */
#include "sorrel/view/menu/ZTMenuItemDispatcher.h"

#include <gtk/gtk.h>

#include "platform/desktop/ModalWindows.h"
#include "sorrel/view/menu/Menu.h"

ZTMenuItemDispatcher& ZTMenuItemDispatcher::shared() {
    static ZTMenuItemDispatcher* dispatcher = new ZTMenuItemDispatcher();  // never released
    return *dispatcher;
}

RefPtr<ZT::MenuItem> ZTMenuItemDispatcher::modelItemOf(GtkWidget* gtkItem) {
    if (gtkItem == nullptr) {
        return RefPtr<ZT::MenuItem>();
    }
    auto* held =
        static_cast<RefPtr<ZT::MenuItem>*>(g_object_get_data(G_OBJECT(gtkItem), kModelItemKey));
    return held != nullptr ? *held : RefPtr<ZT::MenuItem>();
}

void ZTMenuItemDispatcher::attachModelItem(GtkWidget* gtkItem, const RefPtr<ZT::MenuItem>& item) {
    // The widget owns this heap-allocated handle; the callback deletes it when the widget is
    // finalized or another item is attached under the same key.
    g_object_set_data_full(G_OBJECT(gtkItem), kModelItemKey, new RefPtr<ZT::MenuItem>(item),
                           [](gpointer held) { delete static_cast<RefPtr<ZT::MenuItem>*>(held); });
}

void ZTMenuItemDispatcher::handleZTMenuItem(GtkWidget* gtkItem) {
    // A copy: the action may drop the menu that holds the item.
    const RefPtr<ZT::MenuItem> item = modelItemOf(gtkItem);
    if (item) {
        item->fireAction();
    }
}

void ZTMenuItemDispatcher::handleZTColorMenuItem(GtkWidget* control, int32_t selectedLabel) {
    GtkWidget* enclosing = control;
    // Without an enclosing menu item the walk ends at null, which gives an empty handle and a
    // false result in handleColorLabelChoice.
    while (enclosing != nullptr && !GTK_IS_MENU_ITEM(enclosing)) {
        enclosing = gtk_widget_get_parent(enclosing);
    }
    const RefPtr<ZT::MenuItem> item = modelItemOf(enclosing);
    handleColorLabelChoice(item.get(), selectedLabel);
}

bool ZTMenuItemDispatcher::handleColorLabelChoice(ZT::MenuItem* enclosingItem,
                                                  int32_t selectedLabel) {
    auto* labels = dynamic_cast<ZT::ColorLabelMenuItem*>(enclosingItem);
    if (labels == nullptr || !labels->getNoneItem()) {
        return false;
    }
    const RefPtr<ZT::MenuItem> none = labels->getNoneItem();
    // The tag is set before firing, so the action can read the choice from the item it receives.
    none->setTag(selectedLabel);
    none->fireAction();
    return true;
}

bool ZTMenuItemDispatcher::validateMenuItem(GtkWidget* gtkItem) {
    const RefPtr<ZT::MenuItem> item = modelItemOf(gtkItem);
    if (!item) {
        return true;
    }
    item->validateMenuItem();
    return item->isEnabled(ZT::ModalWindows::current().isModalWindowUp());
}
