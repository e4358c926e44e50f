/*
 * Exercises the undo and redo stacks, the client actions kept on them and the request resources
 * that feed them. A step enters through the manager or a POST request; undo() and redo() move it
 * to the other stack at once, while a job sends a stage and an execute event and then waits for an
 * update request that confirms the work. The tests keep pace with that job by waiting until the
 * recording dispatcher holds a given number of events, which is why they clear it or count the
 * events left by earlier calls. While a text field has the focus, undo and redo go to the field
 * and the stacks stay as they are.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/Reader.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/ServerRequest.h"
#include "service/desktop/UndoJobs.h"
#include "service/desktop/UndoManager.h"
#include "service/desktop/UndoResource.h"
#include "service/desktop/UndoTextBridge.h"
#include "service/desktop/Undoable.h"
#include "testing/RecordingDispatcher.h"
#include "testing/RecordingWriter.h"

using ZT::UndoableClientAction;
using ZT::UndoManager;
using Names = std::vector<std::string>;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Stands in for the platform's text fields: the test sets the focus by hand, and the calls are
// kept in order for comparison.
class TextField : public ZT::UndoTextBridge {
  public:
    bool focused = false;
    Names calls;
    bool hasTextFocus() override { return focused; }
    void undoText() override { calls.push_back("undo"); }
    void redoText() override { calls.push_back("redo"); }
};

// The result is null when a member has the wrong type, so a caller that feeds such JSON has to
// check it before use.
RefPtr<UndoableClientAction> action(const std::string& json) {
    json::Object object;
    json::Reader::Read(object, json);
    return UndoableClientAction::createFromJson(object);
}

// A client action that reaches the web client through the dispatcher, as the resource makes them.
RefPtr<ZT::Undoable> step(const std::string& description, bool loner = false,
                          ZT::RemoteEventDispatcher* dispatcher = nullptr) {
    // The description is pasted into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    RefPtr<UndoableClientAction> made =
        action(R"({"action":"edit","description":")" + description + R"(","loner":)" +
               (loner ? "true" : "false") + "}");
    // With the default null dispatcher the step serves only tests that move it between stacks or
    // look at it; a step that is to be undone or redone needs a real one.
    made->setDispatcher(dispatcher);
    return made;
}

class UndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bridge = RefPtr<TextField>(new TextField());
        manager = RefPtr<UndoManager>(new UndoManager(bridge, &dispatcher));
        root = RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PassThroughResourceHandler("system"));
        // Both resources get the same manager, so what one request changes is visible to the other
        // and to the test's direct calls.
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::UndoResource(manager)));
        root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::RedoResource(manager)));
    }
    void TearDown() override {
        // The time-out is a static setting shared by the whole process, and one test shortens it,
        // so it is put back here for the tests that follow.
        ZT::UndoableClientActionJob::setClientActionTimeout(
            ZT::UndoableClientActionJob::kUndoClientActionTimeout);
        // Done while the dispatcher still exists, because the jobs send their events through it.
        ZT::JobManager::destroyInstance();
    }

    struct Reply {
        int16_t status;
        std::string body;
    };
    Reply request(const std::string& path, ZT::_zt_server_request_methods action,
                  const std::string& content = "") {
        RefPtr<ZT::ServerRequest> r(
            new ZT::ServerRequest(ZT::Url("ds://localhost/" + path), action, content));
        RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
        r->setMessageWriter(writer);
        const int16_t status = root->handleRequest(r);
        return Reply{status, writer->body()};
    }
    // Returns a marker for an empty stack, so that it can be told from an entry whose description
    // is the empty string.
    std::string top(bool undo) {
        std::string description;
        const bool has = undo ? manager->getUndoDescription(description)
                              : manager->getRedoDescription(description);
        return has ? description : "<empty>";
    }

    // Declared before the manager and the handlers so that it is destroyed after them; the manager
    // works with a plain pointer to it.
    ZT::test::RecordingDispatcher dispatcher;
    RefPtr<TextField> bridge;
    RefPtr<UndoManager> manager;
    RefPtr<ZT::ServerResourceHandlerBase> root;
};

TEST_F(UndoTest, StacksAndTheirEventsFollowTheHistoryRules) {
    struct Case {
        const char* what;
        std::function<void(UndoManager&)> act;
        const char* undoTop;
        const char* redoTop;
        Names events;
    };
    // The rows build on each other: each starts from the stacks the previous one left, so they
    // cannot be reordered. Adding the loner after "one" first clears both stacks, then reports the
    // loner, then clears redo as an ordinary addition does, which gives four events with
    // "app.redo.clear" twice. Replacing the loner reports a drop and not a clear of the undo
    // stack.
    const Case cases[] = {
        {"first step", [](UndoManager& m) { m.addUndoable(step("one")); }, "one", "<empty>",
         {"app.redo.clear"}},
        {"a loner empties the history and stands alone",
         [](UndoManager& m) { m.addUndoable(step("loner", true)); }, "loner", "<empty>",
         {"app.undo.clear", "app.redo.clear", "app.undo.save.loner", "app.redo.clear"}},
        {"the next step replaces the loner",
         [](UndoManager& m) { m.addUndoable(step("three")); }, "three", "<empty>",
         {"app.undo.drop.loner", "app.redo.clear"}},
        {"a redo step, no event",
         [](UndoManager& m) { m.pushRedo(step("again")); }, "three", "again", {}},
        {"adding clears redo", [](UndoManager& m) { m.addUndoable(step("four")); }, "four",
         "<empty>", {"app.redo.clear"}},
        {"clear redo", [](UndoManager& m) { m.clearRedo(); }, "four", "<empty>",
         {"app.redo.clear"}},
        {"clear", [](UndoManager& m) { m.clear(); }, "<empty>", "<empty>",
         {"app.undo.clear", "app.redo.clear"}},
        {"undo of nothing does nothing", [](UndoManager& m) { m.undo(); }, "<empty>",
         "<empty>", {}},
        {"redo of nothing does nothing", [](UndoManager& m) { m.redo(); }, "<empty>",
         "<empty>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stacks carry over from row to row but the events do not, so each row lists only what
        // its own call sent.
        dispatcher.clear();
        c.act(*manager);
        EXPECT_EQ(top(true), c.undoTop);
        EXPECT_EQ(top(false), c.redoTop);
        EXPECT_EQ(dispatcher.names(), c.events);
    }
    EXPECT_FALSE(manager->canUndo());
    // A null step is turned down through the return value.
    EXPECT_FALSE(manager->addUndoable(RefPtr<ZT::Undoable>()));
}

TEST_F(UndoTest, AFocusedTextFieldTakesUndoAndRedo) {
    bridge->focused = true;
    // Both stacks are still empty here, so these answers come from the focus alone.
    EXPECT_TRUE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo());
    // An empty text and not "<empty>": the manager reports that something can be undone but has no
    // description for what the field would undo.
    EXPECT_EQ(top(true), "");
    EXPECT_EQ(top(false), "");
    // Focus diverts undo and redo but not recording: the step still lands on the stack, as the
    // check after the focus is lost shows.
    manager->addUndoable(step("kept"));
    // Removes the "app.redo.clear" that the addition sent; with it the final check for no events
    // would fail.
    dispatcher.clear();
    manager->undo();
    manager->redo();
    EXPECT_EQ(bridge->calls, (Names{"undo", "redo"}));
    bridge->focused = false;
    EXPECT_EQ(top(true), "kept");  // the stack was not touched
    EXPECT_TRUE(dispatcher.sent().empty());
}

TEST_F(UndoTest, ClientActionUndoWaitsForTheWebClientAndARedoUpdateConfirmsIt) {
    // The step is made by a request and not by step(), so the test covers the resource's own way
    // of reading the JSON and connecting the step to the dispatcher.
    ASSERT_NE(request("undo", ZT::eServerRequestPost,
                      R"({"action":"move","tag":"t","description":"Move","assetIds":[3,4.9],)"
                      R"("undoContext":{"from":1}})")
                  .body.find("\"accepted\""),
              std::string::npos);
    // Drops the event caused by recording the step, so that the counts below start from zero.
    dispatcher.clear();
    manager->undo();
    EXPECT_EQ(top(false), "Move");  // moved to the redo stack at once
    // The job sends from another thread, so the events may be read only after this wait.
    ASSERT_TRUE(dispatcher.waitForCount(2, kWait));
    const auto sent = dispatcher.sent();
    EXPECT_EQ(sent[0].first, "app.undo.stage");
    EXPECT_EQ(sent[1].first, "app.undo.execute");
    json::Object body;
    json::Reader::Read(body, sent[1].second);
    EXPECT_EQ(static_cast<const std::string&>(json::String(body["action"])), "move");
    EXPECT_EQ(json::Array(body["assetIds"]).Size(), 2u);
    // Asset ids are whole numbers: 4.9 from the request is cut to 4 when the step is read, and 4
    // is what the client receives.
    EXPECT_EQ(static_cast<double>(json::Number(json::Array(body["assetIds"])[1])), 4.0);
    EXPECT_EQ(static_cast<double>(json::Number(json::Object(body["undoContext"])["from"])), 1.0);

    // Either resource confirms: they share the one waiting client action.
    EXPECT_EQ(request("redo", ZT::eServerRequestUpdate).status, 0);
    ASSERT_TRUE(dispatcher.waitForCount(3, kWait));
    EXPECT_EQ(dispatcher.sent()[2].first, "app.undo.completed");

    // And back: redo sends the step to the client again.
    dispatcher.clear();
    manager->redo();
    ASSERT_TRUE(dispatcher.waitForCount(2, kWait));
    EXPECT_EQ(dispatcher.names(), (Names{"app.redo.stage", "app.redo.execute"}));
    EXPECT_EQ(request("undo", ZT::eServerRequestUpdate).status, 0);
    ASSERT_TRUE(dispatcher.waitForCount(3, kWait));
    // The event prefix follows the direction of the step and not the resource that confirmed it.
    EXPECT_EQ(dispatcher.names()[2], "app.redo.completed");
    EXPECT_EQ(top(true), "Move");
}

TEST_F(UndoTest, AnUnconfirmedClientActionEndsAfterTheTimeOutAndFreesTheStrand) {
    // Short enough to let the first job run out quickly; TearDown restores the usual value.
    ZT::UndoableClientActionJob::setClientActionTimeout(std::chrono::milliseconds(200));
    manager->addUndoable(step("first", false, &dispatcher));
    manager->addUndoable(step("second", false, &dispatcher));
    // Each of the two additions sent an "app.redo.clear", which would upset the count of four
    // below.
    dispatcher.clear();
    // Takes "second", the top of the stack; the next call takes "first". Their jobs run one after
    // the other, so the stage event of the later job can appear only once the earlier job has
    // given up.
    manager->undo();  // never confirmed
    manager->undo();  // queued behind it on the strand
    // Four events mean two jobs with a stage and an execute each, and no completion between them.
    // The later job also waits for just 200 milliseconds, so the confirmation has to follow
    // promptly.
    ASSERT_TRUE(dispatcher.waitForCount(4, kWait));
    EXPECT_EQ(dispatcher.names(),
              (Names{"app.undo.stage", "app.undo.execute", "app.undo.stage", "app.undo.execute"}));
    // A late confirmation finds the second one waiting and completes it; the first never does.
    request("undo", ZT::eServerRequestUpdate);
    ASSERT_TRUE(dispatcher.waitForCount(5, kWait));
    const Names names = dispatcher.names();
    EXPECT_EQ(names.back(), "app.undo.completed");
    // One confirmation completes one job; the job that timed out does not get a belated completion
    // as well.
    EXPECT_EQ(std::count(names.begin(), names.end(), "app.undo.completed"), 1);
}

TEST_F(UndoTest, ShutdownWakesAWaitingClientAction) {
    manager->addUndoable(step("one", false, &dispatcher));
    manager->undo();
    ASSERT_TRUE(dispatcher.waitForCount(3, kWait));  // redo.clear, stage, execute
    // By now the execute event is out and no confirmation will come, so only the shutdown itself
    // can end the job's wait. The limit of five seconds shows that it does so promptly.
    const auto started = std::chrono::steady_clock::now();
    ZT::JobManager::getInstance().shutDownAndDestroy();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(UndoTest, EventsLeaveOutsideTheLockSoAListenerMayAskTheManager) {
    // A listener that asks the manager from another thread while it handles an event would wait
    // for ever if events went out under the stacks' lock.
    struct Asking : ZT::RemoteEventDispatcher {
        UndoManager* manager = nullptr;
        Names answers;
        Dispatch getRemoteDispatcher() override {
            return [this](const std::string& event, const Serializable&) {
                // The question comes from another thread because a call on the same thread would
                // also pass through a recursive lock and prove nothing.
                auto answer = std::async(std::launch::async, [this] { return manager->canUndo(); });
                const bool done = answer.wait_for(kWait) == std::future_status::ready;
                // Joins the event name with the outcome: yes or no from canUndo(), or stuck when
                // no reply came in time.
                answers.push_back(event + (done ? (answer.get() ? ":yes" : ":no") : ":stuck"));
            };
        }
    } asking;
    // A null bridge is accepted: without a text field the manager simply works on its stacks.
    UndoManager own(RefPtr<ZT::UndoTextBridge>(), &asking);
    // Set before the first change, since the listener uses this pointer as soon as an event
    // arrives.
    asking.manager = &own;
    own.addUndoable(step("one", true));
    // Even "app.undo.clear" is answered with yes: the loner is already on the stack when the first
    // event leaves, so events go out after the whole change and not between its parts.
    EXPECT_EQ(asking.answers, (Names{"app.undo.clear:yes", "app.redo.clear:yes",
                                     "app.undo.save.loner:yes", "app.redo.clear:yes"}));
}

TEST_F(UndoTest, ResourcesAnswerByActionAndManager) {
    // The rows run in order on the same stacks. The undo resource refuses unreadable JSON and
    // wrong types with 400, whereas the redo resource answers 0 for them and leaves its stack
    // unchanged. Deleting redo keeps the undo entry "a", and a GET gives 501 on both.
    struct Case {
        const char* path;
        ZT::_zt_server_request_methods action;
        const char* content;
        int16_t status;
        const char* undoTop;
        const char* redoTop;
    } const cases[] = {
        {"undo", ZT::eServerRequestPost, "not json", 400, "<empty>", "<empty>"},
        {"undo", ZT::eServerRequestPost, R"({"action":5})", 400, "<empty>", "<empty>"},
        {"undo", ZT::eServerRequestPost, R"({"description":"a"})", 0, "a", "<empty>"},
        {"redo", ZT::eServerRequestPost, "not json", 0, "a", "<empty>"},
        {"redo", ZT::eServerRequestPost, R"({"loner":"yes"})", 0, "a", "<empty>"},
        {"redo", ZT::eServerRequestPost, R"({"description":"r"})", 0, "a", "r"},
        {"redo", ZT::eServerRequestDelete, "", 0, "a", "<empty>"},
        {"undo", ZT::eServerRequestDelete, "", 0, "<empty>", "<empty>"},
        {"undo", ZT::eServerRequestGet, "", 501, "<empty>", "<empty>"},
        {"redo", ZT::eServerRequestGet, "", 501, "<empty>", "<empty>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.content);
        EXPECT_EQ(request(c.path, c.action, c.content).status, c.status);
        EXPECT_EQ(top(true), c.undoTop);
        EXPECT_EQ(top(false), c.redoTop);
    }

    // Without a manager there is nothing to record into.
    RefPtr<ZT::ServerResourceHandlerBase> bare(new ZT::PassThroughResourceHandler("system"));
    bare->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::UndoResource(RefPtr<UndoManager>())));
    bare->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(new ZT::RedoResource(RefPtr<UndoManager>())));
    for (const char* path : {"undo", "redo"}) {
        for (auto action : {ZT::eServerRequestPost, ZT::eServerRequestDelete}) {
            RefPtr<ZT::ServerRequest> r(new ZT::ServerRequest(
                ZT::Url(std::string("ds://localhost/") + path), action, "{}"));
            // The body "{}" would be enough to make a step, so the 500 comes from the missing
            // manager and not from the content.
            EXPECT_EQ(bare->handleRequest(r), 500);
        }
    }
}

TEST(UndoableClientActionTest, ReadsItsMembersAndRefusesWrongTypes) {
    // Ids are cut towards zero, so -2.7 becomes -2. An id too large to hold, 1e300, empties the
    // whole list, the valid 1 included, but the step is still made. A string among the ids refuses
    // the step, as does a wrong type for the tag, description, loner flag, context or list.
    struct Case {
        const char* json;
        bool made;
        const char* written;  // members of the step's JSON, compact, or "" when not made
    } const cases[] = {
        {R"({})", true,
         R"({"tag":"","description":"","action":"","loner":false,"assetIds":[],"undoContext":{}})"},
        {R"({"action":"a","tag":"t","description":"d","loner":true,"assetIds":[1,-2.7],"undoContext":{"k":[1]}})",
         true,
         R"({"tag":"t","description":"d","action":"a","loner":true,"assetIds":[1,-2],"undoContext":{"k":[1]}})"},
        {R"({"assetIds":[1,1e300]})", true,
         R"({"tag":"","description":"","action":"","loner":false,"assetIds":[],"undoContext":{}})"},
        {R"({"tag":1})", false, ""},
        {R"({"description":null})", false, ""},
        {R"({"loner":1})", false, ""},
        {R"({"undoContext":[]})", false, ""},
        {R"({"assetIds":{}})", false, ""},
        {R"({"assetIds":["1"]})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        RefPtr<UndoableClientAction> made = action(c.json);
        ASSERT_EQ(static_cast<bool>(made), c.made);
        if (made) {
            std::string text = made->toJson();
            // Removes blanks inside string values too, so the table uses values without any. The
            // comparison is on text and therefore also fixes the order in which members are
            // written.
            text.erase(std::remove_if(text.begin(), text.end(),
                                      [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }),
                       text.end());
            EXPECT_EQ(text, c.written);
        }
    }
}

}  // namespace
