/*
 * Checks two points where a window meets other threads. A close asks the delegate, whose promise a
 * worker may settle, and the outcome has to reach the delegate on the thread that runs the test.
 * The dialog result, by contrast, is written directly from another thread while this one reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Promise.h"
#include "foundation/json/Elements.h"
#include "sorrel/window/SxWindow.h"
#include "testing/FakeNativeWindow.h"
#include "testing/RecordingWindowDelegate.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxWindow;
using SX_2_3::SxWindowBase;
using SX_2_3::SxWindowChrome;
using ZT::test::FakeNativeWindow;
using ZT::test::RecordingWindowDelegate;

namespace {

// Notes the thread of every call it gets.
class ThreadNotingDelegate : public RecordingWindowDelegate {
  public:
    void onSxWindowClosed(SxWindow* window) override {
        // Once false it stays false, so one call on a wrong thread is not hidden by later right
        // ones.
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        RecordingWindowDelegate::onSxWindowClosed(window);
    }
    void onSxWindowCloseAborted(SxWindow* window, eCloseAbortedBy abortedBy,
                                const json::Object& context) override {
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        RecordingWindowDelegate::onSxWindowCloseAborted(window, abortedBy, context);
    }
    // Taken at construction, so the delegate has to be made on the thread that counts as the main
    // one.
    std::thread::id mainThread = std::this_thread::get_id();
    bool onMainThread = true;
};

class WindowConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override { ZT::JobManager::getInstance(); }
    void TearDown() override {
        window.reset();
        ZT::JobManager::destroyInstance();
    }
    void makeWindow() {
        SxWindow::Config config(&delegate);
        window.reset(new SxWindow(config, [this](const SxWindowChrome&, SxWindow* owner) {
            auto made = std::make_unique<FakeNativeWindow>(owner);
            native = made.get();
            return std::unique_ptr<SxWindowBase>(std::move(made));
        }));
    }

    // Declared before the window, whose Config points to it, so that it is destroyed later.
    ThreadNotingDelegate delegate;
    std::unique_ptr<SxWindow> window;
    FakeNativeWindow* native = nullptr;
};

TEST_F(WindowConcurrencyTest, AnswersSettledOnWorkersComeBackToTheMainThread) {
    makeWindow();
    // The refusal comes first because it leaves the window open for a second close. The window is
    // then still shown, so the second show adds no line.
    for (const bool allow : {false, true}) {
        RefPtr<ZT::Promise<bool>> answer = ZT::Promise<bool>::Create();
        delegate.answer = [answer] { return answer; };
        window->show();
        window->close();
        std::thread worker([answer, allow] { answer->resolve(allow); });
        worker.join();
        // The question is the last line until the answer has come through, so any other last line
        // ends the wait.
        ASSERT_TRUE(
            ZT::test::ServeUIThreadUntil([&] { return delegate.calls.back() != "asked {}"; }));
    }
    EXPECT_TRUE(delegate.onMainThread);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"shown", "asked {}", "aborted 2 {}",
                                                        "asked {}", "closed"}));
}

TEST_F(WindowConcurrencyTest, TheDialogResultStoreTakesWritesFromAnotherThread) {
    makeWindow();
    constexpr int kWrites = 2000;
    std::atomic<bool> done{false};
    std::thread page([&] {
        for (int index = 1; index <= kWrites; ++index) {
            json::Object result;
            result["index"] = json::Number(index);
            window->setDialogResult(result);
            window->setDialogResultCode(index);
        }
        done = true;
    });
    int lastCode = 0;
    while (!done) {
        json::Object result;
        window->getDialogResult(result);
        // Result and code are read in two calls, so they may stem from different writes; only the
        // code is held to an order.
        const int code = window->getDialogResultCode();
        EXPECT_GE(code, lastCode) << "codes only grow";
        lastCode = code;
    }
    page.join();
    EXPECT_EQ(window->getDialogResultCode(), kWrites);
    json::Object result;
    window->getDialogResult(result);
    EXPECT_EQ(RecordingWindowDelegate::text(result), "{\"index\":" + std::to_string(kWrites) + "}");
}

}  // namespace
