/*
 * Drives the application controller inside an AppHarness and checks what comes out of it: events
 * posted to the page, log lines, and requests that arrive at the fake service. Launch URLs go in
 * through handleLaunchUrls; those that come before clientStartup are held until then, later ones
 * are handled at once. The other suites cover the service repair, whose attempt stays counted
 * until a health check finds the service answering again, and the page events for the product
 * filter, the focus and the about view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/AppController.h"
#include "messaging/client/Analytics.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/AppHarness.h"
#include "testing/Eventually.h"
#include "testing/FakeDeploymentManager.h"
#include "testing/RecordingAppNotifier.h"
#include "testing/RecordingLogger.h"

using ZT::test::AppHarness;
using ZT::test::Eventually;
using ZT::test::RecordingLogger;

namespace {

constexpr const char* kLaunchUrlEvent = "net.veltro.app-manager.apprequest.launchurl";

class LaunchUrlTest : public ::testing::Test {
  protected:
    LaunchUrlTest() : log(RecordingLogger::install()) {}

    // Matches the event name exactly and keeps the order of posting, so a test can index the
    // result; it is empty when the page was told nothing of that name.
    std::vector<std::pair<std::string, std::string>> pageEvents(const std::string& name) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& event : harness.notifier().events()) {
            if (event.first == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    // Searches the raw request bodies for the event name and returns them whole, so that a test
    // can also check what they must not contain. Callers poll it, as the requests may arrive after
    // the call that caused them.
    std::vector<std::string> launchEvents() {
        std::vector<std::string> found;
        for (const auto& request : harness.requestsTo(Plenora::Analytics::kStoreEventPath)) {
            if (request.content.find(kLaunchUrlEvent) != std::string::npos) {
                found.push_back(request.content);
            }
        }
        return found;
    }
    // Compares whole lines of the "app" component, not parts of them, so a changed wording or an
    // added suffix makes the expectation fail.
    bool logged(const std::string& text) {
        const std::vector<std::string> lines = log.texts("app");
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // Declared before the harness because members are initialised in this order: the recorder is
    // in place before the harness is built.
    RecordingLogger& log;
    AppHarness harness;
};

TEST_F(LaunchUrlTest, UrlsBeforeThePageStartsWaitThenRunInOrderOnce) {
    harness.start();
    harness.controller().handleLaunchUrls({"qvapp://localhost/install?id=net.veltro.halcyon",
                                           "qvapp://localhost/open?source=a&version=1"});
    EXPECT_TRUE(pageEvents("tessel.install-content.request").empty());
    EXPECT_TRUE(logged("Deferring Launch URLs since client isn't running yet"));

    harness.clientStartup();
    const auto installs = pageEvents("tessel.install-content.request");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_NE(installs[0].second.find("net.veltro.halcyon"), std::string::npos);
    // The address's source=a and version=1 end up in this one event, and in the log as 'a'(1).
    const auto opened = pageEvents("zta.app.opened.by");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].second.find("\"sourceVersion\""), std::string::npos);
    EXPECT_TRUE(logged("A launch URL was provided"));
    EXPECT_TRUE(logged("requestContentInstallation: net.veltro.halcyon"));
    EXPECT_TRUE(logged("notifyAppOpenRequest: 'a'(1)"));

    // The list is empty afterwards: a later start-up runs nothing again.
    harness.clientStartup();
    EXPECT_EQ(pageEvents("tessel.install-content.request").size(), 1u);

    // Recorded once when kept and once when handled, never with the query.
    ASSERT_TRUE(Eventually([&] { return launchEvents().size() >= 4; }, std::chrono::seconds(10)));
    // Two URLs recorded twice each give the four events awaited above. Their queries began with
    // id= and source=, so either text in a body would show that a query was recorded.
    for (const std::string& event : launchEvents()) {
        EXPECT_EQ(event.find("id="), std::string::npos) << event;
        EXPECT_EQ(event.find("source="), std::string::npos) << event;
    }
}

// An address that names a product shows it, whether it started the application (it waits for
// the page) or reached it running.
TEST_F(LaunchUrlTest, AProductAddressAsksThePageToShowTheProduct) {
    harness.start();
    harness.controller().handleLaunchUrls({"qvapp://localhost/product?id=com.tarnby.atlas"});
    EXPECT_TRUE(pageEvents("zta.app.show.product").empty());
    harness.clientStartup();
    // Sent after the start-up, so it needs no second clientStartup to reach the page.
    harness.controller().handleLaunchUrls({"qvapp://localhost/product?id=com.tarnby.brush"});
    const auto shown = pageEvents("zta.app.show.product");
    ASSERT_EQ(shown.size(), 2u);
    const std::string identifiers[] = {"com.tarnby.atlas", "com.tarnby.brush"};
    // The held address comes first and the later one second. The size assertion above keeps both
    // indexes in range.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(shown[i].second.find("\"identifier\""), std::string::npos) << shown[i].second;
        EXPECT_NE(shown[i].second.find("\"" + identifiers[i] + "\""), std::string::npos)
            << shown[i].second;
    }
}

// One call carries an empty identifier, an unknown path and a good address. The first two each
// leave their own log line, and only the third posts an event.
TEST_F(LaunchUrlTest, AFailingUrlDoesNotStopTheNext) {
    harness.start();
    harness.clientStartup();
    harness.controller().handleLaunchUrls(
        {"qvapp://localhost/install?id=", "qvapp://localhost/nothing",
         "qvapp://localhost/install?id=second"});
    const auto installs = pageEvents("tessel.install-content.request");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_NE(installs[0].second.find("second"), std::string::npos);
    EXPECT_TRUE(logged("Url handling URL is missing a content identifier"));
    EXPECT_TRUE(logged("url has invalid params or is not supported"));
}

TEST_F(LaunchUrlTest, AForgedIdentityRedirectExchangesNothing) {
    harness.start();
    harness.clientStartup();
    harness.controller().handleLaunchUrls(
        {"qvapp://localhost/identity/v1/veltro?code=SECRET&state=forged"});
    // A request that must not happen cannot be waited for, so a fixed pause gives a late one time
    // to show up before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(harness.requestsTo("/tessel/v1/useraccount/o2login").empty());
    // Looks through the lines of every component, not only "app", since the code must not be
    // logged anywhere.
    for (const RecordingLogger::Line& line : log.lines()) {
        EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
    }
}

}  // namespace

namespace {

// The results of attemptServiceRepair seen in this suite are 0 when the manager was asked, 1 when
// an attempt is already counted and -1 when there is no manager. The fake is not handed to the
// harness; its mere construction makes a manager available.
TEST(ServiceRepairTest, OnlyTheFirstAttemptReachesTheManager) {
    ZT::test::FakeDeploymentManager deployments;
    AppHarness harness;
    harness.start();
    EXPECT_TRUE(harness.controller().isTesselServerRunning());
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 0);
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 1);
    EXPECT_EQ(deployments.repairs(), 1);
    // The health check still reports what the service does.
    EXPECT_TRUE(harness.controller().isTesselServerRunning());
}

TEST(ServiceRepairTest, AServiceThatAnswersAgainCanBeRepairedAgainLater) {
    ZT::test::FakeDeploymentManager deployments;
    AppHarness harness;
    harness.start();
    harness.clientStartup();
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 0);
    harness.service().stop();
    harness.runHealthCheck();
    // The outage still lasts, so the attempt made before it remains counted and the manager is not
    // asked again.
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 1);
    ASSERT_TRUE(harness.service().start());
    harness.runHealthCheck();
    // The outage the repair was for is over: the next one can be repaired.
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 0);
    EXPECT_EQ(deployments.repairs(), 2);
}

// The failed attempt uses up the turn as well: the second call returns 1, not -1 again.
TEST(ServiceRepairTest, WithoutAManagerTheAttemptFailsAndStillCounts) {
    AppHarness harness;
    harness.start();
    EXPECT_EQ(harness.controller().attemptServiceRepair(), -1);
    EXPECT_EQ(harness.controller().attemptServiceRepair(), 1);
}

}  // namespace

namespace {

struct ViewCase {
    const char* name;
    int kind;
    const char* filter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ViewCase; without it a failure would print the struct's raw bytes.
void PrintTo(const ViewCase& c, std::ostream* out) {
    *out << c.name;
}

class ProductsViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ProductsViewTest, PostsTheFilterOfTheKind) {
    AppHarness harness;
    harness.start();
    harness.controller().showProductsView(GetParam().kind);
    const auto events = harness.notifier().events();
    ASSERT_FALSE(events.empty());
    // Only the last event counts, as the start may have posted others before it.
    EXPECT_EQ(events.back().first, "zta.set-product-filter.request");
    // The quotes make the search match a whole JSON string: kind 1 needs "purchased" in quotes,
    // while kinds 7 and -1 need an empty pair of quotes.
    EXPECT_NE(events.back().second.find(std::string("\"") + GetParam().filter + "\""),
              std::string::npos)
        << events.back().second;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProductsViewTest,
                         ::testing::Values(ViewCase{"all", 0, "all"},
                                           ViewCase{"purchased", 1, "purchased"},
                                           ViewCase{"installed", 2, "installed"},
                                           ViewCase{"seven", 7, ""}, ViewCase{"negative", -1, ""}),
                         [](const ::testing::TestParamInfo<ViewCase>& info) {
                             // Becomes the suffix of the test's name, so each case needs a unique
                             // name of letters, digits or underscores.
                             return info.param.name;
                         });

TEST(FocusTest, TellsThePageTheAppIsInFront) {
    AppHarness harness;
    harness.start();
    harness.controller().onApplicationGainedFocus();
    const auto events = harness.notifier().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "zta.app.foreground.active");
    EXPECT_NE(events.back().second.find("true"), std::string::npos);
}

// The call reports true and posts an event with an empty object, even with a null argument.
TEST(AboutTest, ThePageShowsItsOwnAboutSoThePlatformPanelStaysClosed) {
    AppHarness harness;
    harness.start();
    EXPECT_TRUE(harness.controller().showAboutDialog(nullptr));
    const auto events = harness.notifier().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "zta.app.open.about");
    EXPECT_EQ(events.back().second, "{}");
}

}  // namespace
