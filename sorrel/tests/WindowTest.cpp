/*
 * Tests the window in two layers. The chrome rules are plain calculations on a SxWindowChrome:
 * limits, style bits and placement. The rest drives a SxWindow over a fake native window and
 * follows a close request: the page is asked first, then the delegate, then the window closes, and
 * the after-close call comes a turn later. Answers travel through promises on the UI thread, so a
 * test replies, calls settle() and then compares the delegate's recorded calls in order. The last
 * tests reach the same window through the page's "sx_window" requests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/json/Elements.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowApiPart.h"
#include "sorrel/window/SxWindowCocoa.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/FakeNativeWindow.h"
#include "testing/FakeWindowContent.h"
#include "testing/RecordingWindowDelegate.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxApiRoot;
using SX_2_3::SxWindow;
using SX_2_3::SxWindowBase;
using SX_2_3::SxWindowChrome;
using SX_2_3::SxWindowCocoa;
using SX_2_3::SxWindowDelegate;
using ZT::test::ApiRootHarness;
using ZT::test::FakeNativeWindow;
using ZT::test::FakeWindowContent;
using ZT::test::RecordingWindowDelegate;

namespace {

using Calls = std::vector<std::string>;

// ---- Chrome rules ----

TEST(WindowChromeTest, LimitsAreBroughtAroundTheInitialSizeOfAResizableWindow) {
    // The rows share an initial size of 1000 x 650. A minimum of 1200 x 700 is lowered to that
    // size and a maximum of 900 x 500 is raised to it, so the window always fits its own limits.
    // -1 (unset) and 0 are not sizes to compare and pass through unchanged.
    struct Case {
        const char* what;
        bool resizable;
        int32_t minWidth, minHeight, maxWidth, maxHeight;
        int32_t expMinWidth, expMinHeight, expMaxWidth, expMaxHeight;
    } const cases[] = {
        {"unset", true, -1, -1, -1, -1, -1, -1, -1, -1},
        {"inside", true, 400, 300, 1200, 900, 400, 300, 1200, 900},
        {"minimum above the size", true, 1200, 700, -1, -1, 1000, 650, -1, -1},
        {"maximum below the size", true, -1, -1, 900, 500, -1, -1, 1000, 650},
        {"zero maximum is unlimited", true, -1, -1, 0, 0, -1, -1, 0, 0},
        {"zero minimum", true, 0, 0, -1, -1, 0, 0, -1, -1},
        {"not resizable keeps them", false, 1200, 700, 900, 500, 1200, 700, 900, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SxWindowChrome chrome;
        // The size has to be in place before fixLimits(), which measures the limits against it.
        chrome.width = 1000;
        chrome.height = 650;
        chrome.resizable = c.resizable;
        chrome.minWidth = c.minWidth;
        chrome.minHeight = c.minHeight;
        chrome.maxWidth = c.maxWidth;
        chrome.maxHeight = c.maxHeight;
        chrome.fixLimits();
        EXPECT_EQ(chrome.minWidth, c.expMinWidth);
        EXPECT_EQ(chrome.minHeight, c.expMinHeight);
        EXPECT_EQ(chrome.maxWidth, c.expMaxWidth);
        EXPECT_EQ(chrome.maxHeight, c.expMaxHeight);
    }
}

TEST(WindowChromeTest, DefaultChromeIsATitledClosableMinimisableResizableCentredWindow) {
    const SxWindowChrome chrome;
    EXPECT_EQ(chrome.width, 800);
    EXPECT_EQ(chrome.height, 600);
    EXPECT_TRUE(chrome.centered);
    // 1 is the titled bit, 2 closable, 4 minimisable and 8 resizable, so the default style is 15.
    EXPECT_EQ(SxWindowCocoa::WindowStyleFromChrome(chrome), 1u | 2u | 4u | 8u);
    const SxWindowCocoa::SizeLimits limits = SxWindowCocoa::SizeLimitsFromChrome(chrome);
    EXPECT_FALSE(limits.hasMin);
    EXPECT_FALSE(limits.hasMax);
}

TEST(WindowChromeTest, StyleFollowsTheChromeFlags) {
    // The titled bit has no flag and is set in each row: closable and minimisable without
    // resizable gives 1 + 2 + 4 = 7.
    struct Case {
        bool closable, minimizable, resizable;
        uint32_t style;
    } const cases[] = {
        {false, false, false, 1}, {true, false, false, 3}, {false, true, false, 5},
        {false, false, true, 9},  {true, true, false, 7},  {true, true, true, 15},
    };
    for (const Case& c : cases) {
        SxWindowChrome chrome;
        chrome.closable = c.closable;
        chrome.minimizable = c.minimizable;
        chrome.resizable = c.resizable;
        EXPECT_EQ(SxWindowCocoa::WindowStyleFromChrome(chrome), c.style)
            << c.closable << c.minimizable << c.resizable;
    }
}

TEST(WindowChromeTest, SizeLimitsAreContentSizesWithZeroAndMinusOneUnlimited) {
    const int32_t kNone = SxWindowCocoa::kUnlimitedSide;
    // A side of -1 sets nothing, but if the other side is set the pair still needs a value for it:
    // 0 for a minimum, kNone for a maximum. So a minimum of 300 x -1 becomes 300 x 0. A maximum of
    // 0 x 0 differs from -1 x -1: it is reported as a maximum, with both sides unlimited.
    struct Case {
        const char* what;
        bool resizable;
        int32_t minWidth, minHeight, maxWidth, maxHeight;
        bool hasMin;
        int32_t expMinWidth, expMinHeight;
        bool hasMax;
        int32_t expMaxWidth, expMaxHeight;
    } const cases[] = {
        {"none", true, -1, -1, -1, -1, false, 0, 0, false, 0, 0},
        {"both set", true, 300, 200, 1200, 900, true, 300, 200, true, 1200, 900},
        {"width only", true, 300, -1, 1200, -1, true, 300, 0, true, 1200, kNone},
        {"zero max width, max height 900", true, -1, -1, 0, 900, false, 0, 0, true, kNone, 900},
        {"both maxima zero", true, -1, -1, 0, 0, false, 0, 0, true, kNone, kNone},
        {"not resizable: none", false, 300, 200, 1200, 900, false, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SxWindowChrome chrome;
        chrome.resizable = c.resizable;
        chrome.minWidth = c.minWidth;
        chrome.minHeight = c.minHeight;
        chrome.maxWidth = c.maxWidth;
        chrome.maxHeight = c.maxHeight;
        const SxWindowCocoa::SizeLimits limits = SxWindowCocoa::SizeLimitsFromChrome(chrome);
        EXPECT_EQ(limits.hasMin, c.hasMin);
        EXPECT_EQ(limits.hasMax, c.hasMax);
        // Without the flag the numbers have no meaning, so the zeros in those rows are not
        // compared.
        if (c.hasMin) {
            EXPECT_EQ(limits.minWidth, c.expMinWidth);
            EXPECT_EQ(limits.minHeight, c.expMinHeight);
        }
        if (c.hasMax) {
            EXPECT_EQ(limits.maxWidth, c.expMaxWidth);
            EXPECT_EQ(limits.maxHeight, c.expMaxHeight);
        }
    }
}

TEST(WindowChromeTest, PlacementIsCentredOrTopLeftInTheWorkArea) {
    // The area is x, y, width, height, and starts 30 down. Centring 800 x 600 gives x = (1024 -
    // 800) / 2 = 112 and y = 30 + (738 - 600) / 2 = 99, whatever top and left say. Otherwise they
    // are offsets from the area's corner: top 10 and left 250 give x 250, y 40. Note that the
    // table lists top before left, but x before y.
    const SxWindowCocoa::Area area = {0, 30, 1024, 738};
    struct Case {
        bool centered;
        int32_t top, left;
        int32_t x, y;
    } const cases[] = {
        {true, 100, 100, 112, 99},
        {false, 100, 100, 100, 130},
        {false, 0, 0, 0, 30},
        {false, 10, 250, 250, 40},
    };
    for (const Case& c : cases) {
        SxWindowChrome chrome;
        chrome.centered = c.centered;
        chrome.top = c.top;
        chrome.left = c.left;
        const auto corner = SxWindowCocoa::PlaceInWorkArea(chrome, area, 800, 600);
        EXPECT_EQ(corner.first, c.x) << c.centered << " " << c.top << " " << c.left;
        EXPECT_EQ(corner.second, c.y) << c.centered << " " << c.top << " " << c.left;
    }
}

// ---- The bridge window, over a toolkit window of the test's ----

// An API root whose page answers can-close with whatever promise the test hands out.
class ScriptedRoot : public SxApiRoot {
  public:
    ScriptedRoot() : SxApiRoot("scripted_local", "scripted") {}
    // Records the question before answering, so a test can count questions even when the answer
    // fails. A missing context is noted as "null", which differs from an empty one.
    RefPtr<ZT::Promise<bool>> canClose(const json::Object* context) override {
        asked.push_back(context != nullptr ? RecordingWindowDelegate::text(*context) : "null");
        return answer ? answer() : ZT::Promise<bool>::Resolved(true);
    }
    // While this is empty the page agrees to each close.
    std::function<RefPtr<ZT::Promise<bool>>()> answer;
    std::vector<std::string> asked;
};

// Owns one window at a time, with the recorder and the page harness it talks to. A test picks
// makePageWindow() for a window whose page can be asked, or makeWindow() to supply its own content
// and delegate.
class WindowTest : public ::testing::Test {
  protected:
    // The program's job manager runs before any window exists.
    void SetUp() override { ZT::JobManager::getInstance(); }
    // Takes things down in reverse: the window first, while the page root behind its content and
    // the job manager still exist, and the job manager last.
    void TearDown() override {
        window.reset();
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    void makeWindow(const RefPtr<SX_2_3::SxWindowContentView>& content,
                    SxWindowDelegate* windowDelegate) {
        SxWindow::Config config(content, windowDelegate);
        window.reset(new SxWindow(config, [this](const SxWindowChrome&, SxWindow* owner) {
            auto made = std::make_unique<FakeNativeWindow>(owner);
            // The pointer is taken before ownership moves on to the window. From then on it is
            // valid only as long as that window lives.
            native = made.get();
            return std::unique_ptr<SxWindowBase>(std::move(made));
        }));
    }
    // A window over the harness's root, whose page has announced its API.
    void makePageWindow() {
        // A second call replaces the harness before the window, so the test that makes two page
        // windows resets the first window beforehand.
        harness.reset(new ApiRootHarness());
        ASSERT_TRUE(harness->announceReady("sx_api"));
        makeWindow(
            RefPtr<SX_2_3::SxWindowContentView>(new FakeWindowContent(harness->rootHandle())),
            &delegate);
    }
    // The page's pending can-close questions, as the contexts it was sent.
    std::vector<ApiRootHarness::PageMessage> questions() {
        // Answered questions stay in this list until harness->clear(), so the question of a second
        // close is found at index 1.
        return harness->messagesTo("/sx_api/can_close");
    }
    void pump() { ZT::test::PumpUIThread(); }
    // One pump is not enough: the page's answer, the delegate's answer and the after-close call
    // follow one another over several turns. The fixed number of rounds also lets a test show that
    // nothing more arrives.
    void settle() {
        for (int round = 0; round < 20; ++round) {
            pump();
        }
    }

    // The window gets this as a plain pointer. Members are destroyed in reverse order, so being
    // declared first it outlives the window.
    RecordingWindowDelegate delegate;
    std::unique_ptr<ApiRootHarness> harness;
    std::unique_ptr<SxWindow> window;
    // Not owned: it dangles once the window is reset.
    FakeNativeWindow* native = nullptr;
};

TEST_F(WindowTest, APageThatDeclinesAbortsWithTheContextAndTheDelegateIsNotAsked) {
    makePageWindow();
    window->show();
    json::Object context;
    context["reason"] = json::String("restart");
    window->closeWithContext(context);
    const auto asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(ZT::test::CompactJson(asked[0].payload), R"({"reason":"restart"})");
    // The reply is matched to its question by the tag, so it has to be taken from the recorded
    // message.
    ASSERT_TRUE(harness->replyToRouter(asked[0].message.getTag(), R"({"canClose": false})"));
    settle();
    EXPECT_TRUE(native->visible);
    // The number after "aborted" tells who declined: 1 is the page, 2 the delegate. No "asked"
    // entry appears, because a refusal by the page ends the validation there.
    EXPECT_EQ(delegate.calls, (Calls{"shown", R"(aborted 1 {"reason":"restart"})"}));

    // The context was emptied: the close button's question carries none.
    harness->clear();
    // The native close button goes through the same validation as close().
    native->pressCloseButton();
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(ZT::test::CompactJson(questions()[0].payload), "{}");
}

TEST_F(WindowTest, TheDelegateIsAskedAfterThePageAndCanDecline) {
    makePageWindow();
    // The delegate is set to refuse, so the page's yes alone must not close the window.
    delegate.answer = [] { return ZT::Promise<bool>::Resolved(false); };
    window->show();
    window->close();
    ASSERT_EQ(questions().size(), 1u);
    // Checked before the page has replied; if both were asked at once, "asked {}" would already be
    // here.
    EXPECT_EQ(delegate.calls, (Calls{"shown"})) << "the page is asked first";
    ASSERT_TRUE(harness->replyToRouter(questions()[0].message.getTag(), R"({"canClose": true})"));
    settle();
    EXPECT_EQ(delegate.calls, (Calls{"shown", "asked {}", "aborted 2 {}"}));
    EXPECT_TRUE(native->visible);

    // Allowed this time: the window closes and, a turn later, the after-close call comes.
    delegate.answer = nullptr;
    // An abort leaves nothing decided: the next close starts over and asks both again. With the
    // answer function emptied the delegate agrees.
    window->close();
    ASSERT_EQ(questions().size(), 2u);
    ASSERT_TRUE(harness->replyToRouter(questions()[1].message.getTag(), R"({"canClose": true})"));
    settle();
    EXPECT_FALSE(native->visible);
    EXPECT_EQ(delegate.calls,
              (Calls{"shown", "asked {}", "aborted 2 {}", "asked {}", "closed", "after-closed"}));
}

TEST_F(WindowTest, ACloseDuringValidationIsDroppedAndAValidatedCloseRepeatsFreely) {
    makePageWindow();
    window->show();
    window->close();
    // The page has not answered yet, so this request and the next one join no queue: they are
    // dropped, and one yes settles the matter.
    native->pressCloseButton();
    window->close();
    EXPECT_EQ(questions().size(), 1u) << "one validation";
    ASSERT_TRUE(harness->replyToRouter(questions()[0].message.getTag(), R"({"canClose": true})"));
    settle();
    EXPECT_FALSE(native->visible);
    // Closed and validated: asking again passes without a question until the window is shown.
    EXPECT_TRUE(window->onNativeWindowCloseRequested(native));
    // Showing the window ends the validated state. The next request therefore returns false, which
    // holds the native window open, and sends the page a second question.
    window->show();
    EXPECT_FALSE(window->onNativeWindowCloseRequested(native));
    EXPECT_EQ(questions().size(), 2u);
}

TEST_F(WindowTest, CloseWithoutValidationClosesAtOnceAndLeavesNothingValidated) {
    makePageWindow();
    window->show();
    window->closeWithoutValidation();
    // No pump has run, so the close itself is immediate. For the same reason "after-closed" is not
    // yet among the calls below.
    EXPECT_FALSE(native->visible);
    EXPECT_TRUE(questions().empty());
    EXPECT_EQ(delegate.calls, (Calls{"shown", "closed"}));
    // Skipping the validation must not count as having passed it; otherwise this request would
    // return true without asking the page.
    EXPECT_FALSE(window->onNativeWindowCloseRequested(native)) << "the next close is validated";
    EXPECT_EQ(questions().size(), 1u);
}

TEST_F(WindowTest, AWindowWithoutAViewAsksOnlyTheDelegate) {
    // With a null view there is no page to ask, so the validation goes straight to the delegate.
    makeWindow(RefPtr<SX_2_3::SxWindowContentView>(), &delegate);
    EXPECT_FALSE(window->getContentView());
    window->show();
    window->close();
    settle();
    EXPECT_FALSE(native->visible);
    EXPECT_EQ(delegate.calls, (Calls{"shown", "asked {}", "closed", "after-closed"}));
}

TEST_F(WindowTest, FailedOrDroppedAnswersCloseTheWindowWithoutAnAbort) {
    // A failed answer counts as consent, so a broken page or delegate can't keep a window open for
    // good. The rows cover both places of failure and both ways to fail: an explicit rejection and
    // a promise released before it was settled.
    struct Case {
        const char* what;
        bool pageFails;  // else the delegate's answer fails
        bool dropped;    // else rejected
    } const cases[] = {
        {"page rejects", true, false},
        {"page drops its answer", true, true},
        {"delegate rejects", false, false},
        {"delegate drops its answer", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindowDelegate recording;
        RefPtr<ScriptedRoot> root(new ScriptedRoot());
        // Makes a new promise on each call and keeps no handle to it. If the test held one, the
        // dropped answer would stay pending and the window would wait on.
        auto failing = [&c]() -> RefPtr<ZT::Promise<bool>> {
            // A dropped answer is pending and held by nobody but the window's chain.
            return c.dropped ? ZT::Promise<bool>::Create()
                             : ZT::Promise<bool>::Rejected("no answer");
        };
        if (c.pageFails) {
            root->answer = failing;
        } else {
            recording.answer = failing;
        }
        makeWindow(
            RefPtr<SX_2_3::SxWindowContentView>(new FakeWindowContent(RefPtr<SxApiRoot>(root))),
            &recording);
        window->show();
        window->close();
        settle();
        EXPECT_FALSE(native->visible);
        // In the delegate rows the scripted page agrees by default, so it is asked once in those
        // as well.
        EXPECT_EQ(root->asked.size(), 1u);
        // When the page fails the delegate is skipped: the window closes without an "asked" entry.
        const Calls expected = c.pageFails ? Calls{"shown", "closed", "after-closed"}
                                           : Calls{"shown", "asked {}", "closed", "after-closed"};
        EXPECT_EQ(recording.calls, expected);
        // The window holds a plain pointer to this round's recorder, which dies at the end of the
        // loop body, so the window has to go first.
        window.reset();
    }
}

TEST_F(WindowTest, ShowingAgainBeforeTheAfterCloseTurnSuppressesIt) {
    makeWindow(RefPtr<SX_2_3::SxWindowContentView>(), &delegate);
    window->show();
    window->closeWithoutValidation();
    // No turn has run since the close, so the after-close call is still to come. It must notice
    // that the window is visible again and stay silent.
    window->show();
    settle();
    EXPECT_EQ(delegate.calls, (Calls{"shown", "closed", "shown"}));
    // This time the window stays closed, and the call arrives exactly once, with none left over
    // from the first close.
    window->closeWithoutValidation();
    settle();
    EXPECT_EQ(delegate.calls, (Calls{"shown", "closed", "shown", "closed", "after-closed"}));
}

TEST_F(WindowTest, AWindowDestroyedDuringValidationHearsNothingMore) {
    makePageWindow();
    // The test keeps its own handle, so the delegate's answer stays pending until it is resolved
    // by hand, after the window has gone.
    RefPtr<ZT::Promise<bool>> delegateAnswer = ZT::Promise<bool>::Create();
    delegate.answer = [delegateAnswer] { return delegateAnswer; };
    window->show();
    window->close();
    ASSERT_TRUE(harness->replyToRouter(questions()[0].message.getTag(), R"({"canClose": true})"));
    settle();
    // The page has agreed and the delegate has been asked: the validation is now halfway, waiting
    // for the second answer.
    EXPECT_EQ(delegate.calls, (Calls{"shown", "asked {}"}));
    // Copied out because the native window dies with its owner, and the flag has to be read after
    // that.
    std::shared_ptr<bool> nativeAlive = native->alive;
    window.reset();
    EXPECT_FALSE(*nativeAlive);
    // The late yes must find no window to act on and no delegate to tell; the calls stay as they
    // were.
    delegateAnswer->resolve(true);
    settle();
    EXPECT_EQ(delegate.calls, (Calls{"shown", "asked {}"}));

    // Destroyed while the page is still deciding.
    makePageWindow();
    window->show();
    window->close();
    // The harness outlives the window, so the page can still answer by this tag. The recorder has
    // been kept from the first half, and the new window adds just its "shown".
    const std::string tag = questions().back().message.getTag();
    window.reset();
    ASSERT_TRUE(harness->replyToRouter(tag, R"({"canClose": true})"));
    settle();
    EXPECT_EQ(delegate.calls, (Calls{"shown", "asked {}", "shown"}));
}

TEST_F(WindowTest, ShowModalOnAVisibleWindowThrows) {
    makeWindow(RefPtr<SX_2_3::SxWindowContentView>(), &delegate);
    window->show();
    // EXPECT_THROW checks the type alone; the message is compared too, so the exception is caught
    // by hand.
    try {
        window->showModal();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Tried to call showModal() on an already-visible window");
    }
    // The check comes before the native window is touched: no modal session was started.
    EXPECT_EQ(native->modalShows, 0);
    json::Object result;
    EXPECT_THROW(window->showModal(result), std::runtime_error);
}

// ---- "sx_window" ----

TEST_F(WindowTest, ThePageReadsModalStoresTheDialogResultAndAsksToClose) {
    makePageWindow();
    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/sx_window", "", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(ZT::test::CompactJson(answer.payload), R"({"modal":false})");
    // The flag is changed on the native window alone, so the page's next GET has to ask that
    // window and not a remembered value.
    native->modal = true;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/sx_window", "", answer));
    EXPECT_EQ(ZT::test::CompactJson(answer.payload), R"({"modal":true})");

    // The rows run in order on one window, and each expects what the earlier ones left. A result
    // that is not an object is refused with 400 before the code is stored: 7 never arrives.
    // Numbers are cut towards zero, 2.9 to 2 and -3.7 to -3, while a text or a number beyond the
    // range is passed over without an error. A body that is no object changes nothing.
    struct Case {
        const char* body;
        int32_t errorCode;
        int expectedCode;
        const char* expectedResult;
    } const cases[] = {
        {R"({"resultCode": 1, "result": {"status": "ok"}})", 0, 1, R"({"status":"ok"})"},
        {R"({"result": 5})", 400, 1, R"({"status":"ok"})"},
        {R"({"result": 5, "resultCode": 7})", 400, 1, R"({"status":"ok"})"},
        {R"({"resultCode": 2.9})", 0, 2, R"({"status":"ok"})"},
        {R"({"resultCode": -3.7})", 0, -3, R"({"status":"ok"})"},
        {R"({"resultCode": "4"})", 0, -3, R"({"status":"ok"})"},
        {R"({"resultCode": 1e300})", 0, -3, R"({"status":"ok"})"},
        {R"({"result": {}})", 0, -3, "{}"},
        {R"([1, 2])", 0, -3, "{}"},
        {"", 0, -3, "{}"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(harness->ask("POST", "/sx_api/sx_window", c.body, answer)) << c.body;
        EXPECT_EQ(answer.message.getErrorCode(), c.errorCode) << c.body;
        json::Object result;
        window->getDialogResult(result);
        EXPECT_EQ(window->getDialogResultCode(), c.expectedCode) << c.body;
        EXPECT_EQ(RecordingWindowDelegate::text(result), c.expectedResult) << c.body;
    }

    // The part answers GET, POST and DELETE; another method gets 501.
    ASSERT_TRUE(harness->ask("PUT", "/sx_api/sx_window", "{}", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 501);

    window->show();
    harness->clear();
    ASSERT_TRUE(harness->ask("DELETE", "/sx_api/sx_window", "", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    EXPECT_EQ(questions().size(), 1u) << "DELETE closes through validation";

    // The harness and its root live on, so the page can still send requests. They now get 404,
    // since the window they were about has gone.
    window.reset();
    for (const char* method : {"GET", "POST", "DELETE"}) {
        ASSERT_TRUE(harness->ask(method, "/sx_api/sx_window", "{}", answer));
        EXPECT_EQ(answer.message.getErrorCode(), 404) << method;
    }
}

TEST_F(WindowTest, ANewViewTakesTheWindowPartFromTheOldOne) {
    makePageWindow();
    ApiRootHarness second;
    RefPtr<FakeWindowContent> next(new FakeWindowContent(second.rootHandle()));
    // One window has one page at a time: the part is withdrawn from the old root, which then
    // answers 501 as for something it doesn't handle, and added to the new one.
    window->setContentView(RefPtr<SX_2_3::SxWindowContentView>(next));
    EXPECT_EQ(window->getContentView().get(), next.get());
    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/sx_window", "", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 501);
    ASSERT_TRUE(second.ask("GET", "/sx_api/sx_window", "", answer));
    EXPECT_EQ(answer.message.getErrorCode(), 0);
    // The second harness is a local and goes before TearDown() runs, so the window that shows its
    // page has to be destroyed here.
    window.reset();
}

}  // namespace
