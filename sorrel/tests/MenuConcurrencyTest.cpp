/*
 * Four threads each build and release 200 menus of 20 separators while holding on to the first
 * item of each menu; once they have finished, the main thread checks that the identifiers of the
 * survivors are distinct and that those of the released items are no longer counted.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "sorrel/view/menu/Menu.h"

using ZT::MenuItem;

namespace {

// Jobs build and free menus on any thread: identifiers stay unique among live items.
TEST(MenuItemIdentifiersConcurrency, ThreadsMakingAndFreeingItemsNeverShareAnIdentifier) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    constexpr int kItemsPerRound = 20;
    std::vector<std::vector<int16_t>> kept(kThreads);
    // Sized before the threads start, and thread t touches just slot t, so neither outer vector
    // needs a lock.
    std::vector<std::vector<RefPtr<MenuItem>>> live(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept, &live] {
            for (int round = 0; round < kRounds; ++round) {
                RefPtr<ZT::Menu> menu(new ZT::Menu("m"));
                for (int i = 0; i < kItemsPerRound; ++i) {
                    menu->addMenuItem(RefPtr<MenuItem>(new ZT::MenuItemSeparator()));
                }
                // One item of each round stays alive to the end.
                live[t].push_back(menu->getMenuItems().front());
            }
            for (const RefPtr<MenuItem>& item : live[t]) {
                kept[t].push_back(item->getUID());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int16_t> unique;
    for (const auto& uids : kept) {
        unique.insert(uids.begin(), uids.end());
    }
    // A shared identifier would collapse in the set, leaving fewer than 4 * 200 = 800 entries. The
    // items in live still hold theirs here.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(MenuItem::getActiveUIDCount(), static_cast<size_t>(kThreads * kRounds));
    for (int16_t uid : unique) {
        EXPECT_GE(uid, MenuItem::kFirstUID);
    }
}

}  // namespace
