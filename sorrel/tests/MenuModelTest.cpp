/*
 * Exercises the menu model through its public calls: how items get identifiers, how a tree of
 * submenus is searched by index, identifier and accelerator, and how state, copying and actions
 * behave. Items are held by reference-counted handles, so dropping the last handle is how a test
 * frees an identifier. Separators and action items draw their identifiers from one process-wide
 * table and counter, so the exact numbers asserted here depend on what was created before. Actions
 * report by appending to a local vector, which lets a test check both who fired and how often.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sorrel/view/menu/Menu.h"
#include "sorrel/view/menu/MenuItem.h"
#include "sorrel/view/menu/ZTMenuItemDispatcher.h"

using ZT::AcceleratorKey;
using ZT::ColorLabelMenuItem;
using ZT::Menu;
using ZT::MenuItem;
using ZT::MenuItemSeparator;
using ZT::MenuItemWithAction;

namespace {

// The action appends the title of the item that fired to `fired`. The vector is captured as a raw
// pointer, so it must outlive the item and its copies; with the default null the action runs but
// records nothing.
RefPtr<MenuItem> actionItem(const std::string& title, std::vector<std::string>* fired = nullptr) {
    return RefPtr<MenuItem>(
        new MenuItemWithAction(title, ZT::makeMenuAction([fired](MenuItem* item) {
                                   if (fired != nullptr) {
                                       fired->push_back(item->getTitle());
                                   }
                               })));
}

// The order of `items` becomes the menu's index order. The handles are shared with the caller, so
// a test can still reach an item through its own handle after it has joined the menu.
RefPtr<Menu> menuOf(const std::string& title, const std::vector<RefPtr<MenuItem>>& items) {
    RefPtr<Menu> menu(new Menu(title));
    for (const RefPtr<MenuItem>& item : items) {
        menu->addMenuItem(item);
    }
    return menu;
}

// Each test runs in a process of its own, so the identifiers start afresh.
TEST(MenuItemIdentifiers, StartAt5001AndMoveOnPastFreedOnes) {
    RefPtr<MenuItem> first = actionItem("one");
    RefPtr<MenuItem> second = actionItem("two");
    EXPECT_EQ(first->getUID(), 5001);
    EXPECT_EQ(second->getUID(), 5002);
    // Dropping the sole handle destroys the item and gives 5001 back, yet the next item gets 5003:
    // the search moves on from the last number instead of returning to the lowest free one.
    first.reset();
    RefPtr<MenuItem> third = actionItem("three");
    EXPECT_EQ(third->getUID(), 5003);
    EXPECT_EQ(MenuItem::getActiveUIDCount(), 2u);
}

TEST(MenuItemIdentifiers, WrapPastTheLastSkipsLiveIdentifiersAndAFullTableThrows) {
    constexpr int kAll = MenuItem::kLastUID - MenuItem::kFirstUID + 1;  // 27,768
    std::vector<RefPtr<MenuItem>> items;
    items.reserve(kAll);
    // 5001 .. 32767, then the wrap gives 5000.
    for (int i = 0; i < kAll; ++i) {
        items.push_back(RefPtr<MenuItem>(new MenuItemSeparator()));
    }
    EXPECT_EQ(items.front()->getUID(), 5001);
    // Up to the wrap, item i holds 5001 + i: index 27,766 gives 32767, and the last index, 27,767,
    // gets 5000.
    EXPECT_EQ(items[kAll - 2]->getUID(), 32767);
    EXPECT_EQ(items.back()->getUID(), 5000);
    EXPECT_EQ(MenuItem::getActiveUIDCount(), static_cast<size_t>(kAll));

    // Every identifier is taken: the next item cannot be made, and nothing is recorded twice.
    try {
        // The constructor itself throws, so the object never exists and its destructor does not
        // run. The count checked after the catch shows that the failed attempt left no entry
        // behind.
        MenuItemSeparator extra;
        FAIL() << "an item was made with every identifier in use";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "lastId != __nextUID");
    }
    EXPECT_EQ(MenuItem::getActiveUIDCount(), static_cast<size_t>(kAll));

    // The failed search went a full turn and left the counter at 5001. Free 5001, 5003 and
    // 7000: each search starts after the counter, skips live identifiers and wraps past 32767.
    const int16_t freed[] = {5001, 5003, 7000};
    for (int16_t uid : freed) {
        // An identifier maps to its slot as uid - 5001, so slots 0, 2 and 1999 are emptied. The
        // formula does not hold for 5000, which sits in the last slot.
        items[static_cast<size_t>(uid - 5001)].reset();
    }
    RefPtr<MenuItem> a = actionItem("a");
    RefPtr<MenuItem> b = actionItem("b");
    RefPtr<MenuItem> c = actionItem("c");
    // 5002 is live, so the first search stops at 5003, and the second runs on to 7000. The third
    // finds nothing up to 32767, wraps to the live 5000 and ends at 5001.
    EXPECT_EQ(a->getUID(), 5003);
    EXPECT_EQ(b->getUID(), 7000);
    EXPECT_EQ(c->getUID(), 5001);
}

// A tree used by the lookups below:
//   0 "open"
//   1 submenu "recent"  -> "r1", submenu "older" -> "o1", "o2"; then "r2"
//   2 "---"
//   3 empty submenu "none"
//   4 "quit"
class MenuTree : public ::testing::Test {
  protected:
    // Built from the leaves up, because each menu takes its finished submenus as items. `older`
    // and `recent` are the same objects that sit inside `top`, so a test may query them directly.
    void SetUp() override {
        older = menuOf("older", {actionItem("o1"), actionItem("o2")});
        recent = menuOf("recent", {actionItem("r1"), older, actionItem("r2")});
        top = menuOf("top", {actionItem("open"), recent, RefPtr<MenuItem>(new MenuItemSeparator()),
                             RefPtr<MenuItem>(new Menu("none")), actionItem("quit")});
    }
    RefPtr<Menu> older, recent, top;
};

// Direct indexes count the entries of one level, submenus included. Flattened indexes put a
// submenu's contents in its place, so "recent" gives way to four leaves, the empty "none" vanishes
// and "quit" moves from 4 to 6.
TEST_F(MenuTree, IndexesDirectAndFlattened) {
    struct Case {
        int16_t index;
        bool flattened;
        const char* title;  // null: no item
    } const cases[] = {
        {0, false, "open"},
        {1, false, "recent"},
        {2, false, "---"},
        {3, false, "none"},
        {4, false, "quit"},
        {5, false, nullptr},
        {-1, false, nullptr},
        // flattened: open r1 o1 o2 r2 --- quit
        {0, true, "open"},
        {1, true, "r1"},
        {2, true, "o1"},
        {3, true, "o2"},
        {4, true, "r2"},
        {5, true, "---"},
        {6, true, "quit"},
        {7, true, nullptr},
        {-3, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + (c.flattened ? " flattened" : " direct"));
        MenuItem* item = top->getMenuItemAtIndex(c.index, c.flattened);
        RefPtr<MenuItem> managed;
        // The raw and the managed accessor must agree: the same object on success, and null paired
        // with false for an index out of range.
        const bool found = top->getManagedMenuItemAtIndex(c.index, managed, c.flattened);
        if (c.title == nullptr) {
            EXPECT_EQ(item, nullptr);
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getTitle(), c.title);
        ASSERT_TRUE(found);
        EXPECT_EQ(managed.get(), item);
        if (c.flattened) {
            EXPECT_FALSE(item->isSubMenu()) << "a submenu entry takes no flattened position";
        }
    }
    // Flattened, the five entries contribute 1 + 4 + 1 + 0 + 1 = 7.
    EXPECT_EQ(top->getMenuItemCount(false), 5);
    EXPECT_EQ(top->getMenuItemCount(true), 7);
    EXPECT_EQ(recent->getMenuItemCount(true), 4);
}

// Unlike flattened indexing, the identifier search also returns submenu entries themselves, here
// at both nested levels.
TEST_F(MenuTree, FindsItemsByIdentifierDepthFirst) {
    for (const RefPtr<Menu>& menu : {recent, older}) {
        EXPECT_EQ(top->getMenuItemWithUID(menu->getUID()), menu.get());
    }
    MenuItem* o2 = older->getMenuItemAtIndex(1, false);
    EXPECT_EQ(top->getMenuItemWithUID(o2->getUID()), o2);
    EXPECT_EQ(top->getMenuItemWithUID(top->getUID()), nullptr) << "the menu itself is no item";
    // One below the first identifier, so no item can hold it.
    EXPECT_EQ(top->getMenuItemWithUID(4999), nullptr);
}

TEST_F(MenuTree, StateBitsReachEveryItemOfTheTree) {
    top->setStateRecursive(ZT::kMenuItemEnabledWhenModal | ZT::kMenuItemDisabled);
    const int16_t count = top->getMenuItemCount(true);
    // The flattened walk visits leaves but no submenus, so "older" and the top menu itself are
    // checked separately after the loop.
    for (int16_t i = 0; i < count; ++i) {
        EXPECT_EQ(top->getMenuItemAtIndex(i, true)->getState() & 0x42, 0x42) << i;
    }
    EXPECT_TRUE(older->hasState(0x42));
    EXPECT_TRUE(top->hasState(0x42));
    top->clearStateResursive(ZT::kMenuItemDisabled);
    // "o1" lies two levels down. Clearing took 0x02 from it and left 0x40 in place.
    EXPECT_EQ(older->getMenuItemAtIndex(0, false)->getState() & 0x42, 0x40);
    // The separator keeps its own bit.
    EXPECT_TRUE(top->getMenuItemAtIndex(2, false)->hasState(ZT::kMenuItemSeparator));
}

TEST(MenuAccelerators, MergedSubmenuKeysKeepThisMenusOwnEntries) {
    const AcceleratorKey cmdS(0x73, AcceleratorKey::kCommand);
    const AcceleratorKey cmdShiftS(0x73, AcceleratorKey::kCommand | AcceleratorKey::kShift);
    const AcceleratorKey cmdO(0x6f, AcceleratorKey::kCommand);

    RefPtr<MenuItem> save = actionItem("save");
    // Each key is set before its item joins a menu, which is the order this test covers.
    save->setAccelerator(cmdS);
    RefPtr<MenuItem> subSave = actionItem("sub save");
    subSave->setAccelerator(cmdS);
    RefPtr<MenuItem> subSaveAs = actionItem("sub save as");
    subSaveAs->setAccelerator(cmdShiftS);
    // Both "save" and the submenu's "sub save" use the same key. The menu's own entry wins, while
    // the submenu's other key, which meets no conflict, becomes reachable from the top.
    RefPtr<Menu> top = menuOf("top", {save, menuOf("file", {subSave, subSaveAs})});

    RefPtr<MenuItem> found;
    ASSERT_TRUE(top->getMenuItemWithAccelerator(cmdS, found));
    EXPECT_EQ(found.get(), save.get());
    ASSERT_TRUE(top->getMenuItemWithAccelerator(cmdShiftS, found));
    EXPECT_EQ(found.get(), subSaveAs.get());
    EXPECT_FALSE(top->getMenuItemWithAccelerator(cmdO, found));

    // A later item with the same key replaces the earlier one of this menu.
    RefPtr<MenuItem> saveAgain = actionItem("save again");
    saveAgain->setAccelerator(cmdS);
    top->addMenuItem(saveAgain);
    ASSERT_TRUE(top->getMenuItemWithAccelerator(cmdS, found));
    EXPECT_EQ(found.get(), saveAgain.get());

    // Items without a key are not mapped; a null handle is ignored.
    top->addMenuItem(RefPtr<MenuItem>());
    // "save", "file" and "save again": the replacement concerned the key lookup, and the earlier
    // item stays in the list.
    EXPECT_EQ(top->getMenuItemCount(false), 3);
    EXPECT_FALSE(top->getMenuItemWithAccelerator(AcceleratorKey(), found));

    // Emptying the menu must also drop the keys merged from the submenu, which is why the lookup
    // below uses one that came from "file".
    top->removeAllMenuItems();
    EXPECT_EQ(top->getMenuItemCount(false), 0);
    EXPECT_FALSE(top->getMenuItemWithAccelerator(cmdShiftS, found));
}

// Modifiers count only when the keys are equal, so (1, 9) sorts before (2, 0). An entry is not
// less than itself, as ordered containers require.
TEST(MenuAccelerators, KeysOrderByKeyThenModifiers) {
    EXPECT_TRUE(AcceleratorKey(1, 9) < AcceleratorKey(2, 0));
    EXPECT_TRUE(AcceleratorKey(2, 0) < AcceleratorKey(2, 1));
    EXPECT_FALSE(AcceleratorKey(2, 1) < AcceleratorKey(2, 1));
}

TEST(MenuItems, CopiesKeepTheirKindTitleAndActions) {
    std::vector<std::string> fired;
    RefPtr<MenuItem> separator(new MenuItemSeparator());
    RefPtr<MenuItem> separatorCopy = separator->clone();
    EXPECT_TRUE(separatorCopy->hasState(ZT::kMenuItemSeparator));
    EXPECT_EQ(separatorCopy->getTitle(), "---");
    // A copy is a live item in its own right, so it needs an identifier of its own.
    EXPECT_NE(separatorCopy->getUID(), separator->getUID());
    EXPECT_FALSE(separatorCopy->isSubMenu());

    int validations = 0;
    // Kept as a raw pointer of the concrete type to set the validation action; the handle made
    // from it below takes ownership.
    auto* original = new MenuItemWithAction(
        "go", ZT::makeMenuAction([&fired](MenuItem* item) { fired.push_back(item->getTitle()); }));
    original->setValidationAction(ZT::makeMenuAction([&validations](MenuItem*) { ++validations; }));
    RefPtr<MenuItem> item(original);
    RefPtr<MenuItem> copy = item->clone();
    EXPECT_EQ(copy->getTitle(), "go");
    copy->fireAction();
    // Validation answers true because the copy carries the validation action too. The original is
    // neither fired nor validated, so the single entries counted below come from the copy.
    EXPECT_TRUE(copy->validateMenuItem());
    EXPECT_EQ(fired, std::vector<std::string>({"go"}));
    EXPECT_EQ(validations, 1);

    // Without actions nothing runs and validation answers false.
    MenuItemWithAction bare("bare", RefPtr<MenuItemWithAction::Action>());
    bare.fireAction();
    EXPECT_FALSE(bare.validateMenuItem());
    EXPECT_FALSE(separator->validateMenuItem());
}

// 0x02 disables in either mode, and a modal state additionally requires 0x40. With 0x42 under
// modal, 0x40 would admit the item but 0x02 still turns it off.
TEST(MenuItems, EnabledStateFollowsDisabledAndModalBits) {
    struct Case {
        uint8_t state;
        bool modal;
        bool enabled;
    } const cases[] = {
        {0, false, true},   {0x02, false, false}, {0, true, false},
        {0x40, true, true}, {0x42, true, false},  {0x40, false, true},
    };
    for (const Case& c : cases) {
        MenuItemSeparator item;
        // The constructor sets the separator bit; clearing everything first makes the state
        // exactly the one in the case.
        item.clearState(0xff);
        item.setState(c.state);
        EXPECT_EQ(item.isEnabled(c.modal), c.enabled) << int(c.state) << " modal " << c.modal;
    }
}

TEST(MenuItemsDeathTest, CloningAMenuIsAProgrammingError) {
    Menu menu("m");
    // The statement runs in a child process, so the abort does not end the test, and the child's
    // error output must contain "clone".
    EXPECT_DEATH(menu.clone(), "clone");
}

TEST(ColorLabels, HoldNoneASeparatorAndFiveColoursSharingOneAction) {
    std::vector<std::string> fired;
    RefPtr<MenuItem> labels(new ColorLabelMenuItem(
        "Label", ZT::makeMenuAction([&fired](MenuItem* item) {
            fired.push_back(item->getTitle() + ":" + std::to_string(item->getTag()));
        })));
    auto* menu = static_cast<ColorLabelMenuItem*>(labels.get());
    struct Entry {
        const char* title;
        int32_t tag;
        bool separator;
    } const expected[] = {{"None", 0, false},   {"---", 0, true},    {"Red", 1, false},
                          {"Yellow", 2, false}, {"Green", 3, false}, {"Blue", 4, false},
                          {"Purple", 5, false}};
    // Fatal on a mismatch, because the loop dereferences indexes 0 to 6.
    ASSERT_EQ(menu->getMenuItemCount(false), 7);
    for (int16_t i = 0; i < 7; ++i) {
        MenuItem* item = menu->getMenuItemAtIndex(i, false);
        EXPECT_EQ(item->getTitle(), expected[i].title);
        EXPECT_EQ(item->getTag(), expected[i].tag);
        // "None" and the separator both carry tag 0, so the state bit is what tells them apart.
        EXPECT_EQ(item->hasState(ZT::kMenuItemSeparator), expected[i].separator);
    }
    EXPECT_EQ(menu->getNoneItem().get(), menu->getMenuItemAtIndex(0, false));
    EXPECT_TRUE(menu->isSubMenu());
    EXPECT_FALSE(menu->isDark());

    // Index 4 is "Green" with tag 3: the separator takes a position but no tag of its own. The
    // shared action therefore has to tell colours apart by the item it receives.
    menu->getMenuItemAtIndex(4, false)->fireAction();
    EXPECT_EQ(fired, std::vector<std::string>({"Green:3"}));

    // The colour-label control's choice arrives through the "None" item: its tag, one firing.
    fired.clear();
    // Choice 4 is the tag of "Blue", yet the record reads "None:4": the action must go by the tag
    // here, not by the title. The "None" item keeps the new tag afterwards.
    EXPECT_TRUE(ZTMenuItemDispatcher::shared().handleColorLabelChoice(menu, 4));
    EXPECT_EQ(menu->getNoneItem()->getTag(), 4);
    EXPECT_EQ(fired, std::vector<std::string>({"None:4"}));

    // Any other item is no colour-label menu.
    fired.clear();
    RefPtr<MenuItem> plain = actionItem("plain");
    EXPECT_FALSE(ZTMenuItemDispatcher::shared().handleColorLabelChoice(plain.get(), 2));
    EXPECT_FALSE(ZTMenuItemDispatcher::shared().handleColorLabelChoice(nullptr, 2));
    EXPECT_TRUE(fired.empty());
}

}  // namespace
