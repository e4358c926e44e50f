/*
 * Tests how a task turns its own reports, and those of sub-activities that hold it as listener,
 * into events on the stream. An event carries the task's JSON and an activity array that is empty
 * for the task's own reports and holds the sub-activity's JSON otherwise. Progress passes through
 * a throttle kept per task and shared by its reporters, while completions, errors and
 * cancellations bypass it. The request id then decides which clients hear the event. Tests advance
 * the clock by hand and compare what a registered client recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "model/UninstallError.h"
#include "service/tasks/tests/TaskEventsFixture.h"
#include "service/tasks/tests/TestActivities.h"

using namespace ZT;
using ZT::test::FakeSubActivity;
using ZT::test::FakeTask;
using ZT::test::TaskEventsTest;

namespace {

// The event stream's wire form: members sorted by name.
const char kTaskJson[] =
    "{\"context\":{},\"currentStage\":\"test.second\",\"currentStageIdx\":1,"
    "\"eventStreamRequestId\":0,\"numOfStages\":2,\"percentComplete\":0.25,\"progress\":1,"
    "\"taskId\":42,\"total\":4,\"type\":\"test.task\"}";

// The fake sub-activity at position 1 of 2 with its n still at 1; tests that compare against this
// text must bring the job to that state first.
const char kJobJson[] =
    "{\"context\":{\"n\":1},\"percentComplete\":0.5,\"progress\":1,\"total\":2,"
    "\"type\":\"test.job\"}";

// {"activity": [reporter], <extra>, "task": task}
std::string wire(const std::string& reporter, const std::string& extra = std::string()) {
    // The extra member is placed between "activity" and "task", so its name has to sort there, as
    // "context" and "error" do. The comma is added only when there is such a member.
    return "{\"activity\":[" + reporter + "]," + extra + (extra.empty() ? "" : ",") +
           "\"task\":" + kTaskJson + "}";
}

// The task's listener side, as the owner of a sub-activity hands it over.
RefPtr<TesselActivityListener> listenerOf(const RefPtr<FakeTask>& task) {
    return RefPtr<TesselActivityListener>(task);
}

}  // namespace

TEST_F(TaskEventsTest, OwnReportsCarryAnEmptyActivityAndSubActivityReportsTheirOwnJson) {
    auto listener = client("app");
    RefPtr<FakeTask> task(new FakeTask(42, 0));
    RefPtr<FakeSubActivity> job(new FakeSubActivity());
    job->setActivityListener(listenerOf(task));
    EXPECT_EQ(task.useCount(), 2);  // the sub-activity keeps its task alive

    task->emitProgress();
    // The task's own report has used up this second, so the job's report needs a new one.
    clock->advance(1);
    job->report(1.0f, 2.0f);
    job->emitCompleted();
    task->emitCompleted();

    const auto events = heard(*listener, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "tessel.activity.progress");
    EXPECT_EQ(events[0].contentJson, wire(""));
    EXPECT_EQ(events[1].name, "tessel.activity.progress");
    EXPECT_EQ(events[1].contentJson, wire(kJobJson));
    EXPECT_EQ(events[2].name, "tessel.activity.completed");
    EXPECT_EQ(events[2].contentJson, wire(kJobJson));
    EXPECT_EQ(events[3].name, "tessel.activity.completed");
    EXPECT_EQ(events[3].contentJson, wire(""));

    // Clearing the listener gives the reference back. The count of 1 also shows that the events
    // already posted do not keep the task alive.
    job->setActivityListener(RefPtr<TesselActivityListener>());
    EXPECT_EQ(task.useCount(), 1);
}

// The clock does not move here, so four events arriving shows that failures and cancellations are
// not throttled.
TEST_F(TaskEventsTest, ErrorsAndCancellationsCarryTheirOwnMember) {
    auto listener = client("app");
    RefPtr<FakeTask> task(new FakeTask(42, 0));
    RefPtr<FakeSubActivity> job(new FakeSubActivity());
    // Set directly and not through report(), which would post a progress event of its own.
    job->position = 1.0f;
    job->total = 2.0f;
    job->setActivityListener(listenerOf(task));

    task->emitFailure(UninstallError::productNotFound());
    job->emitFailure(UninstallError::invalidRequest("no room"));
    // A cancellation's payload goes under "context" and a failure's under "error"; an empty
    // payload still writes the member as {}.
    task->emitCancellation(SerializableJsonObject());
    job->emitCancellation(UninstallError::invalidRequest("test cases not supported yet"));

    const auto events = heard(*listener, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "tessel.activity.error");
    EXPECT_EQ(events[0].contentJson,
              wire("",
                   "\"error\":{\"context\":{},\"domain\":\"tessel.uninstall\","
                   "\"type\":\"productNotFound\"}"));
    EXPECT_EQ(events[1].contentJson,
              wire(kJobJson,
                   "\"error\":{\"context\":{\"reason\":\"no room\"},"
                   "\"domain\":\"tessel.uninstall\",\"type\":\"invalidRequest\"}"));
    EXPECT_EQ(events[2].name, "tessel.activity.aborted");
    EXPECT_EQ(events[2].contentJson, wire("", "\"context\":{}"));
    // The error is nested whole, which is why its own "context" appears inside the event's
    // "context".
    EXPECT_EQ(events[3].contentJson,
              wire(kJobJson,
                   "\"context\":{\"context\":{\"reason\":\"test cases not supported "
                   "yet\"},\"domain\":\"tessel.uninstall\",\"type\":\"invalidRequest\"}"));
}

TEST_F(TaskEventsTest, TaskJsonIsWrittenInTheCajunLayoutWithTheTaskMembersLast) {
    // The id is 2^53 + 1, which a double cannot hold; it is rounded to 2^53, hence the ...992 in
    // the text below. Ids up to 2^53 come through unchanged.
    FakeTask task(9007199254740993, 7);  // ids travel as doubles
    EXPECT_EQ(task.toJson(),
              "{\n"
              "\t\"type\" : \"test.task\",\n"
              "\t\"progress\" : 1,\n"
              "\t\"total\" : 4,\n"
              "\t\"percentComplete\" : 0.25,\n"
              "\t\"context\" : {},\n"
              "\t\"taskId\" : 9007199254740992,\n"
              "\t\"eventStreamRequestId\" : 7,\n"
              "\t\"numOfStages\" : 2,\n"
              "\t\"currentStageIdx\" : 1,\n"
              "\t\"currentStage\" : \"test.second\"\n"
              "}");

    task.stage = 5;  // outside the stage table
    json::Object object;
    ASSERT_TRUE(task.populateJsonObject(object));
    // An index without a table entry is written as it is, with an empty name in place of the null
    // identifier, so the JSON stays complete.
    EXPECT_EQ(test::text(object["currentStage"]), "");
    EXPECT_EQ(test::number(object["currentStageIdx"]), 5);
}

TEST_F(TaskEventsTest, ATaskWithoutATypeWritesNothingButStillPostsItsEvents) {
    auto listener = client("app");
    RefPtr<FakeTask> task(new FakeTask(1, 0, false));
    json::Object object;
    // A member put in beforehand shows that a refused call leaves the caller's object as it was.
    object["kept"] = json::Number(1);
    EXPECT_FALSE(task->populateJsonObject(object));
    EXPECT_EQ(object.Size(), 1u);

    RefPtr<FakeSubActivity> job(new FakeSubActivity());
    job->setActivityListener(listenerOf(task));
    job->report(1.0f, 2.0f);  // the reporter is left out when the task has no JSON
    task->emitCompleted();

    // The first event would normally carry the job, so its empty array is what shows the reporter
    // being dropped; the completion is the task's own and has none anyway.
    const auto events = heard(*listener, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].contentJson, "{\"activity\":[],\"task\":{}}");
    EXPECT_EQ(events[1].contentJson, "{\"activity\":[],\"task\":{}}");
}

// Each job report gets its own n, so the values heard tell which reports passed. Dropped reports
// are not stored and sent later.
TEST_F(TaskEventsTest, ProgressGoesOutAtMostOncePerSecondOfTheMonotonicClock) {
    auto listener = client("app");
    RefPtr<FakeTask> task(new FakeTask(42, 0));
    RefPtr<FakeSubActivity> job(new FakeSubActivity());
    job->setActivityListener(listenerOf(task));

    job->report(0.1f, 1.0f);  // the first report always goes out
    job->n = 2;
    job->report(0.2f, 1.0f);  // within the same second: dropped
    task->emitProgress();     // the task's own reports share the throttle
    job->n = 3;
    job->emitCompleted();  // never throttled
    // The limit is exact: 999 ms after the posted report is still too early, and 1000 ms is
    // enough.
    clock->advanceMilliseconds(999);
    job->n = 4;
    job->report(0.4f, 1.0f);  // still within the second
    clock->advanceMilliseconds(1);
    job->n = 5;
    job->report(0.5f, 1.0f);           // a second later: posted
    // Only the wall clock jumps; the following 1000 ms advance the monotonic clock. A throttle
    // measured in wall time would see the last post an hour ahead and block progress until then.
    clock->set(kStartSeconds - 3600);  // the wall clock goes back an hour
    clock->advanceMilliseconds(1000);
    job->n = 6;
    job->report(0.6f, 1.0f);  // the jump does not hold progress back
    job->n = 7;
    job->emitFailure(UninstallError::productNotFound());

    RefPtr<FakeTask> next(new FakeTask(43, 0));
    next->emitProgress();  // a new task's first report goes out whatever the others did

    const auto events = heard(*listener, 6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"tessel.activity.progress", "tessel.activity.completed",
                                        "tessel.activity.progress", "tessel.activity.progress",
                                        "tessel.activity.error", "tessel.activity.progress"}));
    // 2 and 4 are missing because they were throttled. The sixth event is left out of the loop, as
    // it is the new task's own report and has no activity entry.
    const int expectedN[] = {1, 3, 5, 6, 7};
    for (size_t i = 0; i < 5; ++i) {
        json::Object content = test::parseObject(events[i].contentJson);
        const json::Array& activity = content["activity"];
        ASSERT_EQ(activity.Size(), 1u) << i;
        json::Object reporter = activity[0];
        EXPECT_EQ(test::number(reporter["context"]["n"]), expectedN[i]) << i;
    }
    EXPECT_EQ(test::number(test::parseObject(events[5].contentJson)["task"]["taskId"]), 43);
}

// The clock stands still while 8 threads make 50 reports each, so just one of the 400 may go out.
// Checking the time and taking the slot must be one atomic step; otherwise two threads could both
// find it free.
TEST_F(TaskEventsTest, ReportersOnManyThreadsTakeTheOneProgressSlotOnce) {
    auto listener = client("app");
    RefPtr<FakeTask> task(new FakeTask(42, 0));
    constexpr int kThreads = 8;
    constexpr int kReports = 50;
    std::vector<RefPtr<FakeSubActivity>> jobs;
    for (int i = 0; i < kThreads; ++i) {
        jobs.push_back(RefPtr<FakeSubActivity>(new FakeSubActivity()));
        jobs.back()->setActivityListener(listenerOf(task));
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int r = 0; r < kReports; ++r) {
                jobs[i]->emitProgress();
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Posted after the joins, so it comes behind whatever the threads sent, and a second progress
    // event would show up before it.
    task->emitCompleted();

    const auto events = heard(*listener, 2);
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"tessel.activity.progress", "tessel.activity.completed"}));
}

// One client registers as 7, and the other lets the service choose its id. The task with request
// id 7 is heard by the first client alone, the task with 0 by both.
TEST_F(TaskEventsTest, AnEventStreamRequestIdAddressesOneClientAndZeroAddressesAll) {
    auto seven = client("seven", 7);
    auto other = client("other");
    RefPtr<FakeTask> mine(new FakeTask(1, 7));
    RefPtr<FakeTask> everyone(new FakeTask(2, 0));

    mine->emitProgress();
    // Sent in the same second as the progress report, which works because completions are not
    // throttled.
    mine->emitCompleted();
    everyone->emitCompleted();

    const auto sevenHeard = heard(*seven, 3);
    ASSERT_EQ(sevenHeard.size(), 3u);
    EXPECT_EQ(test::number(test::parseObject(sevenHeard[0].contentJson)["task"]["taskId"]), 1);
    EXPECT_EQ(test::number(test::parseObject(sevenHeard[1].contentJson)["task"]["taskId"]), 1);
    EXPECT_EQ(test::number(test::parseObject(sevenHeard[2].contentJson)["task"]["taskId"]), 2);

    // Delivery keeps the order of posting, so the broadcast arriving means the rest was decided.
    const auto otherHeard = heard(*other, 1);
    ASSERT_EQ(otherHeard.size(), 1u);
    EXPECT_EQ(test::number(test::parseObject(otherHeard[0].contentJson)["task"]["taskId"]), 2);
}
