/*
 * Tests the two staged tasks, content deployment and product uninstall, along with the deployment
 * and manifest download errors. The tests drive a task through its stage and work item setters and
 * through sub-activities that hold it as their listener, then check its getters and the JSON that
 * a client hears. A sub-activity's report is folded into the task's fraction as (item index +
 * share of that item done) / number of items. Progress goes out at most once per second of the
 * test clock, so a test that wants an event from successive steps must advance the clock between
 * them; completions go out regardless.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Writer.h"
#include "model/UninstallProductActivity.h"
#include "service/taskmodel/DeployContentActivityProgress.h"
#include "service/taskmodel/DeploymentRequest.h"
#include "service/taskmodel/TesselDeploymentError.h"
#include "service/taskmodel/TesselManifestDownloadError.h"
#include "service/taskmodel/UninstallActivityProgress.h"
#include "service/taskmodel/UninstallRequest.h"
#include "service/tasks/tests/TaskEventsFixture.h"
#include "service/tasks/tests/TestActivities.h"

using namespace ZT;
using ZT::test::FakeSubActivity;
using ZT::test::TaskEventsTest;

namespace {

// A text that does not parse is recorded as a test failure but does not end the test: the caller
// still gets the request object, not null.
RefPtr<DeploymentRequest> deploymentRequest(const std::string& json) {
    RefPtr<DeploymentRequest> request(new DeploymentRequest());
    EXPECT_TRUE(request->initWithJson(json));
    return request;
}

// The identifier is pasted into the JSON text unescaped, so it must not contain quotes or
// backslashes.
RefPtr<UninstallRequest> uninstallRequest(const std::string& identifier) {
    RefPtr<UninstallRequest> request(new UninstallRequest());
    EXPECT_TRUE(request->initWithJson("{\"identifier\":\"" + identifier + "\"}"));
    return request;
}

// The "task" of every event, in order.
std::vector<json::Object> tasksOf(const std::vector<test::RecordingEventListener::Event>& events) {
    std::vector<json::Object> tasks;
    for (const auto& event : events) {
        // The member is copied into the vector before the parsed temporary goes away, so the
        // result does not depend on the events.
        tasks.push_back(test::parseObject(event.contentJson)["task"]);
    }
    return tasks;
}

double percentOf(const json::Object& record) {
    return test::number(record["percentComplete"]);
}

}  // namespace

// Pins the stage table and the rule that a fraction is kept apart from what is shown: outside
// stages 3 and 5 the position stays 0 even after the work item has been set.
TEST_F(TaskEventsTest, DeployContentStagesAndTheStagesThatMeasure) {
    RefPtr<DeployContentActivityProgress> task(
        new DeployContentActivityProgress(RefPtr<DeploymentRequest>(), 1, 0));
    const char* const expected[] = {
        "deployment.idle",
        "deployment.manifests.fetch",
        "deployment.manifests.process",
        "deployment.payloads.download",
        "deployment.payloads.verifying",
        "deployment.payloads.installing",
        "deployment.finished",
    };
    EXPECT_EQ(task->getNumberOfStages(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_STREQ(task->getStageIdentifier(i), expected[i]);
    }
    // The indexes just outside the table, -1 and 7, give a null pointer and not an empty name, so
    // a caller has to check before using the result as a string.
    EXPECT_EQ(task->getStageIdentifier(-1), nullptr);
    EXPECT_EQ(task->getStageIdentifier(7), nullptr);

    // A new task is idle and indeterminate.
    json::Object object;
    ASSERT_TRUE(task->populateJsonObject(object));
    EXPECT_EQ(test::text(object["currentStage"]), "deployment.idle");
    EXPECT_EQ(test::number(object["progress"]), 0);
    EXPECT_EQ(test::text(object["type"]), "tessel.deploy.content");

    // setWorkItemIdx(0, 1) sets the fraction to 1, but only stages 3 and 5 show it.
    for (int32_t stage = 1; stage < 7; ++stage) {
        task->setCurrentStage(stage);
        task->setWorkItemIdx(0, 1);
        const bool measured = stage == 3 || stage == 5;
        EXPECT_EQ(task->isProgressIndeterminate(), !measured) << stage;
        // Exact comparison works here because (0 + 1) / 1 and 0 have exact float values.
        EXPECT_EQ(task->getProgressPosition(), measured ? 1.0f : 0.0f) << stage;
        EXPECT_EQ(task->getProgressTotal(), 1.0f);
        // Puts the item values back so that (0, 1) is a change again in the next pass. The item
        // index and count outlive a stage change while the fraction is cleared, so without this
        // line the next call would be skipped as unchanged and stage 5 would show 0.
        task->setWorkItemIdx(0, 0);
    }
}

// Setting an item counts it as whole until its sub-activity reports: item 0 of 4 shows (0 + 1) / 4
// = 0.25, and the report of one half then takes it back to (0 + 0.5) / 4 = 0.125. Progress can
// therefore go down within a stage.
TEST_F(TaskEventsTest, DeployContentFoldsSubActivitiesIntoItsStageAndSkipsUnchangedValues) {
    auto listener = client("app");
    RefPtr<DeployContentActivityProgress> task(
        new DeployContentActivityProgress(RefPtr<DeploymentRequest>(), 5, 0));
    RefPtr<FakeSubActivity> payload(new FakeSubActivity());
    payload->setActivityListener(RefPtr<TesselActivityListener>(task));

    struct Step {
        const char* what;
        // The lambdas capture the locals by reference, so the steps must run while task and
        // payload are in scope.
        std::function<void()> act;
        double shown;  // the task's "percentComplete" in the event
    };
    // With item 3 of 4, a half gives (3 + 0.5) / 4 = 0.875. The reporter's share is held between 0
    // and 1: 3.0 of 1.0 counts as 1 and gives 1.0, while -5.0 of 1.0 counts as 0 and gives 3 / 4 =
    // 0.75. A total of 0 also counts as nothing done, which avoids a division by zero.
    const std::vector<Step> steps = {
        {"stage 3", [&] { task->setCurrentStage(3); }, 0.0},
        {"item 0 of 4", [&] { task->setWorkItemIdx(0, 4); }, 0.25},
        {"half of item 0", [&] { payload->report(0.5f, 1.0f); }, 0.125},
        {"item 3 of 4", [&] { task->setWorkItemIdx(3, 4); }, 1.0},
        {"half of item 3", [&] { payload->report(0.5f, 1.0f); }, 0.875},
        {"beyond the whole", [&] { payload->report(3.0f, 1.0f); }, 1.0},
        {"no total yet", [&] { payload->report(1.0f, 0.0f); }, 0.75},
        {"below nothing", [&] { payload->report(-5.0f, 1.0f); }, 0.75},
        {"stage 5", [&] { task->setCurrentStage(5); }, 0.0},
    };
    for (const Step& step : steps) {
        step.act();
        clock->advance(1);  // every report gets past the throttle
    }
    // The clock has already moved on after the last step, so the throttle would let a post from
    // these three calls through. The exact event count below therefore shows that they post
    // nothing themselves.
    task->setProgressValue(1000);
    task->setCurrentStage(5);    // unchanged: nothing
    task->setWorkItemIdx(3, 4);  // unchanged: nothing
    task->emitCompleted();

    // The completion is posted last, so an unwanted progress event would arrive ahead of it and
    // break either the count or the check of the last name.
    const auto events = heard(*listener, steps.size() + 1);
    ASSERT_EQ(events.size(), steps.size() + 1);
    const std::vector<json::Object> tasks = tasksOf(events);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(events[i].name, "tessel.activity.progress") << steps[i].what;
        EXPECT_NEAR(percentOf(tasks[i]), steps[i].shown, 1e-6) << steps[i].what;
        // The bounds are checked apart from the value because the tolerance above would accept a
        // result slightly below 0 or above 1.
        EXPECT_GE(percentOf(tasks[i]), 0.0) << steps[i].what;
        EXPECT_LE(percentOf(tasks[i]), 1.0) << steps[i].what;
    }
    EXPECT_EQ(events.back().name, "tessel.activity.completed");
    // The size was set without an event of its own, so the completion is the first to carry it.
    EXPECT_EQ(test::number(tasks.back()["context"]["totalBytesForAllPayloads"]), 1000);
    EXPECT_EQ(test::text(tasks.back()["currentStage"]), "deployment.payloads.installing");

    task->setCurrentStage(6);  // a new stage clears the payload size
    EXPECT_EQ(task->getTotalBytesForAllPayloads(), 0u);
}

// Without a request the context holds three members: item count, item index and payload size. A
// request adds three more behind them.
TEST(DeployContentContext, RequestMembersOnlyWithARequest) {
    RefPtr<DeployContentActivityProgress> bare(
        new DeployContentActivityProgress(RefPtr<DeploymentRequest>(), 1, 0));
    // The search is case-sensitive and would miss a contentIdentifier; the member count of 3 below
    // covers that one.
    EXPECT_EQ(bare->toJson().find("identifier"), std::string::npos);
    json::Object context;
    EXPECT_TRUE(bare->populateProgressContext(context));
    EXPECT_EQ(context.Size(), 3u);

    // The one package_identifier supplies both identifier and contentIdentifier, and the
    // "download" type comes out as requestTypeId 3.
    RefPtr<DeployContentActivityProgress> task(new DeployContentActivityProgress(
        deploymentRequest("{\"package_identifier\":\"net.veltro.halcyon\","
                          "\"deployment_type\":\"download\",\"eventStreamRequestId\":12}"),
        8, 12));
    task->setProgressValue(4096);
    json::Object object;
    ASSERT_TRUE(task->populateJsonObject(object));
    // Compared as text, which also fixes the order of the members and the tab layout.
    EXPECT_EQ(json::Writer::ToString(object["context"]),
              "{\n"
              "\t\"numWorkItems\" : 0,\n"
              "\t\"workItemIdx\" : 0,\n"
              "\t\"totalBytesForAllPayloads\" : 4096,\n"
              "\t\"identifier\" : \"net.veltro.halcyon\",\n"
              "\t\"contentIdentifier\" : \"net.veltro.halcyon\",\n"
              "\t\"requestTypeId\" : 3\n"
              "}");
    EXPECT_EQ(test::number(object["eventStreamRequestId"]), 12);
    EXPECT_EQ(test::number(object["taskId"]), 8);
}

// The named factories fill the context with the members of their own kind. mockError differs: its
// argument becomes the type, and the context gets fixed values.
TEST(DeploymentErrors, KindsAndTheirContexts) {
    struct Case {
        // Held by value as the base type, so domain, type and context have to live there; anything
        // a derived class stored itself would be lost in this copy.
        TesselActivityError error;
        const char* json;
    } cases[] = {
        {TesselDeploymentError::invalidRequest("cannot create download path"),
         "{\"domain\":\"tessel.deployment\",\"type\":\"invalidRequest\","
         "\"context\":{\"reason\":\"cannot create download path\"}}"},
        {TesselDeploymentError::invalidStagingDir("error finding installer", "/p"),
         "{\"domain\":\"tessel.deployment\",\"type\":\"invalidStagingDir\","
         "\"context\":{\"reason\":\"error finding installer\",\"pathToPackages\":\"/p\"}}"},
        {TesselDeploymentError::ztdeployError("ZTDeploy Err: 7", "/p", 7),
         "{\"domain\":\"tessel.deployment\",\"type\":\"ztdeployError\",\"context\":{\"reason\":"
         "\"ZTDeploy Err: 7\",\"pathToPackages\":\"/p\",\"ztdeployErr\":7}}"},
        {TesselDeploymentError::mockError("simulated"),
         "{\"domain\":\"tessel.deployment\",\"type\":\"simulated\",\"context\":{\"reason\":"
         "\"Some error reason\",\"pathToPackages\":\"/\",\"ztdeployErr\":2}}"},
        {TesselManifestDownloadError::httpFailure("https://h/p.zip", 404),
         "{\"domain\":\"tessel.manifest.download\",\"type\":\"httpFailure\","
         "\"context\":{\"url\":\"https://h/p.zip\",\"httpRc\":404}}"},
        {TesselManifestDownloadError::md5Error("aa", "bb", "/tmp/p.zip"),
         "{\"domain\":\"tessel.manifest.download\",\"type\":\"md5Error\","
         "\"context\":{\"expected\":\"aa\",\"calculated\":\"bb\",\"file\":\"/tmp/p.zip\"}}"},
    };
    for (const Case& c : cases) {
        json::Object object;
        ASSERT_TRUE(c.error.populateJsonObject(object));
        // Both sides are compared as parsed objects, so the writer's tabs and line breaks play no
        // part and the expected texts can stay compact.
        EXPECT_EQ(object, test::parseObject(c.json)) << c.json;
    }
    // This mock mixes the members of two kinds: "expected" as in md5Error and "httpRc" as in
    // httpFailure.
    const TesselManifestDownloadError mock = TesselManifestDownloadError::mockError("simulated");
    EXPECT_EQ(mock.getType(), "simulated");
    EXPECT_EQ(std::string(static_cast<const json::String&>(mock.getContext()["expected"])).size(),
              32u);
    EXPECT_EQ(test::number(mock.getContext()["httpRc"]), 401);
}

// The content identifier differs from the product identifier in more than its prefix, so a change
// to the mapping shows up here in the full text of the JSON.
TEST(UninstallStages, NamesAndTheCatalogueIdentifier) {
    RefPtr<UninstallActivityProgress> task(
        new UninstallActivityProgress(uninstallRequest("com.tarnby.vantor.dyadix"), 3, 0));
    EXPECT_EQ(task->getNumberOfStages(), 3);
    EXPECT_STREQ(task->getStageIdentifier(0), "uninstall.idle");
    EXPECT_STREQ(task->getStageIdentifier(1), "uninstall.uninstalling");
    EXPECT_STREQ(task->getStageIdentifier(2), "uninstall.finished");
    // Index 3 is one past the last stage; as with deployment, both sides of the table give null.
    EXPECT_EQ(task->getStageIdentifier(3), nullptr);
    EXPECT_EQ(task->getStageIdentifier(-1), nullptr);

    EXPECT_EQ(task->toJson(),
              "{\n"
              "\t\"type\" : \"tessel.uninstall.content\",\n"
              "\t\"progress\" : 0,\n"
              "\t\"total\" : 1,\n"
              "\t\"percentComplete\" : 0,\n"
              "\t\"context\" : {\n"
              "\t\t\"numWorkItems\" : 0,\n"
              "\t\t\"workItemIdx\" : 0,\n"
              "\t\t\"productIdentifier\" : \"com.tarnby.vantor.dyadix\",\n"
              "\t\t\"contentIdentifier\" : \"tarnby.products.vantor.dyadix\"\n"
              "\t},\n"
              "\t\"taskId\" : 3,\n"
              "\t\"eventStreamRequestId\" : 0,\n"
              "\t\"numOfStages\" : 3,\n"
              "\t\"currentStageIdx\" : 0,\n"
              "\t\"currentStage\" : \"uninstall.idle\"\n"
              "}");

    // Without a request the item count and index remain, and both identifiers are left out.
    RefPtr<UninstallActivityProgress> bare(
        new UninstallActivityProgress(RefPtr<UninstallRequest>(), 4, 0));
    json::Object context;
    bare->populateProgressContext(context);
    EXPECT_EQ(context.Size(), 2u);
}

// Runs a whole uninstall and checks ten events in order: one stage change, two item changes, five
// file reports, the product's completion and the task's completion. The client and the task share
// request id 11, which is how the events reach this listener.
TEST_F(TaskEventsTest, UninstallShowsEachFileOfAProductAndEndsFinishedAtZero) {
    auto listener = client("app", 11);
    RefPtr<UninstallActivityProgress> task(
        new UninstallActivityProgress(uninstallRequest("org.tarnby.quelt"), 2, 11));
    RefPtr<UninstallProductActivity> product(new UninstallProductActivity());
    product->setActivityListener(RefPtr<TesselActivityListener>(task));

    task->setCurrentStage(1);
    // Moves past the throttle; without it the item change would fall into the same second as the
    // stage change and its event would be dropped.
    clock->advance(1);
    task->setWorkItemIdx(0, 3);  // one of three products: 1/3, not folded again
    clock->advance(1);
    task->setWorkItemIdx(1, 2);  // the second of two products
    // The loop runs to 4 inclusive: calls 0 to 3 name the file being worked on, and the last one,
    // with the index equal to the count and no path, reports the product as done.
    for (int32_t file = 0; file <= 4; ++file) {
        clock->advance(1);
        product->setActiveFile(file, 4, file < 4 ? "/opt/q/f" + std::to_string(file) : "");
    }
    // No clock step is needed from here on, since completions bypass the throttle.
    product->emitCompleted();
    task->setCurrentStage(2);
    task->emitCompleted();

    const auto events = heard(*listener, 10);
    ASSERT_EQ(events.size(), 10u);
    const std::vector<json::Object> tasks = tasksOf(events);
    EXPECT_EQ(test::text(tasks[0]["currentStage"]), "uninstall.uninstalling");
    EXPECT_EQ(percentOf(tasks[0]), 0);
    // An item that is set counts as whole, so item 0 of 3 shows 1/3 and item 1 of 2 shows 2/2.
    EXPECT_NEAR(percentOf(tasks[1]), 1.0 / 3.0, 1e-6);
    EXPECT_NEAR(percentOf(tasks[2]), 1.0, 1e-6);
    for (int file = 0; file <= 4; ++file) {
        // Kept in a named object because activity refers into it.
        const json::Object content = test::parseObject(events[3 + file].contentJson);
        const json::Array& activity = content["activity"];
        ASSERT_EQ(activity.Size(), 1u);
        const json::Object reported = activity[0];
        EXPECT_EQ(test::text(reported["type"]), "tessel.uninstall.product");
        EXPECT_DOUBLE_EQ(percentOf(reported), file / 4.0) << file;
        EXPECT_EQ(test::number(reported["context"]["activeFileIdx"]), file);
        // The product is the second of two, so file 2 of 4 gives (1 + 0.5) / 2 = 0.75, and the
        // task moves from 0.5 to 1 over the five reports.
        EXPECT_NEAR(percentOf(tasks[3 + file]), (file / 4.0 + 1) / 2, 1e-6) << file;
        EXPECT_EQ(test::text(tasks[3 + file]["context"]["contentIdentifier"]),
                  "tarnby.suites.quelt.release");
    }
    EXPECT_EQ(events[8].name, "tessel.activity.completed");
    EXPECT_EQ(
        test::text(test::parseObject(events[8].contentJson)["activity"][0]["context"]["filePath"]),
        "");
    // The stage change within the same second as the last file report is dropped; the
    // completion always goes out.
    EXPECT_EQ(events[9].name, "tessel.activity.completed");
    EXPECT_EQ(test::text(tasks[9]["currentStage"]), "uninstall.finished");
    // The last stage is not a measuring one, so the finished task shows 0 and not 1; a client has
    // to recognise the end by the event name or the stage.
    EXPECT_EQ(percentOf(tasks[9]), 0);
    EXPECT_EQ(test::number(tasks[9]["progress"]), 0);
}

// The clock stands still throughout, so the getters are used to follow the fraction between
// events.
TEST_F(TaskEventsTest, AProductWithoutFilesDoesNotPullTheTaskBelowZero) {
    auto listener = client("app");
    RefPtr<UninstallActivityProgress> task(
        new UninstallActivityProgress(RefPtr<UninstallRequest>(), 2, 0));
    RefPtr<UninstallProductActivity> product(new UninstallProductActivity());
    product->setActivityListener(RefPtr<TesselActivityListener>(task));
    task->setCurrentStage(1);
    task->setWorkItemIdx(0, 1);
    EXPECT_EQ(task->getFraction(), 1.0f);
    product->setActiveFile(0, 0, "");  // total 0: percentage -1, counted as nothing done
    EXPECT_EQ(product->getProgressPercentage(), -1.0f);
    // Taken as it is, the -1 would give (0 - 1) / 1 = -1 for the task.
    EXPECT_EQ(task->getFraction(), 0.0f);
    task->setWorkItemIdx(1, 2);
    product->setActiveFile(0, 0, "");
    // The finished first item still counts: (1 + 0) / 2 = 0.5, where an unclamped -1 would have
    // wiped it out.
    EXPECT_EQ(task->getFraction(), 0.5f);
    task->setCurrentStage(1);  // unchanged: no event
    task->emitCompleted();
    // Only the first progress report got past the throttle, then the completion.
    EXPECT_EQ(names(heard(*listener, 2)),
              (std::vector<std::string>{"tessel.activity.progress", "tessel.activity.completed"}));
}
