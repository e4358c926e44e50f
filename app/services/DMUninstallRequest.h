#pragma once

#include <string>
#include <utility>

namespace ZT {

// The product an uninstall of the application removes.
class DMUninstallRequest {
  public:
    DMUninstallRequest(std::string identifier, std::string version)
        : _identifier(std::move(identifier)), _version(std::move(version)) {}

    const std::string& getIdentifier() const { return _identifier; }
    const std::string& getVersion() const { return _version; }

  private:
    const std::string _identifier;
    const std::string _version;
};

}  // namespace ZT
