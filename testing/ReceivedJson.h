#pragma once

#include <string>
#include <vector>

#include "foundation/json/picojson.h"
#include "testing/FakeService.h"

namespace ZT {
namespace test {

// The content of each request the fake service received for the path, as a JSON object (empty
// when the content is no object), in arrival order.
inline std::vector<picojson::object> ReceivedObjects(FakeService& service,
                                                     const std::string& path) {
    std::vector<picojson::object> out;
    for (const ReceivedRequest& request : service.received()) {
        if (request.path == path) {
            picojson::value value;
            picojson::parse(value, request.content);
            out.push_back(value.is<picojson::object>() ? value.get<picojson::object>()
                                                       : picojson::object());
        }
    }
    return out;
}

// A member as text: a string as it is, any other value serialised; "<absent>" when missing.
inline std::string MemberText(const picojson::object& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return "<absent>";
    }
    return found->second.is<std::string>() ? found->second.get<std::string>()
                                           : found->second.serialize();
}

}  // namespace test
}  // namespace ZT
