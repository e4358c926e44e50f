/*
 * Exercises a view together with its API root, transport and adapter, largely through an adapter
 * that writes down the calls it gets as lines of text. A test fills in a Config, makes the view
 * and then checks the recorded calls, the handler paths of the root, or whether the root's
 * endpoint is registered on a transport. The test's own thread plays the UI thread, so work queued
 * for it runs only when the test serves it. The view has to go before the fixture's records,
 * because the adapter holds a pointer into them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "messaging/DragDropResource.h"
#include "sorrel/api/SxApiMessage.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/api/SxUIThread.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/content/SxTestContentWrap.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxRect.h"
#include "sorrel/view/SxView.h"
#include "sorrel/view/SxViewAdapterPlaceholder.h"
#include "testing/ApiRootHarness.h"
#include "testing/RecordingEndpoint.h"
#include "testing/RecordingLogger.h"
#include "testing/RecordingViewAdapter.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxAdapterFactories;
using SX_2_3::SxView;
using SX_2_3::SxViewAdapter;
using ZT::test::RecordingViewAdapter;

namespace {

// Installed while the program's globals are set up, so one log serves all the tests here; SetUp
// clears it, or a message from an earlier test could satisfy a later check.
ZT::test::RecordingLogger& gViewTestLog = ZT::test::RecordingLogger::install();

constexpr const char* kViewId = "test";
// The root answers under the view's id with "_local" added, while the plain id is that of the page
// on the other side.
constexpr const char* kRootId = "test_local";

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A painter that draws nothing.
class ViewTestPainter : public SX_2_3::SxPaintListener {
  public:
    float getDeviceResolutionScaleFactor() override { return 1; }
    void getViewSize(int& width, int& height) override { width = height = 0; }
    void onPaint(const PaintInfo&, const std::vector<SX_2_3::SxRect>&) override {}
};

// Whether an endpoint of that id is registered (a second one is refused).
bool hasEndpoint(SX_2_3::SxTransport& transport, const std::string& id) {
    RefPtr<SX_2_3::SxEndpoint> probe(new ZT::test::RecordingEndpoint(id));
    try {
        transport.addEndPoint(probe);
    } catch (const std::logic_error&) {
        return true;
    }
    // A probe that was accepted is a real registration, so it has to be taken out again; otherwise
    // the next question about the same id would wrongly be answered with yes.
    transport.removeEndPoint(probe);
    return false;
}

// A bridge view over a recording adapter, on the test's thread as the UI thread.
class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gViewTestLog.clear();
        // Marks this thread as the UI thread before any view exists. No loop runs here, so tests
        // that wait for queued work must serve it themselves.
        SX_2_3::CurrentThreadIsUIThread();
    }
    // The order matters: the view goes first, while its records and the job manager still exist.
    // Then the default factory, which may hold references into a finished test, is replaced by an
    // empty one, and the job manager goes last.
    void TearDown() override {
        view.reset();
        SxAdapterFactories::SetDefaultAdapterFactory(SxView::AdapterFactory());
        ZT::JobManager::destroyInstance();
    }

    // The factory keeps a pointer to the fixture and stores each new adapter in the adapter
    // member, so that member speaks for the newest view only. The fixture never deletes it; treat
    // it as belonging to the view and do not use it once that view is gone.
    SxView::AdapterFactory recordingFactory(bool supportsApi = true) {
        return [this, supportsApi](const SxView::Config& config) {
            adapter = new RecordingViewAdapter(config, &calls, supportsApi);
            return adapter;
        };
    }
    // The new view is complete before the assignment lets go of the old one, so a test that must
    // not have both alive resets view first.
    void makeView(const SxView::Config& config, bool supportsApi = true) {
        view = RefPtr<SxView>(new SxView(config, recordingFactory(supportsApi)));
    }
    // The loads the adapter was asked for, in order.
    std::vector<std::string> loads() const {
        std::vector<std::string> urls;
        for (const std::string& call : calls) {
            if (call.rfind("loadUrl ", 0) == 0) {
                // The prefix "loadUrl " is 8 characters long, so "loadUrl abc" yields "abc".
                urls.push_back(call.substr(8));
            }
        }
        return urls;
    }
    // Needs a view that has an API root; a placeholder view has none, and this would follow a null
    // handle.
    std::vector<std::string> rootPaths() {
        std::vector<std::string> paths;
        view->getSxApiRoot()->getHandlerPaths(paths);
        return paths;
    }

    std::vector<std::string> calls;
    RecordingViewAdapter* adapter = nullptr;
    // Declared last so that it is destroyed first, before the records its adapter points to.
    RefPtr<SxView> view;
};

TEST_F(ViewTest, ConstructionWiresRootConsoleAndTransport) {
    SxView::Config config(kViewId);
    makeView(config);

    ASSERT_TRUE(view->getSxApiRoot());
    EXPECT_EQ(view->getSxApiRoot()->getId(), kRootId);
    EXPECT_EQ(view->getSxApiRoot()->getRemoteId(), kViewId);
    EXPECT_TRUE(view->getConfig().useSxApi);
    ASSERT_TRUE(view->getSxTransport());
    EXPECT_TRUE(hasEndpoint(*view->getSxTransport(), kRootId));
    EXPECT_TRUE(contains(calls, std::string("onSxApiInstalled ") + kRootId));
    EXPECT_NE(dynamic_cast<SX_2_3::SxConsoleLogger*>(adapter->consoleListener), nullptr);
    EXPECT_TRUE(gViewTestLog.contains("SxView created in mode recording"));
    EXPECT_EQ(view->getViewAdapter(), adapter);
    EXPECT_EQ(view->getViewStatus(), 0);
}

TEST_F(ViewTest, ConfigSwitchesDecideWhatIsMade) {
    struct Case {
        const char* name;
        bool useSxApi;
        bool adapterSupportsApi;
        bool consoleLogging;
        bool expectRoot;
        bool expectConsole;
    };
    // A root needs both sides: the Config must ask for it and the adapter must support it. Console
    // logging is decided apart from that, as the rows without a root still expect a listener.
    const Case cases[] = {
        {"defaults", true, true, true, true, true},
        {"no api asked", false, true, true, false, true},
        {"adapter without api", true, false, true, false, true},
        {"no console", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        SxView::Config config(kViewId);
        config.useSxApi = c.useSxApi;
        config.consoleLogging = c.consoleLogging;
        makeView(config, c.adapterSupportsApi);
        EXPECT_EQ(static_cast<bool>(view->getSxApiRoot()), c.expectRoot);
        // The view's Config reports what came about, not what was asked: with an adapter that
        // lacks the API it reads false although true went in.
        EXPECT_EQ(view->getConfig().useSxApi, c.expectRoot);
        EXPECT_EQ(adapter->consoleListener != nullptr, c.expectConsole);
        if (!c.expectRoot) {
            EXPECT_FALSE(hasEndpoint(*view->getSxTransport(), kRootId));
        }
        view.reset();
    }
}

TEST_F(ViewTest, AGivenTransportIsSharedAndReleasedByTheView) {
    RefPtr<SX_2_3::SxTransport> shared(new SX_2_3::SxTransport());
    SxView::Config config(kViewId);
    config.transport = shared;
    makeView(config);
    EXPECT_EQ(view->getSxTransport().get(), shared.get());
    EXPECT_TRUE(hasEndpoint(*shared, kRootId));
    // The shared transport outlives the view through the test's own handle, so a root left
    // registered would still be found on it.
    view.reset();
    // The root of a view that is gone no longer answers on the shared transport.
    EXPECT_FALSE(hasEndpoint(*shared, kRootId));
}

TEST_F(ViewTest, FactoryWithoutAdapterThrowsInvalidConfiguration) {
    SxView::Config config(kViewId);
    try {
        SxView broken(config, [](const SxView::Config&) -> SxViewAdapter* { return nullptr; });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid Sx Configuration");
    }
}

TEST_F(ViewTest, DefaultFactoryCallsTheOneSetForEveryLaterView) {
    int made = 0;
    SxAdapterFactories::SetDefaultAdapterFactory([&](const SxView::Config& config) {
        ++made;
        adapter = new RecordingViewAdapter(config, &calls);
        return adapter;
    });
    SxView::Config config(kViewId);
    // An empty factory stands for the default one, which is called anew for each view: two views,
    // two adapters.
    view = RefPtr<SxView>(new SxView(config, SxView::AdapterFactory()));
    EXPECT_STREQ(view->getViewAdapter()->getAdapterId(), "recording");
    view.reset();
    view = RefPtr<SxView>(new SxView(config, SxView::AdapterFactory()));
    EXPECT_EQ(made, 2);
    view.reset();

    SxAdapterFactories::SetDefaultAdapterFactory(
        [](const SxView::Config&) -> SxViewAdapter* { return nullptr; });
    EXPECT_THROW(SxView(config, SxView::AdapterFactory()), std::runtime_error);
}

TEST_F(ViewTest, PlaceholderViewHasNoRootAndLoadsNothing) {
    view = SxView::CreatePlaceholderView();
    EXPECT_EQ(view->getConfig().sxId, "placeholder");
    EXPECT_FALSE(view->getConfig().useSxApi);
    EXPECT_FALSE(view->getSxApiRoot());
    EXPECT_STREQ(view->getViewAdapter()->getAdapterId(), "placeholder");
    // With no root there is nowhere to install content, so these calls must pass quietly, and the
    // current URL is a promise already settled rather than one that waits for a page.
    view->loadSxTestContent(SX_2_3::eSxTestApi);
    view->installSxFontWrap();
    RefPtr<ZT::Promise<ZT::Url>> url = view->getCurrentUrl();
    ASSERT_TRUE(url->resolved());
    EXPECT_TRUE(gViewTestLog.contains("SxView created in mode placeholder"));
}

TEST_F(ViewTest, AdapterCapabilitiesAndBaseBehaviour) {
    SxView::Config config(kViewId);
    SX_2_3::SxViewAdapterPlaceholder placeholder(config);
    EXPECT_STREQ(placeholder.getAdapterId(), "placeholder");
    EXPECT_FALSE(placeholder.supportsSxApi());
    EXPECT_TRUE(placeholder.rendersOffscreen());
    EXPECT_TRUE(placeholder.rendersDirectly());
    EXPECT_EQ(placeholder.getDirectRenderNativePart(), nullptr);
    EXPECT_EQ(placeholder.getDirectRenderNativeApi(), nullptr);
    EXPECT_EQ(placeholder.getInteractionListener(), nullptr);
    EXPECT_EQ(placeholder.getAffordanceListener(), nullptr);
    // An adapter without cookie support answers with a promise that is already rejected, not with
    // null, so the caller learns of it through the usual error path.
    RefPtr<ZT::Promise<int>> cookies = placeholder.clearCookies("a.b", "n");
    ASSERT_TRUE(cookies->rejected());
    EXPECT_EQ(cookies->error().message, "Not implemented");

    // The adapter's setters change its own copy of the Config only.
    placeholder.setAutoServeContent(false);
    placeholder.setPathToContent("/some/folder");
    placeholder.setInjectJsBridgeInLocalContent(false);
    EXPECT_FALSE(placeholder.getAdapterConfig().autoServeContent);
    EXPECT_EQ(placeholder.getAdapterConfig().pathToContent, "/some/folder");
    EXPECT_FALSE(placeholder.getAdapterConfig().injectJsBridgeInLocalContent);
    EXPECT_TRUE(config.autoServeContent);
    EXPECT_TRUE(config.pathToContent.empty());
}

TEST_F(ViewTest, ConfigCopiesShareHandlesAndKeepTheUnreadFields) {
    SxView::Config config(kViewId);
    EXPECT_EQ(config.connectRetries, 2);
    EXPECT_EQ(config.maxFrameRate, 60);
    EXPECT_EQ(config.backgroundRed, 68);
    EXPECT_EQ(config.unreadNumber, 7888);
    EXPECT_FALSE(config.unreadHostFlag);
    config.transport = RefPtr<SX_2_3::SxTransport>(new SX_2_3::SxTransport());
    config.unreadHostFlag = true;
    config.unreadHostName = "VeltroApp";
    config.preKeyCodes = {'a', 'z'};
    SxView::Config copy = config;
    EXPECT_EQ(copy.transport.get(), config.transport.get());
    EXPECT_TRUE(copy.unreadHostFlag);
    EXPECT_EQ(copy.unreadHostName, "VeltroApp");
    EXPECT_EQ(copy.preKeyCodes.size(), 2u);
}

TEST_F(ViewTest, LoadsGoThroughTheRootAndTheLocalForms) {
    SxView::Config config(kViewId);
    makeView(config);
    // Left pending on purpose: nothing reports component "x" as ready, so it is the next load that
    // settles it.
    RefPtr<ZT::Promise<std::string>> ready = view->getSxApiRoot()->onClientComponentReady("x");
    view->loadContent("x/y.html");
    // A new load rejects what the page promised before it.
    ASSERT_TRUE(ready->rejected());
    EXPECT_EQ(ready->error().message, "New url loading");
    // loadContent puts a relative path under the local content root, whereas loadUrl passes a full
    // address on unchanged.
    view->loadUrl("https://example.com/");
    EXPECT_EQ(loads(), (std::vector<std::string>{"http://localhost:8000/content/x/y.html",
                                                 "https://example.com/"}));
}

TEST_F(ViewTest, TestContentAndFontsAreInstalledOnce) {
    SxView::Config config(kViewId);
    makeView(config);
    struct Case {
        SX_2_3::eSxTestContent which;
        const char* url;
    };
    const Case cases[] = {
        {SX_2_3::eSxTestApi, "http://localhost:8000/content/sx_test_content/test_page/"},
        {SX_2_3::eSxTestAnimate2, "http://localhost:8000/content/sx_test_content/test_page/"},
        {static_cast<SX_2_3::eSxTestContent>(99),
         "http://localhost:8000/content/sx_test_content/test_page/index.html"},
    };
    // Test content is asked for three times, once with a value that stands for no known page and
    // falls back to index.html. Each request loads a page, while the redirect behind it may be set
    // just once.
    for (const Case& c : cases) {
        view->loadSxTestContent(c.which);
    }
    view->installSxFontWrap();
    const std::vector<std::string> urls = loads();
    ASSERT_EQ(urls.size(), 3u);
    for (size_t i = 0; i < urls.size(); ++i) {
        // rfind with position 0 tests for a prefix, since a query may follow, such as the
        // ?start=true of the second page.
        EXPECT_EQ(urls[i].rfind(cases[i].url, 0), 0u) << urls[i];
    }
    EXPECT_NE(urls[1].find("?start=true"), std::string::npos);
    EXPECT_EQ(urls[0].find("?start=true"), std::string::npos);
    EXPECT_EQ(countOf(calls, "redirect sx_test_content sx_test_content 2"), 1u);
    EXPECT_EQ(countOf(calls, "redirect fonts fonts 2"), 1u);
    const std::vector<std::string> paths = rootPaths();
    EXPECT_TRUE(contains(paths, "sx_api/fonts"));
    EXPECT_TRUE(contains(paths, "sx_api/sx_test_content"));
}

TEST_F(ViewTest, ClientWrapServesTheContentRootOnlyWithARoot) {
    SxView::Config config(kViewId);
    makeView(config);
    // An empty handle is accepted and installs nothing, which is why the count below is one and
    // not two. The two spaces in the expected line enclose an empty subpath, the content root
    // itself.
    view->setClientContentWrap(RefPtr<SX_2_3::SxWrap>());
    view->setClientContentWrap(SX_2_3::SxTestContentWrap::Get().getWrap());
    EXPECT_EQ(countOf(calls, "redirect  sx_content 2"), 1u);
    EXPECT_TRUE(contains(rootPaths(), "sx_api/sx_content"));

    calls.clear();
    view = SxView::CreatePlaceholderView();
    view->setClientContentWrap(SX_2_3::SxTestContentWrap::Get().getWrap());
    EXPECT_TRUE(calls.empty());
}

TEST_F(ViewTest, ForwardsReachTheAdapterWithTheRedirectTypes) {
    SxView::Config config(kViewId);
    makeView(config);
    view->setContentSubpathRedirect("docs", "/srv/docs");
    view->setContentSubpathRedirectToApi("data", "store");
    view->showDevTools();  // devTools is off: not forwarded
    // The number at the end is the redirect type: 1 for a folder, 2 for an API path.
    EXPECT_TRUE(contains(calls, "redirect docs /srv/docs 1"));
    EXPECT_TRUE(contains(calls, "redirect data store 2"));
    EXPECT_FALSE(contains(calls, "showDevTools"));
}

TEST_F(ViewTest, DevToolsResourcesAnswerPostsOfThePage) {
    SxView::Config config(kViewId);
    config.devTools = true;
    makeView(config);
    const std::vector<std::string> paths = rootPaths();
    EXPECT_TRUE(contains(paths, "sx_api/devTools"));
    EXPECT_TRUE(contains(paths, "sx_api/apiBrowser"));

    // Plays the page: it registers under the id that the root knows as its remote side, so the
    // posts come from the expected partner.
    RefPtr<ZT::test::RecordingEndpoint> page(new ZT::test::RecordingEndpoint(kViewId));
    view->getSxTransport()->addEndPoint(page);
    for (const char* path : {"/sx_api/devTools", "/sx_api/apiBrowser"}) {
        ASSERT_TRUE(page->sendMessage(
            kRootId, ZT::test::ApiRootHarness::makeRequest("POST", path, "").toJson()));
    }
    // The wait ends with the load that the apiBrowser post causes; the check for showDevTools
    // relies on the earlier post having been handled by then.
    ZT::test::ServeUIThreadUntil([&] { return !loads().empty(); });
    EXPECT_TRUE(contains(calls, "showDevTools"));
    ASSERT_EQ(loads().size(), 1u);
    EXPECT_NE(loads()[0].find("/sx_test_content/test_page/"), std::string::npos);
    view->getSxTransport()->removeEndPoint(page);
}

TEST_F(ViewTest, FileDropWithoutDelegateGetsTheDragDropResource) {
    SxView::Config config(kViewId);
    config.acceptFileDrop = true;
    makeView(config);
    EXPECT_NE(dynamic_cast<ZT::DragDropResource*>(adapter->dragDropDelegate), nullptr);
    EXPECT_TRUE(contains(rootPaths(), "sx_api/dragdrop"));
}

TEST_F(ViewTest, SetSxTransportMovesTheRoot) {
    SxView::Config config(kViewId);
    makeView(config);
    RefPtr<SX_2_3::SxTransport> first = view->getSxTransport();
    // Setting the transport already in use must do nothing; a repeat that got through would show
    // as a recorded call.
    view->setSxTransport(first);
    EXPECT_FALSE(contains(calls, "setSxTransport"));

    RefPtr<SX_2_3::SxTransport> second(new SX_2_3::SxTransport());
    view->setSxTransport(second);
    EXPECT_TRUE(contains(calls, "setSxTransport"));
    EXPECT_FALSE(hasEndpoint(*first, kRootId));
    EXPECT_TRUE(hasEndpoint(*second, kRootId));
    EXPECT_EQ(view->getSxTransport().get(), second.get());
}

TEST_F(ViewTest, FrameRateMeterIsMadeOnceForTheFirstListener) {
    SxView::Config config(kViewId);
    config.showFps = true;
    makeView(config);
    // A listener that records which after-paint handler it was given.
    struct Listener : ViewTestPainter {
        void setAfterPaintHandler(AfterPaintHandler* handler) override {
            given.push_back(handler);
            SxPaintListener::setAfterPaintHandler(handler);
        }
        std::vector<AfterPaintHandler*> given;
    };
    view->setPaintListener(nullptr);
    Listener first;
    Listener second;
    view->setPaintListener(&first);
    view->setPaintListener(&second);
    // The first listener is given the handler, then null when the second replaces it. The second
    // gets the very same handler, which shows that one meter moves along and no other is made.
    ASSERT_EQ(first.given.size(), 2u);
    ASSERT_NE(first.given[0], nullptr);
    EXPECT_EQ(first.given[1], nullptr);  // detached when replaced
    ASSERT_EQ(second.given.size(), 1u);
    EXPECT_EQ(second.given[0], first.given[0]);
    // Released here, not in TearDown, because the listeners are locals and the view has to detach
    // its handler while the second still exists.
    view.reset();
    EXPECT_EQ(second.given.back(), nullptr);
}

TEST_F(ViewTest, NoFrameRateMeterWithoutShowFps) {
    SxView::Config config(kViewId);
    makeView(config);
    ViewTestPainter listener;
    view->setPaintListener(&listener);
    EXPECT_TRUE(contains(calls, "setPaintListener"));
}

TEST_F(ViewTest, ClearCookiesSettlesOnTheUIThread) {
    SxView::Config config(kViewId);
    makeView(config);

    // Not implemented by the adapter: the failure passes through.
    RefPtr<ZT::Promise<int>> failed = view->clearCookies("b.c", "");
    ASSERT_TRUE(failed->rejected());
    EXPECT_EQ(failed->error().message, "Not implemented");

    // Settled on this (UI) thread: at once.
    adapter->cookiesAnswer = ZT::Promise<int>::Create();
    RefPtr<ZT::Promise<int>> now = view->clearCookies("b.c", "n");
    adapter->cookiesAnswer->resolve(3);
    ASSERT_TRUE(now->resolved());

    // Settled elsewhere: through "pool.ui", so on this thread.
    adapter->cookiesAnswer = ZT::Promise<int>::Create();
    RefPtr<ZT::Promise<int>> later = view->clearCookies("b.c", "n");
    std::thread::id settledOn;
    int value = -1;
    later->then([&](const int& count) {
        value = count;
        settledOn = std::this_thread::get_id();
    });
    // The handle is copied into the thread's lambda, so the worker holds the promise by itself and
    // does not touch the adapter.
    RefPtr<ZT::Promise<int>> answer = adapter->cookiesAnswer;
    std::thread([answer] { answer->resolve(5); }).join();
    // The worker has finished by now, so the answer exists, yet the caller's promise must wait
    // until this thread serves its queue.
    EXPECT_TRUE(later->pending());
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return !later->pending(); }));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(settledOn, std::this_thread::get_id());
    EXPECT_TRUE(contains(calls, "clearCookies b.c n"));
}

}  // namespace
