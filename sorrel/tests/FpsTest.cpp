/*
 * Paint durations go from a paint listener into an SxFpsCalculator, which adds them up per window
 * and hands a report to its listeners: the test's own vector and the SxFpsDisplay, which passes it
 * on to the page. The tests check the sums, the messages the page gets, and that reports stop when
 * the calculator or the API root is destroyed. Two clocks are at work: windows end in real time
 * while the UI thread is served, but the interval in a report is measured on the clock the test
 * moves by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/json/Reader.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/view/SxFpsCalculator.h"
#include "sorrel/view/SxFpsDisplay.h"
#include "sorrel/view/SxPaintStatsCollector.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/RecordingLogger.h"
#include "testing/UIThreadPump.h"

using SX_2_3::SxFpsCalculator;
using SX_2_3::SxFpsDisplay;
using SX_2_3::SxPaintListener;
using ZT::test::ApiRootHarness;
using ZT::test::CompactJson;

namespace {

// Installed before anything asks for the process logger, whichever test runs first.
ZT::test::RecordingLogger& gFpsTestLog = ZT::test::RecordingLogger::install();

// With no paints, the minimum reads 0 like the rest. Written without spaces, to match what
// CompactJson returns.
constexpr const char* kZeroStats =
    R"({"fps":0,"paints":0,"intervalMS":0,"totalMS":0,"avgMS":0,"minMS":0,"maxMS":0})";

// A paint listener with nothing to paint into: only its after-paint hand-over is used here.
class NullPaintListener : public SxPaintListener {
  public:
    float getDeviceResolutionScaleFactor() override { return 1.0f; }
    void getViewSize(int& width, int& height) override { width = height = 0; }
    void onPaint(const PaintInfo&, const std::vector<SX_2_3::SxRect>&) override {}
};

// A calculator with a short window on a clock the test moves; paints come through the paint
// listener as a view would hand them over.
class FpsTest : public ::testing::Test {
  protected:
    // Real milliseconds: this sets how soon a report comes, not the interval it states, which
    // follows the test's clock.
    static constexpr int64_t kWindowMS = 10;

    void SetUp() override {
        logger = &gFpsTestLog;
        logger->clear();
        harness.reset(new ApiRootHarness());
        display = harness->root().getFpsDisplay();
        // The clock function reads the member at each call, so changing it moves the calculator's
        // time at once.
        calculator.reset(new SxFpsCalculator(kWindowMS, [this] { return now; }));
        calculator->addReportFunction(
            [this](const SxFpsCalculator::FpsReport& report) { reports.push_back(report); });
        listener.setAfterPaintHandler(calculator.get());
    }
    void TearDown() override {
        // The calculator goes first, since its report function writes into this fixture and its
        // display belongs to the harness's root. The job manager goes last, after its users. Do
        // not paint after this point: the listener was given the bare calculator pointer.
        calculator.reset();
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    void paint(int64_t durationMS) {
        SxPaintListener::PaintStats stats;
        stats.durationMS = durationMS;
        listener.afterPaint(stats);
    }
    bool waitForReports(size_t count) {
        // Reports arrive while the UI thread is served, and more than the wanted number may come,
        // hence the comparison with at least.
        return ZT::test::ServeUIThreadUntil([&] { return reports.size() >= count; });
    }
    std::vector<std::string> pageMessages() {
        std::vector<std::string> texts;
        for (const auto& message : harness->messagesTo("/sx_api/fpsDisplay")) {
            texts.push_back(CompactJson(message.payload));
        }
        return texts;
    }

    ZT::test::RecordingLogger* logger = nullptr;
    std::unique_ptr<ApiRootHarness> harness;
    SxFpsDisplay* display = nullptr;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::unique_ptr<SxFpsCalculator> calculator;
    NullPaintListener listener;
    std::vector<SxFpsCalculator::FpsReport> reports;
};

}  // namespace

TEST_F(FpsTest, AWindowAddsUpItsPaints) {
    calculator->enableLogging(ZT::Logger::getSharedInstance()->getLoggingComponent("SxViewFps"));
    // Passing null leaves the component set just before in place: the log line checked at the end
    // still appears.
    calculator->enableLogging(nullptr);
    display->listenForReports(*calculator);
    // The UI thread is not served inside this loop, so no report can split the 120 paints over two
    // windows.
    for (int i = 1; i <= 120; ++i) {
        now += std::chrono::microseconds(16667);
        paint(5);
    }
    // The loop moved the clock by 120 x 16667 = 2000040 microseconds. This step is -40
    // microseconds and lands on exactly 2000 ms, so the rate is 120 / 2 = 60.
    now += std::chrono::milliseconds(2000) - std::chrono::microseconds(16667 * 120);
    ASSERT_TRUE(waitForReports(1));
    // A copy, because the vector may grow during the next wait and would leave a reference
    // dangling.
    const SxFpsCalculator::FpsReport report = reports[0];
    EXPECT_EQ(report.paints, 120);
    EXPECT_EQ(report.interval, 2000);
    EXPECT_FLOAT_EQ(report.fps, 60.0f);
    EXPECT_FLOAT_EQ(report.total, 600.0f);
    EXPECT_FLOAT_EQ(report.average, 5.0f);
    EXPECT_FLOAT_EQ(report.minimum, 5.0f);
    EXPECT_FLOAT_EQ(report.maximum, 5.0f);
    const std::string expected =
        R"({"fps":60,"paints":120,"intervalMS":2000,"totalMS":600,"avgMS":5,"minMS":5,"maxMS":5})";
    EXPECT_EQ(CompactJson(report.toJson()), expected);

    // The next window starts from zero; an empty one is sent to the page but not logged.
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports[1].paints, 0);
    EXPECT_EQ(CompactJson(reports[1].toJson()), kZeroStats) << "no time passed: fps 0, not infinity";
    // Waited for separately: a report reaching the test's function does not mean that its message
    // has reached the page.
    ASSERT_TRUE(ZT::test::ServeUIThreadUntil([&] { return pageMessages().size() >= 2; }));
    EXPECT_EQ(pageMessages()[0], expected);
    EXPECT_EQ(pageMessages()[1], kZeroStats);
    EXPECT_EQ(logger->texts("SxViewFps"), std::vector<std::string>{report.toJson()});
}

TEST_F(FpsTest, MinimumMaximumAndAverageFollowThePaints) {
    // The rows build on each other within one open window. At 500 ms the two paints give 2 / 0.5 =
    // 4 per second and an average of (8 + 2) / 2 = 5; at 1000 ms the three give 3 per second and
    // (8 + 2 + 20) / 3 = 10.
    struct Case {
        int64_t paintMS;
        int64_t atMS;
        float fps;
        float average;
        float minimum;
        float maximum;
    } cases[] = {
        {8, 0, 0.0f, 8, 8, 8},        // no time yet: a rate of 0
        {2, 500, 4.0f, 5, 2, 8},      // 2 paints in half a second
        {20, 1000, 3.0f, 10, 2, 20},  // 3 in a second
    };
    const auto start = now;
    for (const auto& c : cases) {
        now = start + std::chrono::milliseconds(c.atMS);
        paint(c.paintMS);
        // Reads the window still being filled. The UI thread is not served here, so no report ends
        // it between rows.
        const SxFpsCalculator::FpsReport& report = calculator->getCurrentReport();
        EXPECT_FLOAT_EQ(report.fps, c.fps) << c.atMS;
        EXPECT_FLOAT_EQ(report.average, c.average) << c.atMS;
        EXPECT_FLOAT_EQ(report.minimum, c.minimum) << c.atMS;
        EXPECT_FLOAT_EQ(report.maximum, c.maximum) << c.atMS;
        EXPECT_EQ(report.interval, c.atMS);
    }
}

TEST_F(FpsTest, TheDisplayAnswersAndCommandsThePage) {
    ApiRootHarness::PageMessage answer;
    ASSERT_TRUE(harness->ask("GET", "/sx_api/fpsDisplay", "", answer));
    EXPECT_EQ(answer.message.getMimeType(), "application/json");
    EXPECT_EQ(CompactJson(answer.payload), std::string(R"({"shown":false,"stats":)") + kZeroStats + "}");

    display->setShown(true);
    // Repeating the current state sends nothing: the page gets one "show" and one "hide" in all.
    display->setShown(true);
    EXPECT_TRUE(display->getShown());
    display->toggleShown();
    EXPECT_FALSE(display->getShown());
    EXPECT_EQ(pageMessages(), (std::vector<std::string>{R"({"command":"show"})",
                                                        R"({"command":"hide"})"}));

    display->listenForReports(*calculator);
    now += std::chrono::milliseconds(100);
    paint(3);
    ASSERT_TRUE(waitForReports(1));
    ASSERT_TRUE(harness->ask("GET", "/sx_api/fpsDisplay", "", answer));
    json::Object reply;
    json::Reader::Read(reply, answer.payload);
    EXPECT_EQ(json::Number(json::Object(reply["stats"])["paints"]).Value(), 1);
    EXPECT_EQ(json::Number(json::Object(reply["stats"])["maxMS"]).Value(), 3);
}

TEST_F(FpsTest, NothingIsSentOnceTheCalculatorOrDisplayIsGone) {
    display->listenForReports(*calculator);
    // One delivered report first, so that the silence afterwards is known to come from the
    // destruction.
    ASSERT_TRUE(waitForReports(1));
    calculator.reset();
    // Forgets the messages already sent, so that the check below counts new ones only.
    harness->clear();
    const size_t seen = reports.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kWindowMS));
    harness->pump();
    // The second round also serves jobs that were posted while the first one ran.
    harness->pump();
    EXPECT_EQ(reports.size(), seen);
    EXPECT_TRUE(pageMessages().empty());

    // A calculator that outlives the display's root reports to nobody.
    SxFpsCalculator orphan(kWindowMS);
    harness->root().getFpsDisplay()->listenForReports(orphan);
    harness->destroyRoot();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWindowMS));
    harness->pump();
    EXPECT_EQ(harness->page().count(), 0u);
}

TEST(PaintStatsCollector, TimesOnePaint) {
    SX_2_3::SxPaintStatsCollector never;
    // An end without a start has nothing to measure from and leaves the duration at 0.
    never.onPaintEnd();
    EXPECT_EQ(never.durationMS, 0);
    EXPECT_EQ(never.reserved, 0);

    SX_2_3::SxPaintStatsCollector timed;
    timed.onPaintStart(SxPaintListener::ePaintSourceImage);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timed.onPaintEnd();
    // Only a lower bound is checked, as a sleep may take longer than asked.
    EXPECT_GE(timed.durationMS, 2);
}
