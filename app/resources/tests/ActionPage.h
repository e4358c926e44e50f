/*
 * Starts an application over a fake service, sends requests to its action resource as the page
 * does, and reads back what followed. post() gives the answer, while actionEvents(), bodiesTo()
 * and logged() look afresh at what the harness or the log has recorded up to then. Events can
 * arrive after the answer, so a test calls waitForEvents() before it compares them.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/resources/ActionResource.h"
#include "foundation/json/picojson.h"
#include "messaging/client/Analytics.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/AppHarness.h"
#include "testing/CompactJson.h"
#include "testing/Eventually.h"
#include "testing/RecordingLogger.h"

namespace ZT {
namespace test {

// The started application's page asking its "action" resource, with what the service, the
// analytics store and the action log saw.
class ActionPage {
  public:
    // The service of that variation ("" gives no web configuration) is started with the replies.
    explicit ActionPage(const std::string& variation = "development",
                        const std::vector<CannedReply>& replies = {})
        : log(RecordingLogger::install()), harness(new AppHarness(variation)) {
        // Added before start(), so that calls made while the application starts already find them.
        for (const CannedReply& reply : replies) {
            harness->service().addReply(reply);
        }
        harness->start();
    }

    // The answer to one request of the page, its payload compacted; fails the test when none
    // came.
    ApiRootHarness::PageMessage post(const std::string& action, const std::string& body,
                                     const std::string& method = "POST") {
        // Without an answer the test is marked as failed but goes on, and this default message is
        // what the caller gets.
        ApiRootHarness::PageMessage answer;
        EXPECT_TRUE(harness->page().ask(method, "/sx_api/action/" + action, body, answer))
            << method << " " << action;
        answer.payload = CompactJson(answer.payload);
        return answer;
    }

    // The action events so far as "word key=value ...", in order.
    std::vector<std::string> actionEvents() {
        const std::string prefix = ActionResource::kEventPrefix;
        std::vector<std::string> lines;
        for (const auto& request : harness->requestsTo(Plenora::Analytics::kStoreEventPath)) {
            const picojson::value event = parse(request.content);
            std::string line = event.get("eventName").to_str();
            const picojson::value& parameters = event.get("parameters");
            if (parameters.is<picojson::array>()) {
                for (const picojson::value& item : parameters.get<picojson::array>()) {
                    line += " " + item.get("key").to_str() + "=" + item.get("value").to_str();
                }
            }
            // rfind() from position 0 tests the start of the line alone. Other events are skipped,
            // and the prefix is cut off, which leaves lines such as "install action=install ...".
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line.substr(prefix.size()));
            }
        }
        return lines;
    }
    std::vector<std::string> waitForEvents(size_t count) {
        // The result of the wait is dropped: after 10 seconds the events so far are returned, and
        // the caller's comparison shows what is lacking.
        Eventually([&] { return actionEvents().size() >= count; }, std::chrono::seconds(10));
        return actionEvents();
    }

    std::vector<picojson::value> bodiesTo(const std::string& path) {
        std::vector<picojson::value> bodies;
        for (const auto& request : harness->requestsTo(path)) {
            bodies.push_back(parse(request.content));
        }
        return bodies;
    }

    bool logged(const std::string& text) {
        for (const std::string& line : log.texts(ActionResource::kLogComponent)) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    bool loggedStartingWith(const std::string& text) {
        for (const std::string& line : log.texts(ActionResource::kLogComponent)) {
            if (line.rfind(text, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    static picojson::value parse(const std::string& text) {
        picojson::value value;
        // picojson::parse() returns an error text, empty on success; a failure is shown with the
        // text that caused it.
        EXPECT_EQ(picojson::parse(value, text), "") << text;
        return value;
    }

    // Declared before the harness, so that the logger is installed before the application is made.
    RecordingLogger& log;
    std::unique_ptr<AppHarness> harness;
};

}  // namespace test
}  // namespace ZT
