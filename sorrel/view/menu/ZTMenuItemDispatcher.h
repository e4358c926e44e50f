#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"

typedef struct _GtkWidget GtkWidget;

namespace ZT {
class MenuItem;
}

// The one receiver of every toolkit menu item made from a menu model: it finds the model item
// behind a toolkit item and calls back into it. Made on first use, never released. Main thread.
class ZTMenuItemDispatcher {
  public:
    // The name under which a toolkit item keeps its model item.
    static constexpr const char* kModelItemKey = "zt-menu-item";

    static ZTMenuItemDispatcher& shared();

    // The toolkit item's "activate": the model item fires its action.
    void handleZTMenuItem(GtkWidget* gtkItem);
    // A colour-label control inside a menu item reports the label the user chose: the enclosing
    // item must stand for a ColorLabelMenuItem, whose "None" item takes the label as its tag and
    // fires.
    void handleZTColorMenuItem(GtkWidget* control, int32_t selectedLabel);
    // The same for an enclosing model item already found; false when it is not a colour-label
    // menu.
    bool handleColorLabelChoice(ZT::MenuItem* enclosingItem, int32_t selectedLabel);
    bool worksWhenModal() const { return true; }
    // Whether the toolkit item may be chosen now; an item without a model item may. The model
    // item validates itself first.
    bool validateMenuItem(GtkWidget* gtkItem);

    // The model item behind a toolkit item; empty for none.
    static RefPtr<ZT::MenuItem> modelItemOf(GtkWidget* gtkItem);
    // Makes the toolkit item hold a reference to the model item, released with the toolkit item.
    static void attachModelItem(GtkWidget* gtkItem, const RefPtr<ZT::MenuItem>& item);

  private:
    ZTMenuItemDispatcher() = default;
};
