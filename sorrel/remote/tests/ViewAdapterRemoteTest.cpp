/*
 * Drives the remote view adapter and checks both ends: what it reports to the application, and
 * what the renderer wrote into its log. One fixture starts the test renderer from within the test
 * and shares a transport with the adapter; the other has the connection launch a real process,
 * steered by environment variables. Calls such as loadUrl go out as channel messages, which the
 * log keeps as JSON lines; paints, console lines and answers come back to recording listeners and
 * promises. Much of this is asynchronous, so tests wait for a condition before comparing. The
 * adapter has to go before the listeners and the job manager.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/remote/SxRemoteInteractionClient.h"
#include "sorrel/remote/SxViewAdapterRemote.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxClientConnection.h"
#include "sorrel/view/SxInteractionListener.h"
#include "testing/PromiseWait.h"
#include "testing/RecordingEndpoint.h"
#include "testing/RecordingPaintListener.h"
#include "testing/TestRenderer.h"
#include "testing/TestRoot.h"
#include "testing/UIThreadPump.h"

namespace SX_2_3 {
namespace {
namespace view_adapter_remote {

using ZT::test::RecordingPaintListener;
using ZT::test::TestRenderer;

// Reads the log afresh on each call, so a polling caller sees what the renderer has added since. A
// log that does not exist yet gives an empty list, not an error, because the loop ends at the
// first failed read.
std::vector<std::string> logLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Matches within a single line. Callers pass exact JSON fragments, which makes the order of
// members and the absence of spaces part of what is tested.
bool logHas(const std::string& path, const std::string& text) {
    for (const std::string& line : logLines(path)) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The adapter against the test renderer in this process; nothing is ever launched.
class ViewAdapterRemoteTest : public ::testing::Test {
  protected:
    // The jumpstart default is shared by the whole process, and the launching fixture below points
    // it at a real program, so it is set again for each test. With this path, a connection that
    // finds no renderer cannot start one.
    void SetUp() override {
        logPath = ZT::test::TestRoot::path() + "/renderer.log";
        SxJumpstart::Config nowhere;
        nowhere.path = ZT::test::TestRoot::path() + "/no-renderer";
        SxJumpstart::SetDefaultConfig(nowhere);
    }
    // The adapter goes first, while the renderer can still answer, because its destruction sends a
    // DELETE for the host. The renderer pointer is empty after a test that has already put its
    // renderer away.
    void TearDown() override {
        adapter.reset();
        if (renderer) {
            renderer->stop();
        }
        // Delayed reply checks must not outlive the process's statics.
        ZT::JobManager::destroyInstance();
    }

    // Options are taken by value so that the log path can be filled in here; a path set by the
    // caller is overwritten. A failed ASSERT leaves only this helper, so the calling test itself
    // runs on.
    void startRenderer(TestRenderer::Options options = TestRenderer::Options()) {
        options.logPath = logPath;
        renderer.reset(new TestRenderer(options));
        ASSERT_TRUE(renderer->start());
    }
    // The id given here is the name under which the adapter's endpoint shows up in the transport.
    // The transport is the fixture's own, so tests can look into it and add endpoints beside the
    // adapter's.
    SxView::Config config() {
        SxView::Config config("view");
        config.transport = transport;
        return config;
    }
    // The connection attempts are made inside the factory call, so the status can be read as soon
    // as this returns. The fixture owns the result. The cast is unchecked and relies on this
    // factory making an SxViewAdapterRemote, whose setReplyTimeoutMs is used below.
    void build(const SxView::Config& viewConfig) {
        adapter.reset(
            static_cast<SxViewAdapterRemote*>(SxAdapterFactories::OffscreenRemote(viewConfig)));
    }
    // The channel messages the renderer logged, as their "msg" objects' text.
    std::vector<std::string> rendererMessages() {
        std::vector<std::string> found;
        for (const std::string& line : logLines(logPath)) {
            // Takes what follows the six characters of "msg": without the brace that closes the
            // log line, so msg has to be the line's last member. In
            // {"event":"message","msg":{"a":1}} the line has 33 characters and the match is at 19,
            // so 33 - 19 - 7 = 7 characters are taken from 25 on, giving {"a":1}. A relayed
            // message has a msg of its own, but the first match is the outer one.
            const size_t at = line.find("\"msg\":");
            if (line.find("\"event\":\"message\"") != std::string::npos &&
                at != std::string::npos) {
                found.push_back(line.substr(at + 6, line.size() - at - 7));
            }
        }
        return found;
    }

    std::string logPath;
    // Held by the fixture as well as handed to the adapter, so its endpoints and lane can still be
    // inspected once the adapter is gone.
    RefPtr<SxTransport> transport{new SxTransport()};
    std::unique_ptr<TestRenderer> renderer;
    // Declared before the adapter: frames may still arrive until it is gone.
    RecordingPaintListener listener;
    // Receives the popup's pixels, while popup records the show and size calls; the scenes test
    // links the two.
    RecordingPaintListener popupFrames;
    RecordingPaintListener popup;
    std::unique_ptr<SxViewAdapterRemote> adapter;
};

TEST_F(ViewAdapterRemoteTest, ConnectsActivatesThenSendsConfigFirst) {
    startRenderer();
    SxView::Config viewConfig = config();
    viewConfig.pathToContent = "/content";
    build(viewConfig);
    ASSERT_EQ(adapter->getViewStatus(), 0);
    EXPECT_STREQ(adapter->getAdapterId(), "remote");
    EXPECT_TRUE(transport->hasEndPoint("view"));
    EXPECT_TRUE(transport->isFastLaneInstalled());
    // The status is 0 as soon as the adapter is built, but the config message still has to cross
    // the channel and be logged, hence the wait.
    ASSERT_TRUE(test::eventually([&] { return !rendererMessages().empty(); }));
    EXPECT_EQ(rendererMessages().front(),
              R"({"a":"config","autoServeContent":true,"pathToContent":"/content",)"
              R"("injectJsBridgeInLocalContent":true})");
    const std::vector<std::string> lines = logLines(logPath);
    // Both indexes start one past the last line, which stands for not found, and the minimum then
    // keeps the earliest match. If the activation were missing it would stay at lines.size(), and
    // the comparison below would fail.
    size_t activation = lines.size();
    size_t firstMessage = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(R"("path":"/sx/v1/host/1/channel")") != std::string::npos) {
            activation = std::min(activation, i);
        }
        if (lines[i].find(R"("event":"message")") != std::string::npos) {
            firstMessage = std::min(firstMessage, i);
        }
    }
    EXPECT_LT(activation, firstMessage);

    // One member per later change; a redirect leaves the adapter's copy alone.
    adapter->setAutoServeContent(false);
    adapter->setContentSubpathRedirect("/a", "/b", eRedirectToFolder);
    adapter->loadUrl("sxtest:none");
    adapter->onSxApiInstalled("view_local");
    adapter->showDevTools();
    // The config from the start plus the five calls above make six. Waiting for the exact count
    // lets the comparison below cover the order as well as the content.
    ASSERT_TRUE(test::eventually([&] { return rendererMessages().size() == 6; }));
    const std::vector<std::string> expected = {
        R"({"a":"config","autoServeContent":false})",
        R"({"a":"subpathRedirect","subPath":"/a","redirectPath":"/b","redirectType":1})",
        R"({"a":"load","url":"sxtest:none"})",
        R"({"a":"sxApiAdded","sxIdForApi":"view_local"})",
        R"({"a":"devTools","cmd":"show"})",
    };
    const std::vector<std::string> messages = rendererMessages();
    // The first message is the full config checked above, so only those after it are compared.
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()), expected);
    EXPECT_FALSE(adapter->getAdapterConfig().autoServeContent);
    EXPECT_EQ(adapter->getAdapterConfig().pathToContent, "/content");

    adapter.reset();  // removes the host and the endpoint
    // Checked without waiting: by the time the destructor returns, the renderer has already
    // handled the DELETE.
    EXPECT_EQ(renderer->hostCount(), 0u);
    EXPECT_FALSE(transport->hasEndPoint("view"));
    EXPECT_TRUE(logHas(logPath, R"("method":"DELETE","path":"/sx/v1/host/1")"));
}

TEST_F(ViewAdapterRemoteTest, FailedAttemptsRetryAndEndAtStatusTwo) {
    struct Case {
        const char* name;
        bool server;
        const char* omitKey;
        bool badPipes;
        int expectedPosts;
    };
    // Without a server nothing can log a POST, so zero are expected. A reply that lacks a key does
    // reach the log, and each of the three attempts posts again.
    const Case cases[] = {
        {"no server, no executable", false, "", false, 0},
        {"reply lacking a key", true, "clientReceiverConfig", false, 3},
    };
    for (const Case& c : cases) {
        // POSTs are counted over the whole log, so each case has to begin without the lines of an
        // earlier one.
        std::remove(logPath.c_str());
        if (c.server) {
            TestRenderer::Options options;
            options.omitKey = c.omitKey;
            options.badPipes = c.badPipes;
            startRenderer(options);
        }
        const auto start = std::chrono::steady_clock::now();
        build(config());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(adapter->getViewStatus(), 2) << c.name;
        // The attempts and their pauses happen inside build, so three pauses must fit into the
        // measured time. Only a lower bound is checked, since a busy machine may take longer.
        EXPECT_GE(elapsed, std::chrono::milliseconds(3 * SxViewAdapterRemote::kAttemptPauseMs))
            << c.name;
        int posts = 0;
        int deletes = 0;
        for (const std::string& line : logLines(logPath)) {
            // The comparison yields 0 or 1, so the sum counts matching lines.
            posts += line.find(R"("method":"POST")") != std::string::npos;
            deletes += line.find(R"("method":"DELETE")") != std::string::npos;
        }
        EXPECT_EQ(posts, c.expectedPosts) << c.name;
        if (c.badPipes) {
            EXPECT_EQ(deletes, 3) << c.name;
            EXPECT_EQ(renderer->hostCount(), 0u) << c.name;
        }
        EXPECT_FALSE(transport->hasEndPoint("view")) << c.name;
        EXPECT_FALSE(transport->isFastLaneInstalled()) << c.name;
        // A failed adapter sends nothing and answers at once.
        adapter->loadUrl("sxtest:none");
        // The promise is already rejected when it is returned; a caller of a failed adapter does
        // not have to wait for a timeout.
        EXPECT_TRUE(adapter->clearCookies("", "")->rejected()) << c.name;
        EXPECT_EQ(adapter->getInteractionListener(), nullptr) << c.name;
        adapter.reset();
        // The case without a server has no renderer to stop. In the other, the renderer has to be
        // gone before the next startRenderer replaces it.
        if (renderer) {
            renderer->stop();
            renderer.reset();
        }
    }
}

// The pipes are opened once the channel runs: pipes that are not this user's FIFOs are a drop.
TEST_F(ViewAdapterRemoteTest, PipesThatAreNotFifosDropTheView) {
    TestRenderer::Options options;
    options.badPipes = true;
    startRenderer(options);
    build(config());
    // A reply that lacks a key has failed the view by the time build returns. Here the failure may
    // be found only afterwards, so the status is polled.
    EXPECT_TRUE(test::eventually([&] { return adapter->getViewStatus() == 2; }));
    EXPECT_TRUE(adapter->clearCookies("", "")->rejected());
}

TEST_F(ViewAdapterRemoteTest, NegativeRetriesMakeNoAttempt) {
    startRenderer();
    SxView::Config viewConfig = config();
    // The renderer is up and would answer, so a log without a POST shows that no attempt was made,
    // not that none got through.
    viewConfig.connectRetries = -1;
    build(viewConfig);
    EXPECT_EQ(adapter->getViewStatus(), 2);
    EXPECT_FALSE(logHas(logPath, "POST"));
}

TEST_F(ViewAdapterRemoteTest, ClearCookiesSharesOneQuestion) {
    struct Case {
        const char* cookies;
        bool resolves;
        int count;
        const char* error;
    };
    // The renderer's cookies option decides the answer: "3" resolves the promise with the count 3,
    // while "denied" rejects it with that text as the error message.
    const Case cases[] = {{"3", true, 3, ""}, {"denied", false, 0, "denied"}};
    for (const Case& c : cases) {
        TestRenderer::Options options;
        options.cookies = c.cookies;
        // The answer waits for the next question, so that both calls are made while it is due.
        options.holdCookies = true;
        startRenderer(options);
        build(config());
        ASSERT_EQ(adapter->getViewStatus(), 0);
        RefPtr<ZT::Promise<int>> first = adapter->clearCookies("example.test", "id");
        RefPtr<ZT::Promise<int>> second = adapter->clearCookies("", "");
        // While a question is due, a second call gets the same promise and its own filters are not
        // sent: the log below holds one clearCookies, with the filters of the first call.
        EXPECT_EQ(first.get(), second.get()) << c.cookies;
        // This is the next question that releases the held cookies answer. It has to be asked
        // before the wait on first, or that answer would not be sent.
        RefPtr<ZT::Promise<ZT::Url>> url = adapter->getCurrentUrl();
        ASSERT_TRUE(ZT::test::WaitForPromise(first, "the cookies' clearing"));
        ASSERT_TRUE(ZT::test::WaitForPromise(url, "the current address"));
        if (c.resolves) {
            ASSERT_TRUE(first->resolved()) << c.cookies;
            EXPECT_EQ(first->getResult(), c.count);
        } else {
            ASSERT_TRUE(first->rejected()) << c.cookies;
            EXPECT_EQ(first->error().message, c.error);
        }
        int asked = 0;
        for (const std::string& message : rendererMessages()) {
            asked += message.find(R"("a":"clearCookies")") != std::string::npos;
        }
        EXPECT_EQ(asked, 1) << c.cookies;
        EXPECT_TRUE(logHas(
            logPath,
            R"({"a":"clearCookies","domainFilter":"example.test","cookieNameFilter":"id"})"));
        // The log is removed only after the adapter and renderer are gone, so that no late line of
        // this case can be counted in the next.
        adapter.reset();
        renderer->stop();
        std::remove(logPath.c_str());
    }
}

TEST_F(ViewAdapterRemoteTest, UnansweredQuestionsTimeOutAndTheNextOneIsSent) {
    TestRenderer::Options options;
    // The renderer takes the questions but leaves them unanswered, so only the adapter's own
    // timeout can settle the promises.
    options.silent = true;
    startRenderer(options);
    build(config());
    // Set before the first question, so that both are given up after 200 ms instead of the default
    // time.
    adapter->setReplyTimeoutMs(200);
    RefPtr<ZT::Promise<int>> cookies = adapter->clearCookies("", "");
    RefPtr<ZT::Promise<ZT::Url>> url = adapter->getCurrentUrl();
    ASSERT_TRUE(ZT::test::WaitForPromise(cookies, "the cookies' clearing"));
    ASSERT_TRUE(ZT::test::WaitForPromise(url, "the current address"));
    EXPECT_EQ(cookies->error().message, SxViewAdapterRemote::kNoAnswer);
    EXPECT_EQ(url->error().message, SxViewAdapterRemote::kNoAnswer);
    RefPtr<ZT::Promise<int>> again = adapter->clearCookies("", "");
    // A question that timed out is no longer shared: the next call gets a new promise and sends a
    // second message, which the count of two confirms.
    EXPECT_NE(again.get(), cookies.get());
    ASSERT_TRUE(test::eventually([&] {
        int asked = 0;
        for (const std::string& message : rendererMessages()) {
            asked += message.find(R"("a":"clearCookies")") != std::string::npos;
        }
        return asked == 2;
    }));
}

TEST_F(ViewAdapterRemoteTest, CurrentUrlIsAnswered) {
    startRenderer();
    build(config());
    adapter->loadUrl("sxtest:console?text=x");
    RefPtr<ZT::Promise<ZT::Url>> url = adapter->getCurrentUrl();
    // Asking again at once returns the promise already pending, as with the cookies.
    EXPECT_EQ(adapter->getCurrentUrl().get(), url.get());
    ASSERT_TRUE(ZT::test::WaitForPromise(url, "the current address"));
    ASSERT_TRUE(url->resolved());
    ZT::Url answer = url->getResult();
    EXPECT_EQ(answer.getUrlString(), "sxtest:console?text=x");
}

TEST_F(ViewAdapterRemoteTest, ADropFailsTheViewAndItsPendingQuestions) {
    TestRenderer::Options options;
    // Silence concerns the questions only: the console line below still arrives, while the cookies
    // question stays open until the connection goes.
    options.silent = true;
    startRenderer(options);
    build(config());
    adapter->setConsoleListener(&listener);
    adapter->loadUrl("sxtest:console?text=up");  // the renderer's writer comes
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return listener.callCount() == 1; }));
    RefPtr<ZT::Promise<int>> cookies = adapter->clearCookies("", "");
    // The question has to be in the renderer's log before the stop. Otherwise the rejection could
    // come from a failed send and not from the loss of a pending question.
    ASSERT_TRUE(test::eventually([&] { return logHas(logPath, "clearCookies"); }));
    renderer->stop();  // the renderer's ends close
    ASSERT_TRUE(ZT::test::WaitForPromise(cookies, "the cookies' clearing"));
    EXPECT_EQ(cookies->error().message, SxViewAdapterRemote::kConnectionLost);
    EXPECT_TRUE(test::eventually([&] { return adapter->getViewStatus() == 2; }));
}

TEST_F(ViewAdapterRemoteTest, InputAndViewPropertiesReachTheRenderer) {
    startRenderer();
    build(config());
    // The view's size comes from the paint listener, so it is set before the listener is handed
    // over; it returns below as w 320 and h 200 in the viewProps message.
    listener.viewWidth = 320;
    listener.viewHeight = 200;
    adapter->setPaintListener(&listener);
    SxInteractionListener* input = adapter->getInteractionListener();
    ASSERT_NE(input, nullptr);
    // The display listener and the interaction listener are two bases of one object, and their
    // addresses may differ. The pointer is therefore cast down to the client and up to the other
    // base before the addresses are compared.
    EXPECT_EQ(static_cast<void*>(adapter->getDisplayListener()),
              static_cast<void*>(
                  static_cast<SxDisplayListener*>(static_cast<SxRemoteInteractionClient*>(input))));
    SxInteractionListener::MouseClickEvent click;
    click.x = 10;
    click.y = 20;
    click.count = 1;
    input->onMouseClickEvent(click);
    SxInteractionListener::KeyEvent key;
    key.c = 'a';
    key.winCode = 'A';
    input->onKeyEvent(key);
    // The key event is sent last, so the click and the view's properties are looked up only after
    // it has been logged.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil(
        [&] { return logHas(logPath, R"("event":"input","host":1,"kind":"key")"); }));
    EXPECT_TRUE(logHas(logPath, R"("kind":"click","record":{"x":10,"y":20,)"));
    EXPECT_TRUE(logHas(logPath, R"({"a":"viewProps","w":320,"h":200,"s":1})"));
}

TEST_F(ViewAdapterRemoteTest, BridgeMessagesAreRelayedBothWays) {
    startRenderer();
    RefPtr<ZT::test::RecordingEndpoint> local(new ZT::test::RecordingEndpoint("view_local"));
    local->setHandlerTarget("pool.dflt", "");
    transport->addEndPoint(local);
    build(config());
    ASSERT_EQ(adapter->getViewStatus(), 0);
    // No endpoint called rendererPage was added to this transport, yet the send succeeds: the
    // adapter relays it over the channel as an sxTp message that keeps sender, receiver and text.
    ASSERT_TRUE(local->sendMessage("rendererPage", "to the page"));
    ASSERT_TRUE(test::eventually([&] {
        return logHas(
            logPath, R"({"a":"sxTp","from":"view_local","to":"rendererPage","msg":"to the page"})");
    }));
    adapter->loadUrl("sxtest:api?to=view_local&msg=hello");
    // The way back: the page's message is delivered to the local endpoint under the sender name
    // sxtest.
    ASSERT_TRUE(local->waitForCount(1, std::chrono::seconds(10)));
    EXPECT_EQ(local->received()[0].from, "sxtest");
    EXPECT_EQ(local->received()[0].text, "hello");
    adapter.reset();
    transport->removeEndPoint(local);
}

TEST_F(ViewAdapterRemoteTest, ScenesPaintComposeAndNotify) {
    startRenderer();
    build(config());
    listener.viewWidth = 120;
    listener.viewHeight = 80;
    popup.popupFrames = &popupFrames;
    adapter->setPaintListener(&listener);
    adapter->setPopupListener(&popup);
    // The same recorder takes paints, cursor changes and console lines, so its single call list
    // also shows their order. Each scene is awaited before the next is loaded where a fixed index
    // is compared.
    adapter->setAffordanceListener(&listener);
    adapter->setConsoleListener(&listener);
    adapter->loadUrl("sxtest:solid?rgba=ff0000ff");
    ASSERT_TRUE(test::eventually([&] { return listener.callCount() == 1; }));
    EXPECT_EQ(listener.calls()[0], "paint 120x80 [0,0,120,80]");
    // The scene's colour is written as RGBA and the pixel is read as ARGB, so ff0000ff, an opaque
    // red, becomes 0xffff0000.
    EXPECT_EQ(listener.pixel(60, 40), 0xffff0000u);
    adapter->loadUrl("sxtest:partial?rgba=00ff00ff&x=10&y=10&w=20&h=20");
    ASSERT_TRUE(test::eventually([&] { return listener.callCount() == 2; }));
    EXPECT_EQ(listener.calls()[1], "paint 120x80 [10,10,20,20]");
    // The partial frame covers x and y from 10 to 29. Pixel (15,15) lies inside and turns green,
    // while (60,40) lies outside and must keep the red of the first frame, which shows that the
    // update is laid over the old picture.
    EXPECT_EQ(listener.pixel(15, 15), 0xff00ff00u);
    EXPECT_EQ(listener.pixel(60, 40), 0xffff0000u);
    adapter->loadUrl("sxtest:popup?rgba=0000ffff&x=5&y=6&w=30&h=20");
    ASSERT_TRUE(test::eventually([&] { return popupFrames.callCount() == 1; }));
    EXPECT_EQ(popup.calls(), (std::vector<std::string>{"show", "size 5,6,30,20"}));
    // The popup has its own 30 by 20 surface, so (3,3) counts from the popup's corner and not from
    // the view's.
    EXPECT_EQ(popupFrames.pixel(3, 3), 0xff0000ffu);
    adapter->loadUrl("sxtest:cursor?name=hand");
    adapter->loadUrl("sxtest:console?text=hello");
    // Two paints, the cursor and the console line make four. The popup's frame is not among them,
    // so it did not repaint the view itself.
    ASSERT_TRUE(test::eventually([&] { return listener.callCount() == 4; }));
    EXPECT_EQ(listener.calls()[2], "cursor hand");
    EXPECT_EQ(listener.calls()[3], "console hello|sxtest|1");
}

}  // namespace view_adapter_remote
}  // namespace
}  // namespace SX_2_3

namespace SX_2_3 {
namespace {
namespace view_adapter_remote {

// The real program, started by the adapter's connection through the jumpstart default.
class LaunchedRendererTest : public ::testing::Test {
  protected:
    // The variables are set before an adapter is built, since a launched process receives its
    // environment when it starts. The last argument of 1 replaces a value left by an earlier test.
    void SetUp() override {
        logPath = ZT::test::TestRoot::path() + "/launched.log";
        setenv(TestRenderer::kLogEnv, logPath.c_str(), 1);
        setenv(TestRenderer::kIdleExitEnv, "1", 1);
        SxJumpstart::Config launch;
        launch.path = TARNBY_TEST_RENDERER;
        SxJumpstart::SetDefaultConfig(launch);
    }
    void TearDown() override {
        adapter.reset();
        ZT::JobManager::destroyInstance();
    }
    // Returns the pid of the first start line, or -1 if there is none. The key must open the line,
    // and atoi stops at the first character that is no digit, so {"event":"start","pid":412} gives
    // 412.
    int rendererPid() {
        for (const std::string& line : logLines(logPath)) {
            const std::string key = R"({"event":"start","pid":)";
            if (line.compare(0, key.size(), key) == 0) {
                return std::atoi(line.c_str() + key.size());
            }
        }
        return -1;
    }
    // The renderer that left for that reason: on a loaded machine a slow first start has the
    // connection launch a second renderer, and the first started need not be the one connected.
    int exitedRendererPid(const std::string& reason) {
        // Reason and pid are matched as neighbours, so this depends on the order in which the
        // renderer writes the members of its exit line.
        const std::string key = R"({"event":"exit","reason":")" + reason + R"(","pid":)";
        for (const std::string& line : logLines(logPath)) {
            if (line.compare(0, key.size(), key) == 0) {
                return std::atoi(line.c_str() + key.size());
            }
        }
        return -1;
    }

    std::string logPath;
    RecordingPaintListener listener;  // outlives the adapter
    std::unique_ptr<SxViewAdapter> adapter;
};

TEST_F(LaunchedRendererTest, LogsTheHostsLifeAndGoesAwayWhenIdle) {
    SxView::Config config("view");
    adapter.reset(SxAdapterFactories::OffscreenRemote(config));
    ASSERT_EQ(adapter->getViewStatus(), 0);
    ASSERT_TRUE(test::eventually([&] { return logHas(logPath, R"("a":"config")"); }));
    std::vector<std::string> events;
    for (const std::string& line : logLines(logPath)) {
        // Start lines and other events are left out, so the first three entries have fixed places:
        // the host's creation, the channel's activation and the config.
        if (line.find(R"("event":"request")") != std::string::npos ||
            line.find(R"("event":"message")") != std::string::npos) {
            events.push_back(line);
        }
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events[0].find(R"("method":"POST","path":"/sx/v1/host")"), std::string::npos);
    EXPECT_NE(events[1].find(R"("method":"UPDATE","path":"/sx/v1/host/1/channel")"),
              std::string::npos);
    EXPECT_NE(events[2].find(R"("msg":{"a":"config","autoServeContent":true,"pathToContent":"",)"
                             R"("injectJsBridgeInLocalContent":true})"),
              std::string::npos);
    adapter.reset();
    EXPECT_TRUE(logHas(logPath, R"("method":"DELETE","path":"/sx/v1/host/1")"));
    // Nobody stops this renderer: with its only host removed it has to leave by itself after being
    // idle, so the wait gets a limit of its own.
    EXPECT_TRUE(test::eventually([&] { return logHas(logPath, R"("reason":"idle")"); }, 20000));
}

TEST_F(LaunchedRendererTest, ARendererThatExitsAfterItsFramesDropsTheView) {
    setenv(TestRenderer::kExitAfterFramesEnv, "1", 1);
    SxView::Config config("view");
    adapter.reset(SxAdapterFactories::OffscreenRemote(config));
    // The launched process already has its copy of the variable. Removing it here keeps renderers
    // started later from leaving after their frames too.
    unsetenv(TestRenderer::kExitAfterFramesEnv);
    ASSERT_EQ(adapter->getViewStatus(), 0);
    adapter->setPaintListener(&listener);
    adapter->loadUrl("sxtest:solid?rgba=ff0000ff");
    ASSERT_TRUE(test::eventually([&] { return logHas(logPath, R"("reason":"frames")"); }));
    const int pid = exitedRendererPid("frames");
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only tells whether the process exists. The exit line is
    // written while the renderer is still alive, and a process that has ended but was not yet
    // reaped still counts as existing, so this polls until it is really gone.
    ASSERT_TRUE(test::eventually([&] { return kill(pid, 0) != 0; }));
    // A renderer gone before it ever wrote is noticed by the next send.
    adapter->loadUrl("sxtest:none");
    EXPECT_TRUE(test::eventually([&] { return adapter->getViewStatus() == 2; }))
        << ::testing::PrintToString(logLines(logPath));
}

TEST_F(LaunchedRendererTest, AKilledRendererFailsTheViewNotTheApplication) {
    // Keeps the cookies question unanswered, so that it is still pending when the process is
    // killed.
    setenv(TestRenderer::kSilentEnv, "1", 1);
    SxView::Config config("view");
    adapter.reset(SxAdapterFactories::OffscreenRemote(config));
    ASSERT_EQ(adapter->getViewStatus(), 0);
    adapter->setConsoleListener(&listener);
    adapter->loadUrl("sxtest:console?text=up");  // the renderer's writer comes
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return listener.callCount() == 1; }));
    RefPtr<ZT::Promise<int>> cookies = adapter->clearCookies("", "");
    ASSERT_TRUE(test::eventually([&] { return logHas(logPath, "clearCookies"); }));
    const int pid = rendererPid();
    // Guards the kill below: a pid of -1, which rendererPid returns when it finds nothing, would
    // send the signal to every process this user may signal.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ZT::test::WaitForPromise(cookies, "the cookies' clearing"));
    EXPECT_EQ(cookies->error().message, SxViewAdapterRemote::kConnectionLost);
    EXPECT_TRUE(test::eventually([&] { return adapter->getViewStatus() == 2; }));
    adapter->loadUrl("sxtest:none");  // sends into a dead channel without harm
    unsetenv(TestRenderer::kSilentEnv);
}

}  // namespace view_adapter_remote
}  // namespace
}  // namespace SX_2_3

namespace SX_2_3 {
namespace {
namespace view_adapter_remote {

// Letters, digits, '-', '_' and '.' stay, and each other byte becomes a percent sign and two hex
// digits: '&' is 0x26 and gives %26, so it cannot end the msg parameter early. Bytes are read as
// unsigned because isalnum is undefined for negative values and the shift is used as an index.
std::string percentEncoded(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The renderer's page calls the application's API root; the large answer goes back through the
// client lane, and the renderer's read frees this side's copy.
TEST_F(ViewAdapterRemoteTest, ALargeApiAnswerTravelsInTheLaneAndIsFreedOnceRead) {
    startRenderer();
    build(config());
    ASSERT_EQ(adapter->getViewStatus(), 0);
    RefPtr<SxApiRoot> root(new SxApiRoot("view_local", "view"));
    root->setHandlerTarget("pool.dflt", "");
    const std::string big(100000, 'x');
    // The handler holds the text by reference, so it may run only while this test is on the stack.
    root->addHandler(RefPtr<ZT::ServerResourceHandlerBase>(
        new ZT::BasicServerHandlerPart("big", [&big](const RefPtr<ZT::ServerRequest>& request) {
            request->respond(big);
            return int16_t(0);
        })));
    transport->addEndPoint(root);

    SxApiMessage ask("GET");
    ask.setPath("/sx_api/big");
    ask.setTag("tag_1");
    ask.setResponsePath("/answers");
    // The question is JSON inside an address, so its quotes, braces and slashes have to be encoded
    // to arrive as one parameter.
    adapter->loadUrl("sxtest:api?to=view_local&msg=" + percentEncoded(ask.toJson()));
    // The answer leaves through the remote endpoint, on the main thread.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] {
        return logHas(logPath, R"({"event":"fastLane","host":1,"bytes":100000})");
    })) << ::testing::PrintToString(logLines(logPath));
    // The answer named an entry of the client lane; once read it is gone from this side.
    std::string entryText;
    for (const std::string& message : rendererMessages()) {
        const size_t at = message.find("fastLane");
        if (message.find(R"("a":"sxTp")") != std::string::npos && at != std::string::npos) {
            entryText = message;
        }
    }
    ASSERT_FALSE(entryText.empty());
    // There are two layers of JSON: the channel message carries the bridge message as a string
    // under msg, and that string has to be parsed again to reach the fastLane record describing
    // the entry.
    SxChannel::Msg relayed;
    ASSERT_TRUE(ZT::ParseJsonObject(entryText, relayed));
    std::string text;
    GetJsonType<json::String, std::string>("msg", text, relayed);
    json::Object bridgeMessage;
    json::Object record;
    ASSERT_TRUE(ZT::ParseJsonObject(text, bridgeMessage));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((GetJsonType<json::Object, json::Object>("fastLane", record, bridgeMessage)));
    SxFastLane::Entry entry;
    ASSERT_TRUE(entry.initWithJsonObject(record));
    // The log shows that the renderer has read the bytes, but the removal on this side may come a
    // little later, so the lookup is repeated until it fails.
    EXPECT_TRUE(
        test::eventually([&] { return !transport->getFastLane()->retrieve(entry, false); }));
    transport->removeEndPoint(root);
}

}  // namespace view_adapter_remote
}  // namespace
}  // namespace SX_2_3
