// The menu bar of the shipped application: the developer actions, which do nothing in it, only
// where a developer asked for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/TarnbyAppDelegate.h"
#include "sorrel/view/menu/Menu.h"

namespace {

std::vector<std::string> menuTitles(const RefPtr<ZT::Menu>& bar) {
    std::vector<std::string> titles;
    for (const RefPtr<ZT::MenuItem>& item : bar->getMenuItems()) {
        titles.push_back(item->getTitle());
    }
    return titles;
}

TEST(MainMenuTest, TheDeveloperMenuShowsOnlyWhereAskedFor) {
    struct Case {
        const char* name;
        const char* variable;  // the environment's value, or null when unset
        bool preference;
        bool shown;
    };
    const Case cases[] = {
        {"nothing asked", nullptr, false, false},
        {"the variable set", "1", false, true},
        {"the variable set to something else", "0", false, false},
        {"the variable empty", "", false, false},
        {"the preference", nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wanted = ZT::TarnbyAppDelegate::developerMenuWanted(c.variable, c.preference);
        EXPECT_EQ(wanted, c.shown);
        ZT::TarnbyAppDelegate delegate;
        const std::vector<std::string> titles = menuTitles(delegate.buildMainMenu(wanted));
        const std::vector<std::string> expected =
            c.shown ? std::vector<std::string>{"Veltro App", "Developer"}
                    : std::vector<std::string>{"Veltro App"};
        EXPECT_EQ(titles, expected);
    }
}

}  // namespace
