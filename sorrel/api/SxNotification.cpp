/*
 * Turns a type and its payload into a JSON object and back. The payload is held as a generic
 * element, so its shape is not checked here.
 */
#include "sorrel/api/SxNotification.h"

#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

SxNotification::SxNotification(const std::string& type) : _type(type) {}

SxNotification::~SxNotification() = default;

bool SxNotification::populateJsonObject(json::Object& object) const {
    object["type"] = json::String(_type);
    object["data"] = _data;
    return true;
}

void SxNotification::setData(const Serializable& data) {
    // Built in a local first, so a failed write cannot leave half an object in _data.
    json::Object object;
    if (data.populateJsonObject(object)) {
        _data = object;
    }
}

bool SxNotification::initWithJsonObject(const json::Object& object) {
    if (object.Find("type") == object.End()) {
        return false;
    }
    GetJsonType<json::String>("type", _type, object);
    const auto data = object.Find("data");
    // Without "data", the payload from an earlier setData or parse stays.
    if (data != object.End()) {
        _data = data->element;
    }
    return true;
}

}  // namespace SX_2_3
