/*
 * Reads an uninstall request from JSON and accepts it only with a non-empty identifier. The cancel
 * flag exists from construction, so it can be shared before or after parsing.
 */
#include "service/taskmodel/UninstallRequest.h"

#include "foundation/json/GetJsonType.h"

namespace ZT {

UninstallRequest::UninstallRequest()
    : _cancelFlag(new SharedState<bool>(false)), _versionCriteria("*") {}

UninstallRequest::~UninstallRequest() = default;

bool UninstallRequest::initWithJsonObject(const json::Object& object) {
    std::string criteria;
    if (GetJsonType<json::String>("version", criteria, object)) {
        _versionCriteria = VersionCriteria(criteria);
    }

    const json::Object::const_iterator test = object.Find("test");
    if (test != object.End()) {
        const json::Object* members = json_lookup::elementAs<json::Object>(test->element);
        // This return comes before the identifier and the stream id are read, so a refused request
        // may hold a new version but not the rest.
        if (members == nullptr) {
            return false;
        }
        for (const json::Object::Member& member : *members) {
            // Members are merged by name into what `_test` already holds, not swapped in as a
            // whole.
            _test[member.name] = member.element;
        }
    }

    GetJsonType<json::Number>("eventStreamRequestId", _eventStreamRequestId, object);
    GetJsonType<json::String>("identifier", _identifier, object);
    return !_identifier.empty();
}

}  // namespace ZT
