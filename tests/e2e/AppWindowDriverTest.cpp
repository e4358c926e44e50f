// The fixture that end-to-end tests of the application stand on: the page driver reads the page
// of the program it started, clicks and types through the display, and screenshots are saved.
#include <gtest/gtest.h>

#include <string>

#include "testing/AppProcess.h"
#include "testing/RemotePageDriver.h"
#include "tests/e2e/AppEndToEndFixture.h"

using ZT::test::AppEndToEnd;
using ZT::test::RemotePageDriver;

namespace {

TEST_F(AppEndToEnd, ThePageDriverReadsClicksAndTypesThroughTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(pageShows("Version "));
    EXPECT_EQ(page().run("return 6 * 7;"), "42");
    EXPECT_EQ(page().run("throw new Error('refused');").rfind("error: ", 0), 0u);

    // A click lands where the element is shown: the filter it hits turns on.
    const std::string installed = "button[data-filter=\"installed\"]";
    ASSERT_TRUE(page().click(installed)) << page().error();
    EXPECT_TRUE(page().waitFor("document.querySelector(" + RemotePageDriver::literal(installed) +
                               ").classList.contains('filter-on')"))
        << page().error();
    EXPECT_FALSE(page().click("#no-such-element", 500));

    // Typed text reaches the focused field as a person's keys do, shifted characters too.
    ASSERT_EQ(
        page().run("var i = document.createElement('input'); i.id = 'typed';"
                   " document.body.prepend(i); i.focus(); return document.activeElement === i;"),
        "true");
    ASSERT_TRUE(page().click("#typed")) << page().error();
    ASSERT_TRUE(page().type("Sam@Example 1.0\n"));
    EXPECT_TRUE(page().waitFor("document.querySelector('#typed').value === 'Sam@Example 1.0'"))
        << page().run("return document.querySelector('#typed').value;");

    screenshot("app-driver.png");
    EXPECT_TRUE(exists(std::string(TARNBY_SCREENSHOT_DIR) + "/app-driver.png"));
}

}  // namespace
