/*
 * Checks that progress reports arrive intact on two paths: rendered as JSON by a listener that
 * holds the latest report, and posted to a fake local service by an adapter that works through a
 * client. The listener tests push percent, text and error in with UpdateProgress and take them out
 * with GetJSON or Read. The adapter tests need the service running with its replies before a
 * report is sent, which the fixture sees to, and then judge the adapter by the requests the
 * service received.
 */
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "deploy/ProgressListener.h"
#include "deploy/TesselHelperToolProgressAdapter.h"
#include "foundation/json/picojson.h"
#include "messaging/client/ProductAPI.h"
#include "testing/FakeService.h"
#include "testing/ReceivedJson.h"

using ZT::ProgressListener;
using ZT::TesselHelperToolProgressAdapter;

namespace {

std::string json(const ProgressListener& listener) {
    std::string text;
    listener.GetJSON(text);
    return text;
}

TEST(ProgressListener, RendersReportsExactly) {
    ProgressListener listener;
    EXPECT_EQ(json(listener), R"({"progressText" : "", "progressPercent" : 0, "error" : 0})");

    // The expected texts are compared byte for byte, so the spaces around the colons and the order
    // of the members count too. A double quote in the text comes out as a single quote, and -1 is
    // passed on without clamping.
    struct Case {
        int percent;
        const char* text;
        int error;
        const char* expected;
    } cases[] = {
        {50, R"(say "hi" now)", 0,
         R"({"progressText" : "say 'hi' now", "progressPercent" : 50, "error" : 0})"},
        {-1, "x", 11027, R"({"progressText" : "x", "progressPercent" : -1, "error" : 11027})"},
        {7, nullptr, 0, R"({"progressText" : "", "progressPercent" : 7, "error" : 0})"},
        {8, "Installing Café", 0,
         R"({"progressText" : "Installing Café", "progressPercent" : 8, "error" : 0})"},
        {9, "", 3, R"({"progressText" : "", "progressPercent" : 9, "error" : 3})"},
    };
    // One listener serves all rows, so each row also proves that the report before it is replaced:
    // the row with 7 and a null text follows "x" with error 11027 and must show neither.
    for (const auto& c : cases) {
        listener.UpdateProgress(c.percent, c.text, c.error);
        EXPECT_EQ(json(listener), c.expected);
    }
}

TEST(ProgressListener, AnOverlongTextKeepsTheEarlierTextButTakesPercentAndError) {
    ProgressListener listener;
    listener.UpdateProgress(10, "kept", 0);
    // The string is a temporary that is gone after this statement, so the later Read works only if
    // the listener has copied the text.
    listener.UpdateProgress(20, std::string(ProgressListener::kMaxTextBytes, 'a').c_str(), 0);
    std::string text;
    int percent = 0;
    int error = 0;
    listener.Read(text, percent, error);
    EXPECT_EQ(text.size(), ProgressListener::kMaxTextBytes);  // the limit itself is stored
    listener.UpdateProgress(30, "kept", 0);
    // Percent and error differ from the 30 and 0 of the report before, so a listener that dropped
    // the whole report would fail here.
    listener.UpdateProgress(40, std::string(5000, 'b').c_str(), 6);
    listener.Read(text, percent, error);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(percent, 40);
    EXPECT_EQ(error, 6);
}

TEST(ProgressListener, BackslashesAndControlCharactersStillGiveValidJson) {
    ProgressListener listener;
    // The space after \x7f ends the hex escape; without it the e of "end" would be read as a
    // further digit. The final backslash would escape the closing quote if it were rendered as it
    // is.
    const std::string text = "C:\\path\tline\nnext\x01\x7f end\\";
    listener.UpdateProgress(1, text.c_str(), 0);
    rapidjson::Document document;
    const std::string rendered = json(listener);
    ASSERT_FALSE(document.Parse(rendered.c_str()).HasParseError()) << rendered;
    EXPECT_EQ(document["progressText"].GetString(), text);
    EXPECT_EQ(document["progressPercent"].GetInt(), 1);
}

// The adapter posts to the service that the client reaches.
class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZTL::ProductAPI::SetTesselToken("");
        _service.addReply({"/tessel/v1/handshake", ZT::eServerRequestPost, 0,
                           R"({"tessel.api.version":"2.0","tessel.session":"tok"})"});
        _service.addReply(
            {"/tessel/v1/eventstream/helper_progress", ZT::eServerRequestPost, 0, ""});
        _service.addReply(
            {"/tessel/v1/eventstream/helper_completion", ZT::eServerRequestPost, 0, ""});
        // A fatal failure in SetUp makes the test body be skipped, so no test runs against a
        // service that is not up.
        ASSERT_TRUE(_service.start());
    }

    // The requests to a path, their content's members as texts.
    std::vector<picojson::object> requests(const std::string& path) {
        return ZT::test::ReceivedObjects(_service, path);
    }
    static std::string text(const picojson::object& object, const std::string& key) {
        return ZT::test::MemberText(object, key);
    }

    ZT::test::FakeService _service;
};

TEST_F(AdapterTest, ReportsProgressAndCompletionAtOneHundred) {
    ZTL::TesselClient client;
    const ZTL::TesselClient::HelperToolSource source{"download", "ztdeploy", "17"};
    const ZTL::TesselClient::HelperToolTargetContent target{"com.x.product", "2.1"};
    TesselHelperToolProgressAdapter adapter(client, source, target);

    adapter.UpdateProgress(42, "Halfway", 0);
    auto progress = requests("/tessel/v1/eventstream/helper_progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(text(progress[0], "tool_progress"), "42");
    EXPECT_EQ(text(progress[0], "tool_total"), "100");
    EXPECT_EQ(text(progress[0], "tool_progressText"), "Halfway");
    EXPECT_EQ(text(progress[0], "tool_operation"), "download");
    EXPECT_EQ(text(progress[0], "tool_sourceDetails"), "ztdeploy");
    EXPECT_EQ(text(progress[0], "tool_taskId"), "17");
    EXPECT_EQ(text(progress[0], "tool_targetIdentifier"), "com.x.product");
    EXPECT_EQ(text(progress[0], "tool_targetVersion"), "2.1");
    EXPECT_TRUE(requests("/tessel/v1/eventstream/helper_completion").empty());

    // Each report at 100 adds a progress post and a completion post, so the one progress post from
    // above becomes three, beside two completions. A null text is posted as empty, and the nonzero
    // error sets the failed flag along with the code.
    adapter.UpdateProgress(100, nullptr, 0);
    adapter.UpdateProgress(100, "failed", 5);
    progress = requests("/tessel/v1/eventstream/helper_progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(text(progress[1], "tool_progressText"), "");
    const auto completions = requests("/tessel/v1/eventstream/helper_completion");
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(text(completions[0], "tool_hasFailed"), "0");
    EXPECT_EQ(text(completions[0], "tool_errorCode"), "0");
    EXPECT_EQ(text(completions[0], "tool_hasAborted"), "0");
    EXPECT_EQ(text(completions[1], "tool_hasFailed"), "1");
    EXPECT_EQ(text(completions[1], "tool_errorCode"), "5");
}

TEST_F(AdapterTest, AnUnreachableServiceDoesNotStopTheReports) {
    // SetUp has started the service, so it is stopped before the first report. An exception from
    // the failed posts would fail the test, and the adapter's own fields must still hold the
    // report.
    _service.stop();
    ZTL::TesselClient client;
    const ZTL::TesselClient::HelperToolSource source{"download", "ztdeploy", "1"};
    const ZTL::TesselClient::HelperToolTargetContent target{"", "*"};
    TesselHelperToolProgressAdapter adapter(client, source, target);
    adapter.UpdateProgress(100, "done", 0);
    EXPECT_EQ(adapter.progress, 100);
    EXPECT_EQ(adapter.total, 100);
    EXPECT_EQ(adapter.progressText, "done");
}

}  // namespace
