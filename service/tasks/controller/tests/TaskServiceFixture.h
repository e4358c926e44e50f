#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "service/host/TesselEventStream.h"
#include "service/tasks/controller/TaskController.h"
#include "testing/FakeEndpointConfig.h"
#include "testing/RecordingEventListener.h"
#include "testing/ServiceHarness.h"

namespace ZT {
namespace test {

// The real service on its socket under the test root (product database, event stream, job
// pools), the process's task controller, and clients of the event stream registered under the
// ids the tests name.
class TaskServiceTest : public ::testing::Test {
  protected:
    static constexpr const char* kMarkerEvent = "test.marker";

    void SetUp() override {
        harness.reset(new ServiceHarness());
        ASSERT_TRUE(harness->start());
    }
    void TearDown() override { harness.reset(); }

    TaskController& controller() { return TaskController::getInstance(); }

    std::unique_ptr<RecordingEventListener> client(const std::string& name, int64_t requestId) {
        auto listener = std::make_unique<RecordingEventListener>(name);
        EXPECT_TRUE(listener->start());
        EXPECT_EQ(listener->registerWith(harness->socketPath(), requestId), 0) << name;
        return listener;
    }

    // Waits until the task has left the registry.
    bool waitUntilGone(int64_t taskId) {
        for (int i = 0; i < 1000 && controller().hasTask(taskId); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !controller().hasTask(taskId);
    }

    // The names of the events the client heard after `from`, up to a marker posted now: the
    // event stream delivers in order, so everything posted before has arrived with it.
    static std::vector<std::string> namesUntilNow(RecordingEventListener& listener, size_t from = 1) {
        TesselEventStream::getInstance().postEvent(kMarkerEvent, SerializableJsonObject(),
                                                   listener.requestId());
        std::vector<std::string> names;
        for (int i = 0; i < 1000; ++i) {
            names.clear();
            const auto events = listener.events();
            for (size_t e = from; e < events.size(); ++e) {
                names.push_back(events[e].name);
            }
            if (!names.empty() && names.back() == kMarkerEvent) {
                names.pop_back();
                return names;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the marker did not arrive";
        return names;
    }

    // The content of the last event of that name the client heard.
    static json::Object lastEvent(RecordingEventListener& listener, const std::string& name) {
        json::Object content;
        for (const auto& event : listener.events()) {
            if (event.name == name) {
                content = json::Object();
                EXPECT_TRUE(ParseJsonObject(event.contentJson, content)) << event.contentJson;
            }
        }
        return content;
    }

    static std::string text(const json::Object& object, const std::string& name) {
        std::string value;
        GetJsonType<json::String>(name, value, object);
        return value;
    }

    FakeEndpointConfig endpoint{"production"};
    std::unique_ptr<ServiceHarness> harness;
};

}  // namespace test
}  // namespace ZT
