/*
 * Writes a name and a list of paths either as a JSON object or as indented text, in the order the
 * paths were given.
 */
#include "sorrel/api/SxApiMap.h"

#include <ostream>

#include <rapidjson/document.h>

namespace SX_2_3 {

SxApiMap::SxApiMap() : _name(kDefaultName) {}

SxApiMap::SxApiMap(const std::vector<std::string>& paths) : _name(kDefaultName), _paths(paths) {}

SxApiMap::~SxApiMap() = default;

bool SxApiMap::_populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const {
    // Strings are copied into the allocator, so the JSON value does not depend on this object
    // living on.
    target.AddMember(
        "name",
        rapidjson::Value(_name.data(), static_cast<rapidjson::SizeType>(_name.size()), allocator),
        allocator);
    rapidjson::Value paths(rapidjson::kArrayType);
    for (const std::string& path : _paths) {
        paths.PushBack(
            rapidjson::Value(path.data(), static_cast<rapidjson::SizeType>(path.size()), allocator),
            allocator);
    }
    // AddMember moves the array, leaving `paths` null afterwards.
    target.AddMember("paths", paths, allocator);
    return true;
}

std::ostream& SxApiMap::writePaths(std::ostream& out) const {
    out << _name << ":\n";
    for (const std::string& path : _paths) {
        out << "    " << path << '\n';
    }
    return out << '\n';
}

}  // namespace SX_2_3
