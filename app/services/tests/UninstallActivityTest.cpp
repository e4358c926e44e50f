/*
 * Checks the events an uninstall activity posts to the page and the identifier it shows there.
 * Each fixture test builds an activity with uninstallOf, drives it through its setters or emit
 * calls, and reads the result back from the fake host's recorded page, so what is compared is the
 * posted JSON and not the activity's own state. The recording is not cleared inside a test, so
 * indexes into it count from the test's first post. The last test needs no host and checks the
 * rewriting of identifiers alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/services/DMUninstallActivityProgress.h"
#include "app/services/DMUninstallRequest.h"
#include "app/services/tests/PageEvents.h"
#include "model/UninstallError.h"
#include "testing/FakeAppServicesHost.h"

using namespace ZT;
using ZT::test::PageEvent;

namespace {

// The default task id of -101 is what the first test expects to find in the posted JSON; the
// version is fixed, as no test here looks at it.
RefPtr<DMUninstallActivityProgress> uninstallOf(const std::string& identifier,
                                                int64_t taskId = -101) {
    return RefPtr<DMUninstallActivityProgress>(new DMUninstallActivityProgress(
        RefPtr<DMUninstallRequest>(new DMUninstallRequest(identifier, "1.2.0")), taskId));
}

class UninstallActivityTest : public ::testing::Test {
  protected:
    // Reads the whole recording again at each call, so a vector taken earlier does not grow: a
    // test that posts more must call this again, as the stage test does for its last event.
    std::vector<PageEvent> events() { return test::PageEvents(host.page()); }

    test::FakeAppServicesHost host;
};

}  // namespace

TEST_F(UninstallActivityTest, ANewUninstallDescribesItselfToThePage) {
    RefPtr<DMUninstallActivityProgress> activity = uninstallOf("com.example.alpha.beta");
    activity->emitProgress();
    const std::vector<PageEvent> posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "tessel.activity.progress");
    const picojson::object& task = posted[0].task();
    EXPECT_EQ(task.at("type").get<std::string>(), "tessel.uninstall.content");
    EXPECT_EQ(task.at("progress").get<double>(), 0);
    EXPECT_EQ(task.at("total").get<double>(), 1);
    EXPECT_EQ(task.at("percentComplete").get<double>(), 0);
    EXPECT_EQ(task.at("numOfStages").get<double>(), 3);
    EXPECT_EQ(task.at("currentStageIdx").get<double>(), 0);
    EXPECT_EQ(task.at("currentStage").get<std::string>(), "uninstall.idle");
    EXPECT_EQ(task.at("taskId").get<double>(), -101);
    EXPECT_EQ(task.at("eventStreamRequestId").get<double>(), 0);
    const picojson::object& context = posted[0].context();
    EXPECT_EQ(context.at("numWorkItems").get<double>(), 0);
    EXPECT_EQ(context.at("workItemIdx").get<double>(), 0);
    EXPECT_EQ(context.at("productIdentifier").get<std::string>(), "com.example.alpha.beta");
    EXPECT_EQ(context.at("contentIdentifier").get<std::string>(), "tarnby.products.alpha.beta");
    EXPECT_TRUE(posted[0].content.at("activity").get<picojson::array>().empty());
}

TEST_F(UninstallActivityTest, OnlyChangesOfStageOrItemArePosted) {
    RefPtr<DMUninstallActivityProgress> activity = uninstallOf("net.example.tool");
    // The activity starts in the idle stage, so setting that stage again is no change and posts
    // nothing.
    activity->setCurrentStage(DMUninstallActivityProgress::kStageIdle);
    EXPECT_TRUE(events().empty());

    activity->setCurrentStage(DMUninstallActivityProgress::kStageUninstalling);
    // The helper's own report of item 1 of 4 shows (1 + 1) / 4; it is not folded a second time
    // into ((1 + 1) / 4 + 1) / 4.
    activity->setWorkItemIdx(1, 4);
    activity->setWorkItemIdx(1, 4);
    activity->setCurrentStage(DMUninstallActivityProgress::kStageUninstalling);
    // Item 3 of 4 gives (3 + 1) / 4 = 1, so the fraction is full at the report of the last item.
    activity->setWorkItemIdx(3, 4);

    const std::vector<PageEvent> posted = events();
    // Of the five calls above, the second report of item 1 and the repeated stage post nothing,
    // which leaves three events.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].task().at("currentStage").get<std::string>(), "uninstall.uninstalling");
    EXPECT_EQ(posted[0].taskNumber("percentComplete"), 0);
    EXPECT_EQ(posted[1].taskNumber("progress"), 0.5);
    EXPECT_EQ(posted[1].taskNumber("percentComplete"), 0.5);
    EXPECT_EQ(posted[1].context().at("workItemIdx").get<double>(), 1);
    EXPECT_EQ(posted[1].context().at("numWorkItems").get<double>(), 4);
    EXPECT_EQ(posted[2].taskNumber("percentComplete"), 1);

    // Outside stage 1 the position is 0 whatever the fraction holds.
    activity->setCurrentStage(DMUninstallActivityProgress::kStageFinished);
    const PageEvent finished = events().back();
    EXPECT_EQ(finished.task().at("currentStage").get<std::string>(), "uninstall.finished");
    EXPECT_EQ(finished.taskNumber("progress"), 0);
}

TEST_F(UninstallActivityTest, FailureAndCompletionEvents) {
    RefPtr<DMUninstallActivityProgress> activity = uninstallOf("net.example.tool");
    activity->emitFailure(UninstallError::invalidRequest("permissions needed"));
    activity->emitCompleted();
    const std::vector<PageEvent> posted = events();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "tessel.activity.error");
    // picojson keeps an object's members in a std::map, so serialize writes them in alphabetical
    // order and the whole text can be compared.
    EXPECT_EQ(picojson::value(posted[0].content.at("error")).serialize(),
              "{\"context\":{\"reason\":\"permissions needed\"},\"domain\":\"tessel.uninstall\","
              "\"type\":\"invalidRequest\"}");
    EXPECT_TRUE(posted[0].content.at("activity").get<picojson::array>().empty());
    EXPECT_EQ(posted[1].name, "tessel.activity.completed");
}

TEST_F(UninstallActivityTest, WithoutARunningApplicationNothingIsPosted) {
    RefPtr<DMUninstallActivityProgress> activity = uninstallOf("net.example.tool");
    AppServicesHost::setCurrent(nullptr);
    activity->emitProgress();  // must not fail
    AppServicesHost::setCurrent(&host);
    EXPECT_TRUE(events().empty());
}

// The table gives the rule by example. Empty parts do not count: com..example.gamma has three
// parts and becomes tarnby.suites.gamma.release, and com.example.alpha..beta has four and becomes
// tarnby.products.alpha.beta. A first part of net, or of COM in capitals, leaves the text as it
// is, and so do the two-part and five-part names and the empty one.
TEST(PageContentIdentifier, RewritesVendorIdentifiersByTheirParts) {
    const struct {
        const char* identifier;
        const char* expected;
    } cases[] = {
        {"com.example.alpha.beta", "tarnby.products.alpha.beta"},
        {"org.example.alpha.beta", "tarnby.products.alpha.beta"},
        {"org.example.gamma", "tarnby.suites.gamma.release"},
        {"com..example.gamma", "tarnby.suites.gamma.release"},
        {"com.example.alpha..beta", "tarnby.products.alpha.beta"},
        {"net.example.alpha.beta", "net.example.alpha.beta"},
        {"com.example", "com.example"},
        {"com.a.b.c.d", "com.a.b.c.d"},
        {"COM.example.gamma", "COM.example.gamma"},
        {"", ""},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(pageContentIdentifier(entry.identifier), entry.expected) << entry.identifier;
    }
}
