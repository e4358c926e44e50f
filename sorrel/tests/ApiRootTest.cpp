/*
 * Sends requests as JSON text to an API root held by a harness and checks what comes back on the
 * page side. A call to ask sends a request and fills in the answering message with its payload,
 * while send and request only put a message in, and the test then looks at the recorded page
 * messages or at a parked writer. The fixture's harness is the shared state: it holds the root,
 * the transport with its writer pool and the record of the page. Many answers are there as soon as
 * the send returns, but a reply to the close question is settled by a job, so those tests serve
 * the UI thread before reading the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMap.h"
#include "sorrel/api/SxApiPart.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxClientState.h"
#include "sorrel/api/SxNotifier.h"
#include "sorrel/api/SxRouter.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/view/SxFpsDisplay.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/RecordingWriter.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxApiMessage;
using SX_2_3::SxApiRoot;
using ZT::test::ApiRootHarness;

namespace {

// gtest builds a new fixture object for each test, so handlers, client state and page records from
// one test are not seen by the next.
class ApiRootTest : public ::testing::Test {
  protected:
    // The harness goes first, while the job manager it may have queued work with still exists.
    // Destroying the singleton afterwards keeps it from being carried over into the next test.
    void TearDown() override {
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    // Installs a leaf that answers every action with the action's number.
    void addActionEcho() {
        // The answer is the decimal action number and comes from the request alone. The same
        // lambda fills all four handler slots, so the result does not depend on which slot was
        // called.
        auto echo = [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
            request->respond(std::to_string(request->getAction()));
            return 0;
        };
        harness->root().addHandler(RefPtr<ZT::ServerResourceHandlerBase>(
            new ZT::BasicServerHandlerPart("echo", echo, echo, echo, echo)));
    }

    // Created with the fixture, so a test body can use it at once. The unique_ptr lets TearDown
    // end its life before the fixture's own destructor runs.
    std::unique_ptr<ApiRootHarness> harness{new ApiRootHarness()};
};

// Returns the names in the order the object iterates them. Comparing the result with a list
// therefore checks the order of the members as well as their presence.
std::vector<std::string> memberNames(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    std::vector<std::string> names;
    for (const auto& member : object) {
        names.push_back(member.name);
    }
    return names;
}

// A part whose own contribution is a resource name, which becomes the last segment of its path:
// "sx_window" under the root gives "/sx_api/sx_window".
class NamedPart : public SX_2_3::SxApiPart {
  public:
    explicit NamedPart(const char* name) : _name(name) {}
    const char* getResourceName() const override { return _name; }

  private:
    // Only the pointer is kept, so the text must outlive the part. The tests pass string literals,
    // which do.
    const char* _name;
};

}  // namespace

// The trailing slash matters: "/sx_api/" reaches the root, as do "/" and the empty path, but
// "/sx_api" ends in 501, just like the name of a child that does not exist.
TEST_F(ApiRootTest, RootPathsAnswerTheRootOr501) {
    struct Case {
        const char* path;
        int32_t errorCode;
    } cases[] = {
        {"/sx_api/", 0}, {"/", 0}, {"", 0}, {"/sx_api", 501}, {"/sx_api/nothing", 501},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that no code or payload from the previous path can satisfy
        // the checks.
        ApiRootHarness::PageMessage answer;
        ASSERT_TRUE(harness->ask("GET", c.path, "", answer)) << c.path;
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.path;
        if (c.errorCode == 0) {
            EXPECT_EQ(answer.message.getMimeType(), "application/json");
            // The whole list is compared, so an added, missing or reordered member of the root's
            // description fails here.
            EXPECT_EQ(memberNames(answer.payload),
                      (std::vector<std::string>{"id", "runtime_version", "sx_debug", "description"}));
            json::Object reply;
            json::Reader::Read(reply, answer.payload);
            EXPECT_EQ(json::String(reply["id"]).Value(), "sx_api");
            EXPECT_EQ(json::String(reply["runtime_version"]).Value(), "2.3.0");
            EXPECT_FALSE(json::Boolean(reply["sx_debug"]).Value());
            EXPECT_EQ(json::String(reply["description"]).Value(), "Veltro Sorrel API Root");
        }
    }
}

// Only the exact upper-case names GET, PUT and DELETE get an action of their own here. The other
// rows end as 3, the same as POST: "get" gives 3 and not 1, and so does an empty method.
TEST_F(ApiRootTest, MethodsBecomeActions) {
    addActionEcho();
    struct Case {
        const char* method;
        const char* action;
    } cases[] = {
        {"GET", "1"}, {"PUT", "4"}, {"DELETE", "0"}, {"POST", "3"}, {"PATCH", "3"}, {"", "3"},
        {"get", "3"},
    };
    for (const auto& c : cases) {
        ApiRootHarness::PageMessage answer;
        ASSERT_TRUE(harness->ask(c.method, "/sx_api/echo", "", answer)) << c.method;
        EXPECT_EQ(answer.payload, c.action) << c.method;
    }
}

// Each of the three texts is accepted by the transport, so send returns true, yet none leads to an
// answer. A true result from send therefore says nothing about whether the root served the
// request.
TEST_F(ApiRootTest, OnlyTheApiConsumerIsServed) {
    addActionEcho();
    SxApiMessage request = ApiRootHarness::makeRequest("GET", "/sx_api/echo", "");
    json::Object object;
    // The member is removed from a JSON copy, which leaves the request itself complete for the
    // second variant, where the consumer is present but has another name.
    request.populateJsonObject(object);
    object.Erase(object.Find("consumer"));
    std::ostringstream withoutConsumer;
    json::Writer::Write(object, withoutConsumer);
    ASSERT_TRUE(harness->send(withoutConsumer.str()));
    request.setConsumer("other");
    ASSERT_TRUE(harness->send(request.toJson()));
    ASSERT_TRUE(harness->send("not json"));
    // Runs what is waiting on the UI thread first, so that an answer delivered late would still be
    // counted.
    harness->pump();
    EXPECT_EQ(harness->page().count(), 0u);
}

// A request can name a writer in the transport's pool by id. The answer then goes into that writer
// instead of becoming a page message.
TEST_F(ApiRootTest, AUrlSchemeRequestIsAnsweredOnceIntoItsParkedWriter) {
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    // Taken before the writer is let go, because the test reads the outcome from the record and no
    // longer from the writer.
    auto record = writer->record();
    SxApiMessage request = ApiRootHarness::makeRequest("GET", "/sx_api/", "");
    request.setMessageWriterId(harness->transport().writerPool.installWriter(writer));
    // Gives up the test's own reference, so the test does not keep the writer alive after it is
    // installed in the pool.
    writer.reset();
    ASSERT_TRUE(harness->send(request.toJson()));
    EXPECT_EQ(record->sent, 1);
    EXPECT_EQ(record->mimeType, "application/json");
    EXPECT_EQ(memberNames(record->body).size(), 4u);
    // Answering took the writer out of the pool, which is why an id serves for one answer only.
    EXPECT_EQ(harness->transport().writerPool.size(), 0u);
    EXPECT_EQ(harness->page().count(), 0u) << "the answer went into the writer, not to the page";

    // The same id again finds no writer: answered the bridge-message way.
    ASSERT_TRUE(harness->send(request.toJson()));
    // The count stays at 1: the second answer did not touch the old writer but went to the page
    // under the answer path.
    EXPECT_EQ(record->sent, 1);
    EXPECT_EQ(harness->messagesTo(ApiRootHarness::kAnswerPath).size(), 1u);
}

// An exception that leaves a handler becomes an error answer with its text as payload:
// invalid_argument gives 400 and runtime_error gives 500.
TEST_F(ApiRootTest, ThrowingResourcesAreAnsweredWithTheirText) {
    auto thrower = [](const RefPtr<ZT::ServerRequest>& request) -> int16_t {
        // Choosing by action lets one lambda produce both kinds: GET throws the runtime_error, and
        // the POST row reaches the invalid_argument below.
        if (request->getAction() == ZT::eServerRequestGet) {
            throw std::runtime_error("disk on fire");
        }
        throw std::invalid_argument("bad count");
    };
    // The node has no handlers of its own, just a child, so the "node/leaf" rows show that an
    // exception is also turned into an answer one level further down.
    RefPtr<ZT::BasicServerHandlerPart> node(new ZT::BasicServerHandlerPart("node"));
    node->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(
        new ZT::BasicServerHandlerPart("leaf", thrower, thrower, thrower, thrower)));
    harness->root().addHandler(node);
    harness->root().addHandler(RefPtr<ZT::ServerResourceHandlerBase>(
        new ZT::BasicServerHandlerPart("top", thrower, thrower, thrower, thrower)));
    struct Case {
        const char* method;
        const char* path;
        int32_t errorCode;
        const char* text;
    } cases[] = {
        {"GET", "/sx_api/top", 500, "disk on fire"},
        {"GET", "/sx_api/node/leaf", 500, "disk on fire"},
        {"POST", "/sx_api/node/leaf", 400, "bad count"},
    };
    for (const auto& c : cases) {
        ApiRootHarness::PageMessage answer;
        ASSERT_TRUE(harness->ask(c.method, c.path, "", answer)) << c.path;
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.path;
        EXPECT_EQ(answer.payload, c.text) << c.path;
    }

    // Into a parked writer the text becomes the body.
    RefPtr<ZT::test::RecordingWriter> writer(new ZT::test::RecordingWriter());
    auto record = writer->record();
    SxApiMessage request = ApiRootHarness::makeRequest("GET", "/sx_api/top", "");
    request.setMessageWriterId(harness->transport().writerPool.installWriter(writer));
    writer.reset();
    ASSERT_TRUE(harness->send(request.toJson()));
    EXPECT_EQ(record->sent, 1);
    // The writer receives the error as a status next to the body, where the page route carries it
    // as the message's error code.
    EXPECT_EQ(record->status, 500);
    EXPECT_EQ(record->body, "disk on fire");
}

TEST_F(ApiRootTest, RemoteEventsReachThePageUntilTheRootIsGone) {
    // The dispatcher is kept in a local variable on purpose: it is called again after the root has
    // been destroyed.
    ZT::RemoteEventDispatcher::Dispatch dispatch = harness->root().getRemoteDispatcher();
    dispatch("tessel.status", _JSON_BUILDER().int32("n", 7));
    // Nothing is pumped in between, so an event dispatched on this thread reaches the page before
    // dispatch returns.
    ASSERT_EQ(harness->page().count(), 1u);
    const ApiRootHarness::PageMessage event = harness->messages()[0];
    EXPECT_EQ(event.message.getPath(), "/sx_api/rpc");
    EXPECT_EQ(event.message.getMethod(), "POST");
    // The event name and the data are wrapped into one object, since the message path is that of
    // the rpc resource and does not name the event.
    EXPECT_EQ(ZT::test::CompactJson(event.payload), R"({"eventName":"tessel.status","payload":{"n":7}})");

    // From here on a dispatch must do nothing: the count stays at 1 and the event with n = 8 is
    // dropped.
    harness->destroyRoot();
    dispatch("tessel.status", _JSON_BUILDER().int32("n", 8));
    EXPECT_EQ(harness->page().count(), 1u);
}

// A component has one promise per page load. It is resolved by the page's "ready" message, or
// rejected if a new load starts while it is still pending.
TEST_F(ApiRootTest, ComponentPromisesLastUntilTheNextLoad) {
    SxApiRoot& root = harness->root();
    RefPtr<SxApiRoot::ComponentPromise> before = root.onSxApiReady();
    EXPECT_TRUE(before->pending());
    ASSERT_TRUE(harness->announceReady("sx_api"));
    EXPECT_TRUE(before->resolved());
    EXPECT_EQ(before->getResult(), "sx_api");
    RefPtr<SxApiRoot::ComponentPromise> after = root.onSxApiReady();
    // Asking again after the announcement yields the same, already resolved object, so late
    // callers do not miss the event.
    EXPECT_EQ(after.get(), before.get());
    EXPECT_TRUE(harness->page().count() == 0) << "\"ready\" is one way: nothing answers it";

    // Unknown, empty and malformed announcements resolve nothing.
    RefPtr<SxApiRoot::ComponentPromise> app = root.onZTClientAppReady();
    ASSERT_TRUE(harness->announceReady(""));
    ASSERT_TRUE(harness->request("POST", "/sx_api/ready", R"({"component": 5})", ""));
    EXPECT_TRUE(app->pending());

    std::string rejection;
    // The handler is attached while the promise is pending, so it captures the text given when the
    // load start rejects it.
    app->failure([&](ZT::PromiseError error) { rejection = error.message; });
    root.onViewLoadStarted();
    EXPECT_TRUE(app->rejected());
    EXPECT_EQ(rejection, "New url loading");
    EXPECT_TRUE(before->resolved()) << "a settled promise stays as it was";
    RefPtr<SxApiRoot::ComponentPromise> next = root.onSxApiReady();
    // The new load replaced the resolved promise as well. Code that kept the old one would still
    // see it resolved, so it must ask the root again after a load.
    EXPECT_NE(next.get(), before.get());
    EXPECT_TRUE(next->pending());
}

// Before the page announces "sx_api" there is nobody to ask, so the answer is yes at once and no
// message is sent. Afterwards the page decides.
TEST_F(ApiRootTest, CanCloseAsksThePageOnceItIsReady) {
    SxApiRoot& root = harness->root();
    RefPtr<ZT::Promise<bool>> early = root.canClose(nullptr);
    EXPECT_TRUE(early->resolved());
    EXPECT_TRUE(early->getResult());
    EXPECT_EQ(harness->page().count(), 0u);

    ASSERT_TRUE(harness->announceReady("sx_api"));
    // Only the JSON boolean false keeps the view open. The string "no", a missing member, a value
    // that is no object and an empty reply all count as consent.
    struct Case {
        const char* reply;
        bool expected;
    } cases[] = {
        {R"({"canClose": false})", false},
        {R"({"canClose": true})", true},
        {R"({"canClose": "no"})", true},
        {R"({})", true},
        {R"("not an object")", true},
        {"", true},
    };
    for (const auto& c : cases) {
        // Drops the question of the previous round, so exactly one question must be found for this
        // one.
        harness->clear();
        json::Object context;
        context["reason"] = json::String("quit");
        RefPtr<ZT::Promise<bool>> answer = root.canClose(&context);
        const auto asks = harness->messagesTo("/sx_api/can_close");
        ASSERT_EQ(asks.size(), 1u) << c.reply;
        EXPECT_EQ(ZT::test::CompactJson(asks[0].payload), R"({"reason":"quit"})");
        // The page sends its reply to the router, which matches it to the waiting request by the
        // tag.
        EXPECT_EQ(asks[0].message.getResponsePath(), "/sx_api/router");
        ASSERT_TRUE(harness->replyToRouter(asks[0].message.getTag(), c.reply));
        EXPECT_TRUE(answer->pending()) << "settled by a job on the UI thread";
        std::thread::id settledOn;
        // Attached while the answer is still pending, so the callback runs on the thread that
        // settles it.
        answer->then([&](bool) { settledOn = std::this_thread::get_id(); });
        ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return !answer->pending(); })) << c.reply;
        EXPECT_EQ(answer->getResult(), c.expected) << c.reply;
        // A default thread id names no thread, so equality also proves that the callback ran at
        // all.
        EXPECT_EQ(settledOn, std::this_thread::get_id());
    }
}

// If the page does not reply in time, the close is allowed. The timeout is set before the question
// is asked.
TEST_F(ApiRootTest, CanCloseGivesUpOnASilentPage) {
    SxApiRoot& root = harness->root();
    root.setCanCloseReplyTimeout(30);
    ASSERT_TRUE(harness->announceReady("sx_api"));
    RefPtr<ZT::Promise<bool>> answer = root.canClose(nullptr);
    const auto asks = harness->messagesTo("/sx_api/can_close");
    ASSERT_EQ(asks.size(), 1u);
    // A null context is sent as an empty object, so the page still gets an object to read.
    EXPECT_EQ(ZT::test::CompactJson(asks[0].payload), "{}");
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return !answer->pending(); }));
    EXPECT_TRUE(answer->getResult());
    // The return value counts what was cancelled. Zero means the timeout has already removed the
    // request, leaving nothing for a late reply to find.
    EXPECT_EQ(root.getRouter()->cancelRequest(asks[0].message.getTag()), 0u)
        << "the request was cancelled";
    // A late "no" changes nothing.
    ASSERT_TRUE(harness->replyToRouter(asks[0].message.getTag(), R"({"canClose": false})"));
    // Gives a job that the late reply might have queued its chance to run before the result is
    // read again.
    harness->pump();
    EXPECT_TRUE(answer->getResult());
}

// The flags for window and view focus start as true and the one for text entry as false, before
// the page has reported anything.
TEST_F(ApiRootTest, ClientStateFollowsThePage) {
    SX_2_3::SxClientState& state = *harness->root().getClientState();
    EXPECT_FALSE(state.get("textEntryFocus"));
    EXPECT_TRUE(state.get("windowFocus"));
    EXPECT_TRUE(state.get("viewFocus"));

    // The rows build on each other, as the state is not reset between them. The first sets
    // textEntryFocus, and it stays true to the end because later bodies do not name it. The last
    // three bodies are not objects: they get 400 and leave the state as the third row left it.
    struct Case {
        const char* body;
        int32_t errorCode;
        bool textEntryFocus;
        bool windowFocus;
        const char* label;  // the text state "label"
    } cases[] = {
        {R"({"textEntryFocus": true, "label": "Search", "count": 3})", 0, true, true, "Search"},
        // A number removes what the key held before, flag or text.
        {R"({"windowFocus": 1, "label": 2})", 0, true, false, ""},
        {R"({"windowFocus": true, "label": true})", 0, true, true, ""},
        {R"([true])", 400, true, true, ""},
        {R"("text")", 400, true, true, ""},
        {"", 400, true, true, ""},
    };
    for (const auto& c : cases) {
        ApiRootHarness::PageMessage answer;
        ASSERT_TRUE(harness->ask("PUT", "/sx_api/clientState", c.body, answer)) << c.body;
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.body;
        EXPECT_EQ(state.get("textEntryFocus"), c.textEntryFocus) << c.body;
        EXPECT_EQ(state.get("windowFocus"), c.windowFocus) << c.body;
        // The marker shows that the text lookup writes to its argument even when no text is held:
        // the result is then empty, not "unset".
        std::string label = "unset";
        state.get("label", label);
        EXPECT_EQ(label, c.label) << c.body;
        // The first body sends "count" as 3, and a number does not become a flag.
        EXPECT_FALSE(state.get("count")) << c.body;
    }
    EXPECT_TRUE(state.get("label")) << "\"label\" is now a flag";
}

// A path is found by a part's place in the root's tree, so a part that was not installed has none.
TEST_F(ApiRootTest, PartsKnowTheirPaths) {
    SxApiRoot& root = harness->root();
    std::string path;
    RefPtr<NamedPart> window(new NamedPart("sx_window"));
    root.installApiExtension(window);
    // Installing a null part must be harmless; the checks below still find the part installed
    // before it.
    root.installApiExtension(RefPtr<SX_2_3::SxApiPart>());
    EXPECT_EQ(window->getApiRoot(), &root);
    ASSERT_TRUE(root.getPathForApiPart(window.get(), path));
    EXPECT_EQ(path, "/sx_api/sx_window");
    EXPECT_EQ(window->createMessageToCounterpart()->getPath(), "/sx_api/sx_window");

    RefPtr<NamedPart> stranger(new NamedPart("stranger"));
    // A failed lookup returns false and leaves the caller's string alone, which this value makes
    // visible.
    path = "unchanged";
    EXPECT_FALSE(root.getPathForApiPart(stranger.get(), path));
    EXPECT_EQ(path, "unchanged");

    // The root counts as a part too, and its own path has no trailing slash, unlike the "/sx_api/"
    // that requests use to reach it.
    const struct {
        const SX_2_3::SxApiPart* part;
        const char* path;
    } builtIns[] = {
        {&root, "/sx_api"},
        {static_cast<const SX_2_3::SxApiPart*>(root.getNotifier()), "/sx_api/notifier"},
        {static_cast<const SX_2_3::SxApiPart*>(root.getRouter()), "/sx_api/router"},
        {root.getClientState(), "/sx_api/clientState"},
        {static_cast<const SX_2_3::SxApiPart*>(root.getFpsDisplay()), "/sx_api/fpsDisplay"},
    };
    for (const auto& c : builtIns) {
        ASSERT_TRUE(root.getPathForApiPart(c.part, path)) << c.path;
        EXPECT_EQ(path, c.path);
    }
}

// Paths in the map have no leading slash and the root itself comes last. The order of the others
// is left open here.
TEST_F(ApiRootTest, TheHandlerMapListsTheTree) {
    RefPtr<SX_2_3::SxApiMap> map = harness->root().getHandlerMap();
    EXPECT_EQ(map->getName(), "test_local");
    const std::vector<std::string>& paths = map->getHandlerPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "sx_api");
    for (const char* expected :
         {"sx_api/router", "sx_api/notifier", "sx_api/clientState", "sx_api/fpsDisplay",
          "sx_api/featureFlags", "sx_api/locale", "sx_api/init_state", "sx_api/ready",
          "sx_api/handler_map"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
    }

    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/handler_map", "", answer));
    EXPECT_EQ(answer.message.getMimeType(), "application/json");
    json::Object reply;
    json::Reader::Read(reply, answer.payload);
    EXPECT_EQ(json::String(reply["name"]).Value(), "test_local");
    // The served list is compared with the map fetched directly, so both must cover the same
    // number of paths.
    EXPECT_EQ(json::Array(reply["paths"]).Size(), paths.size());
}

// Without a name the map calls itself "sx_api". The JSON text is compared exactly, including the
// indentation and the empty array on one line.
TEST(ApiMap, WritesItsPaths) {
    SX_2_3::SxApiMap empty;
    EXPECT_EQ(empty.toJson(), "{\n    \"name\": \"sx_api\",\n    \"paths\": []\n}");

    SX_2_3::SxApiMap map({"a", "b"});
    std::ostringstream listing;
    map.writePaths(listing);
    // The listing is the name with a colon, one indented line per path and a blank line at the
    // end.
    EXPECT_EQ(listing.str(), "sx_api:\n    a\n    b\n\n");
    json::Object object;
    ASSERT_TRUE(map.populateJsonObject(object));
    EXPECT_EQ(json::Array(object["paths"]).Size(), 2u);
}

// Until a state is set the page gets an empty object, not an error.
TEST_F(ApiRootTest, TheInitialStateIsServedAsSet) {
    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/init_state", "", answer));
    EXPECT_EQ(ZT::test::CompactJson(answer.payload), "{}");

    SerializableJsonObject state;
    state.object("appVersion", _JSON_BUILDER().int32("majorVersion", 3).int32("minorVersion", 1));
    harness->root().setInitialState(state);
    ASSERT_TRUE(harness->ask("GET", "/sx_api/init_state", "", answer));
    EXPECT_EQ(answer.message.getMimeType(), "application/json");
    json::Object reply;
    json::Reader::Read(reply, answer.payload);
    // Reads through two levels, so the nested object must have survived being stored, served and
    // parsed.
    EXPECT_EQ(json::Number(json::Object(reply["appVersion"])["minorVersion"]).Value(), 1);
}
