#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/json/SerializableRapidJson.h"

namespace SX_2_3 {

// The handler paths that an API root serves, under the root's name: {"name", "paths": [...]}.
class SxApiMap : public SerializableRapidJson {
  public:
    static constexpr const char* kDefaultName = "sx_api";

    SxApiMap();
    explicit SxApiMap(const std::vector<std::string>& paths);
    ~SxApiMap() override;

    Serializable* clone() const override { return new SxApiMap(*this); }
    bool _populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const override;

    // "<name>:", each path indented by four spaces, then an empty line.
    virtual std::ostream& writePaths(std::ostream& out) const;

    virtual void setName(const std::string& name) { _name = name; }
    virtual const std::string& getName() const { return _name; }
    virtual void setHandlerPaths(const std::vector<std::string>& paths) { _paths = paths; }
    virtual const std::vector<std::string>& getHandlerPaths() const { return _paths; }

  private:
    std::string _name;
    std::vector<std::string> _paths;
};

}  // namespace SX_2_3
