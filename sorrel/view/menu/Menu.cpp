/*
 * Builds a menu as an ordered list of items beside a map from accelerator to item, and answers
 * lookups by identifier, position or key from these two. Both are filled in addMenuItem, which
 * lets no null handle in, so the loops over the items dereference entries without a check. A
 * submenu is itself an item: the walks ask isSubMenu, cast to Menu and recurse.
 */
#include "sorrel/view/menu/Menu.h"

#include "foundation/RuntimeAssert.h"

namespace ZT {

Menu::Menu() = default;

Menu::Menu(const std::string& title) : MenuItem(title) {}

RefPtr<MenuItem> Menu::clone() const {
    ZT::detail::refPtrAssertFailed("clone", __FILE__, __LINE__, "Menu");
}

void Menu::addMenuItem(const RefPtr<MenuItem>& item) {
    if (!item) {
        return;
    }
    _items.push_back(item);
    // The accelerator is read at this moment; setting it on the item afterwards does not reach the
    // map, so it must be set before the item is added.
    if (item->getAccelerator().key != 0) {
        _accelerators[item->getAccelerator()] = item;
    }
    // The submenu's map already includes what it took from its own submenus, so one merge brings
    // in deeper levels too.
    if (item->isSubMenu()) {
        const auto* submenu = static_cast<const Menu*>(item.get());
        // insert keeps an entry that is already present
        _accelerators.insert(submenu->_accelerators.begin(), submenu->_accelerators.end());
    }
}

// The map holds references of its own, so clearing the list alone would keep items with
// accelerators alive and findable.
void Menu::removeAllMenuItems() {
    _items.clear();
    _accelerators.clear();
}

MenuItem* Menu::getMenuItemWithUID(int16_t uid) const {
    for (const RefPtr<MenuItem>& item : _items) {
        if (item->getUID() == uid) {
            return item.get();
        }
        if (item->isSubMenu()) {
            MenuItem* found = static_cast<const Menu*>(item.get())->getMenuItemWithUID(uid);
            if (found != nullptr) {
                return found;
            }
        }
    }
    return nullptr;
}

// The recursion shares one counter. With items A, a submenu of B and C, then D, index 3 falls to 2
// at A, 1 at B and 0 at C; the submenu returns false and D matches.
bool Menu::findFlattened(int& index, RefPtr<MenuItem>& item) const {
    for (const RefPtr<MenuItem>& entry : _items) {
        if (entry->isSubMenu()) {
            if (static_cast<const Menu*>(entry.get())->findFlattened(index, item)) {
                return true;
            }
            continue;
        }
        if (index == 0) {
            item = entry;
            return true;
        }
        --index;
    }
    return false;
}

bool Menu::getManagedMenuItemAtIndex(int16_t index, RefPtr<MenuItem>& item, bool flattened) const {
    if (index < 0) {
        return false;
    }
    if (!flattened) {
        if (static_cast<size_t>(index) >= _items.size()) {
            return false;
        }
        item = _items[static_cast<size_t>(index)];
        return true;
    }
    int remaining = index;
    return findFlattened(remaining, item);
}

// The local handle is gone on return; the raw pointer stays valid only while the menu tree or
// another holder keeps the item.
MenuItem* Menu::getMenuItemAtIndex(int16_t index, bool flattened) const {
    RefPtr<MenuItem> item;
    return getManagedMenuItemAtIndex(index, item, flattened) ? item.get() : nullptr;
}

int16_t Menu::getMenuItemCount(bool flattened) const {
    if (!flattened) {
        return static_cast<int16_t>(_items.size());
    }
    int count = 0;
    for (const RefPtr<MenuItem>& item : _items) {
        // An empty submenu adds 0 and a separator adds 1, in step with the positions findFlattened
        // passes.
        count +=
            item->isSubMenu() ? static_cast<const Menu*>(item.get())->getMenuItemCount(true) : 1;
    }
    return static_cast<int16_t>(count);
}

void Menu::setStateRecursive(uint8_t bits) {
    setState(bits);
    for (const RefPtr<MenuItem>& item : _items) {
        if (item->isSubMenu()) {
            static_cast<Menu*>(item.get())->setStateRecursive(bits);
        } else {
            item->setState(bits);
        }
    }
}

void Menu::clearStateResursive(uint8_t bits) {
    clearState(bits);
    for (const RefPtr<MenuItem>& item : _items) {
        if (item->isSubMenu()) {
            static_cast<Menu*>(item.get())->clearStateResursive(bits);
        } else {
            item->clearState(bits);
        }
    }
}

bool Menu::getMenuItemWithAccelerator(const AcceleratorKey& key, RefPtr<MenuItem>& item) const {
    const auto found = _accelerators.find(key);
    if (found == _accelerators.end()) {
        return false;
    }
    item = found->second;
    return true;
}

MenuItemWithAction::MenuItemWithAction(const std::string& title, const RefPtr<Action>& action)
    : MenuItem(title), _action(action) {}

// The copy gets its own identifier; state, tag, accelerator, image and font start at their
// defaults.
RefPtr<MenuItem> MenuItemWithAction::clone() const {
    auto* copy = new MenuItemWithAction(getTitle(), _action);
    copy->_validationAction = _validationAction;
    return RefPtr<MenuItem>(copy);
}

void MenuItemWithAction::fireAction() {
    if (_action) {
        _action->invoke(this);
    }
}

bool MenuItemWithAction::validateMenuItem() {
    if (!_validationAction) {
        return false;
    }
    _validationAction->invoke(this);
    // True says that the validation action ran, not that the item is enabled; that is read from
    // its state bits.
    return true;
}

MenuItemSeparator::MenuItemSeparator() : MenuItem(kTitle) {
    setState(kMenuItemSeparator);
}

RefPtr<MenuItem> MenuItemSeparator::clone() const {
    auto* copy = new MenuItemSeparator();
    // The title may have been changed since construction, so it is carried over.
    copy->setTitle(getTitle());
    return RefPtr<MenuItem>(copy);
}

ColorLabelMenuItem::ColorLabelMenuItem(const std::string& title,
                                       const RefPtr<MenuItemWithAction::Action>& action)
    : Menu(title) {
    struct Label {
        const char* title;
        int32_t tag;
    };
    static const Label kColours[] = {
        {"Red", 1}, {"Yellow", 2}, {"Green", 3}, {"Blue", 4}, {"Purple", 5}};
    // This handle and the first menu entry are the same object, so a tag set through getNoneItem
    // is what the shared action sees.
    _noneItem = RefPtr<MenuItem>(new MenuItemWithAction("None", action));
    addMenuItem(_noneItem);
    addMenuItem(RefPtr<MenuItem>(new MenuItemSeparator()));
    for (const Label& colour : kColours) {
        RefPtr<MenuItem> item(new MenuItemWithAction(colour.title, action));
        item->setTag(colour.tag);
        addMenuItem(item);
    }
}

}  // namespace ZT
