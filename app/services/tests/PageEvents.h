#pragma once

#include <string>
#include <vector>

#include "foundation/json/Reader.h"
#include "foundation/json/Serializable.h"
#include "foundation/json/picojson.h"
#include "testing/RecordingAppNotifier.h"

namespace ZT {
namespace test {

// One event the page received, its content parsed.
struct PageEvent {
    std::string name;
    picojson::object content;

    const picojson::object& task() const { return content.at("task").get<picojson::object>(); }
    double taskNumber(const std::string& key) const { return task().at(key).get<double>(); }
    const picojson::object& context() const {
        return task().at("context").get<picojson::object>();
    }
};

// An event's content as the relay hands it over, from JSON text (nothing when it is no object).
class EventContent : public Serializable {
  public:
    explicit EventContent(std::string json) : _json(std::move(json)) {}
    bool populateJsonObject(json::Object& object) const override {
        return ParseJsonObject(_json, object);
    }

  private:
    std::string _json;
};

inline std::vector<PageEvent> PageEvents(RecordingAppNotifier& page) {
    std::vector<PageEvent> events;
    for (const RecordingAppNotifier::Event& event : page.events()) {
        picojson::value value;
        picojson::parse(value, event.second);
        events.push_back({event.first, value.is<picojson::object>()
                                           ? value.get<picojson::object>()
                                           : picojson::object()});
    }
    return events;
}

}  // namespace test
}  // namespace ZT
