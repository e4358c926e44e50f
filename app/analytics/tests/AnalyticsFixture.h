/*
 * Gives the analytics tests a fake service and the one analytics object that the factory hands out
 * to the whole process. A test starts the service itself, calls init(), submits events and then
 * compares what the service received, through seen() or content(), with what it expects. Because
 * the analytics object outlives each test, TearDown has to undo what a test changed in it.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/analytics/QvAnalyticsImpl_VeltroApp.h"
#include "foundation/json/picojson.h"
#include "messaging/client/Analytics.h"
#include "testing/FakeService.h"

namespace QvAnalytics {
namespace test {

constexpr const char* kOkReply = R"({"sessionId":"s-1","statusCode":0,"statusDescription":"ok"})";
constexpr const char* kRefusedReply =
    R"({"sessionId":"s-1","statusCode":3,"statusDescription":"refused"})";

// A fake service answering the three analytics paths, and the process's analytics, which each
// test leaves without a session, handler or changed setting.
class AnalyticsFixture : public ::testing::Test {
  protected:
    // Only the replies are set here. The service is not started, so a test can also run init()
    // while nobody answers.
    AnalyticsFixture()
        : service({{Plenora::Analytics::kStartSessionPath, ZT::eServerRequestUpdate, 0, kOkReply},
                   {Plenora::Analytics::kStoreEventPath, ZT::eServerRequestUpdate, 0, kOkReply},
                   {Plenora::Analytics::kEndSessionPath, ZT::eServerRequestUpdate, 0, kOkReply}}),
          analytics(*QvAnalyticsFactory::getQvAnalyticsImpl()) {}

    // The order matters. Held replies go out first, or ending the session could wait for one of
    // them. The handler goes next, so this clean-up reports nothing to a test's handler. The
    // limits are put back last, so a timeout that a test shortened still bounds this end.
    void TearDown() override {
        service.releaseHeld();
        analytics.setErrorHandler(nullptr);
        if (!analytics.sessionId().empty()) {
            analytics.endQvAnalyticsSession(false);
        }
        analytics.qvoClient().setEndSessionTimeout(QvAnalyticsQvoClient::kEndSessionTimeout);
        analytics.qvoClient().setMaxStagedEvents(QvAnalyticsQvoClient::kMaxStagedEvents);
    }

    // Passes a null error handler. That does not remove one set before, so a test may call
    // setErrorHandler on either side of init().
    int init(uint16_t buildType = kBuildProduction) {
        return INIT_QVANALYTICS("net.veltro.app-manager", buildType, ProductVersion{2024, 0, 0, 21},
                                "Veltro Application Manager", nullptr, "", "en");
    }

    void setStoreReply(const char* reply) {
        service.addReply({Plenora::Analytics::kStoreEventPath, ZT::eServerRequestUpdate, 0, reply});
    }

    // What the service received, one line per request: the last path component, and for an
    // event its name (its first detail's value when it has one, after a colon).
    std::vector<std::string> seen() {
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is kept.
        std::vector<std::string> lines;
        for (const ZT::test::ReceivedRequest& request : service.received()) {
            const std::string leaf = request.path.substr(request.path.rfind('/') + 1);
            if (leaf != "storeevent") {
                lines.push_back(leaf);
                continue;
            }
            picojson::value content;
            picojson::parse(content, request.content);
            std::string line = content.get("eventName").to_str();
            const picojson::value& parameters = content.get("parameters");
            // An event without details keeps its bare name: a key that is absent reads as a null
            // value, which is no array. With a first value of 3, "frames" becomes "frames:3".
            if (parameters.is<picojson::array>() && !parameters.get<picojson::array>().empty()) {
                line += ":" + parameters.get(0).get("value").to_str();
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Counts the requests of every path in order of arrival, so 0 is normally the session start.
    // With too few requests at() throws, which fails the test.
    picojson::value content(size_t index) {
        picojson::value value;
        picojson::parse(value, service.received().at(index).content);
        return value;
    }

    ZT::test::FakeService service;
    QvAnalyticsImpl_VeltroApp& analytics;
};

}  // namespace test
}  // namespace QvAnalytics
