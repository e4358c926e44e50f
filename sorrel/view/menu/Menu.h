#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "sorrel/view/menu/MenuItem.h"

typedef struct _GtkWidget GtkWidget;

namespace ZT {

// A menu, or a submenu when it is an item of another menu. It holds its items and a map of their
// keyboard equivalents, so a key press can find its item without walking the tree.
class Menu : public MenuItem {
  public:
    Menu();
    explicit Menu(const std::string& title);

    // Menus are not copied: a programming error.
    RefPtr<MenuItem> clone() const override;
    void fireAction() override {}
    bool isSubMenu() const override { return true; }

    bool isDark() const { return _dark; }
    void setDark(bool dark) { _dark = dark; }

    // Appends the item (a null handle is ignored) and maps its accelerator, replacing an earlier
    // item with the same one. A submenu's accelerators are copied as they are now, keeping this
    // menu's own entries for keys used in both.
    void addMenuItem(const RefPtr<MenuItem>& item);
    void removeAllMenuItems();

    const std::vector<RefPtr<MenuItem>>& getMenuItems() const { return _items; }

    // Depth first, in item order; a submenu item is tested before its contents.
    MenuItem* getMenuItemWithUID(int16_t uid) const;

    // Without `flattened` the index addresses the direct items. With it, the items are counted
    // depth first and a submenu entry takes no position of its own: its contents take its place.
    // A negative or too large index gives null (false).
    MenuItem* getMenuItemAtIndex(int16_t index, bool flattened) const;
    bool getManagedMenuItemAtIndex(int16_t index, RefPtr<MenuItem>& item, bool flattened) const;
    int16_t getMenuItemCount(bool flattened) const;

    // Sets or clears the bits on this menu and every item below it.
    void setStateRecursive(uint8_t bits);
    void clearStateResursive(uint8_t bits);

    bool getMenuItemWithAccelerator(const AcceleratorKey& key, RefPtr<MenuItem>& item) const;

    // The toolkit's form of the menu: a new GtkMenu with a floating reference that the caller
    // sinks or attaches, or null when the menu has no items. Each toolkit item keeps its model
    // item alive and calls its fireAction when activated. Main thread only.
    GtkWidget* createGtkMenu();
    // The menu as a menu bar (the application's, which the program registers with its windows):
    // each direct item becomes an entry of the bar, submenus dropping down from it. A new
    // GtkMenuBar with a floating reference, or null when the menu has no items. Main thread only.
    GtkWidget* createGtkMenuBar();
    // One toolkit item of a menu; null for a null handle.
    static GtkWidget* createGtkMenuItem(const RefPtr<MenuItem>& item);
    // Lets every direct item validate itself, rebuilds the toolkit items of `gtkMenu` (made by
    // createGtkMenu of this menu) and enables each one that is enabled under an enabled parent,
    // submenus included. Returns the number of direct items.
    int validateMenuWithGtkMenu(GtkWidget* gtkMenu, bool parentEnabled);

  private:
    // Finds the index-th item of the flattened tree; `index` counts down as items are passed.
    bool findFlattened(int& index, RefPtr<MenuItem>& item) const;

    bool _dark = false;
    std::vector<RefPtr<MenuItem>> _items;
    std::map<AcceleratorKey, RefPtr<MenuItem>> _accelerators;
};

// An item that runs an action when chosen, and optionally a validation action before it is shown.
class MenuItemWithAction : public MenuItem {
  public:
    using Action = ActionType<MenuItem>;

    MenuItemWithAction(const std::string& title, const RefPtr<Action>& action);

    // The same title and both actions.
    RefPtr<MenuItem> clone() const override;
    void fireAction() override;
    bool validateMenuItem() override;

    void setValidationAction(const RefPtr<Action>& action) { _validationAction = action; }

  private:
    RefPtr<Action> _action;
    RefPtr<Action> _validationAction;
};

// A separator line: titled "---", with the separator bit set.
class MenuItemSeparator : public MenuItem {
  public:
    static constexpr const char* kTitle = "---";

    MenuItemSeparator();

    RefPtr<MenuItem> clone() const override;
    void fireAction() override {}
};

// A submenu of the colour labels: "None" (0), a separator, then "Red" (1) to "Purple" (5), all
// sharing one action. A colour-label control reports its choice through the "None" item's tag.
class ColorLabelMenuItem : public Menu {
  public:
    ColorLabelMenuItem(const std::string& title, const RefPtr<MenuItemWithAction::Action>& action);

    const RefPtr<MenuItem>& getNoneItem() const { return _noneItem; }

  private:
    RefPtr<MenuItem> _noneItem;
};

// Convenience: an action from a function object.
inline RefPtr<MenuItemWithAction::Action> makeMenuAction(std::function<void(MenuItem*)> body) {
    return RefPtr<MenuItemWithAction::Action>(new FunctionAction<MenuItem>(std::move(body)));
}

}  // namespace ZT
