#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/JobManager.h"
#include "foundation/RefPtr.h"
#include "foundation/TaskClock.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"
#include "service/host/EventStreamResource.h"
#include "service/host/TesselEventStream.h"
#include "testing/FakeService.h"
#include "testing/RecordingEventListener.h"

namespace ZT {
namespace test {

// The process's event stream behind a real socket server, clients that register with it and
// record what they hear, and a clock the test moves, so the throttle is driven by hand.
class TaskEventsTest : public ::testing::Test {
  protected:
    static constexpr int64_t kStartSeconds = 1700000000;

    void SetUp() override {
        TaskClock::install(clock);
        JobManager::getInstance().addStrandToPool(TesselEventStream::kDeliveryPool,
                                                  TesselEventStream::kDeliveryStrand, 2);
        service.addHandler("/tessel/v1", RefPtr<EventStreamResource>(new EventStreamResource(
                                             &TesselEventStream::getInstance())));
        ASSERT_TRUE(service.start());
    }
    void TearDown() override {
        service.stop();
        JobManager::destroyInstance();  // no delivery job outlives the test
        TaskClock::install(nullptr);
    }

    // A client registered under the id (the service picks one when it is below 1).
    std::unique_ptr<RecordingEventListener> client(const std::string& name,
                                                   int64_t requestId = -1) {
        auto listener = std::make_unique<RecordingEventListener>(name);
        EXPECT_TRUE(listener->start());
        EXPECT_EQ(listener->registerWith(service.socketPath(), requestId), 0) << name;
        return listener;
    }

    // The events after "tessel.eventstream.connected", once `count` of them have arrived.
    static std::vector<RecordingEventListener::Event> heard(RecordingEventListener& listener,
                                                            size_t count) {
        EXPECT_TRUE(listener.waitForEvents(count + 1)) << "heard " << listener.events().size();
        std::vector<RecordingEventListener::Event> events = listener.events();
        events.erase(events.begin());
        return events;
    }

    static std::vector<std::string> names(
        const std::vector<RecordingEventListener::Event>& events) {
        std::vector<std::string> out;
        for (const auto& event : events) {
            out.push_back(event.name);
        }
        return out;
    }

    std::shared_ptr<ManualTaskClock> clock = std::make_shared<ManualTaskClock>(kStartSeconds);
    FakeService service;
};

// A JSON text as a Cajun object (empty when it is not one).
inline json::Object parseObject(const std::string& text) {
    struct Capture : Deserializable {
        json::Object object;
        bool initWithJsonObject(const json::Object& o) override {
            object = o;
            return true;
        }
    } capture;
    EXPECT_TRUE(capture.initWithJson(text)) << text;
    return capture.object;
}

inline double number(const json::UnknownElement& element) {
    return static_cast<const json::Number&>(element).Value();
}

inline std::string text(const json::UnknownElement& element) {
    return static_cast<const json::String&>(element).Value();
}

}  // namespace test
}  // namespace ZT
