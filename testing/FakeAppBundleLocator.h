#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "deploy/AppBundleLocator.h"

namespace ZT {
namespace test {

// An application registry of the test's own: bundles registered by identifier in the order they
// were added, with the name and version each one's information holds.
class FakeAppBundleLocator : public AppBundleLocator {
  public:
    // A bundle at the path registered for the identifier; an empty version or name is missing
    // from its information.
    void add(const std::string& bundleId, const std::string& appPath, const std::string& name,
             const std::string& version) {
        _paths[bundleId].push_back(appPath);
        _info[appPath] = {name, version};
    }
    // Information for a bundle found another way (a preference file).
    void setInfo(const std::string& appPath, const std::string& name, const std::string& version) {
        _info[appPath] = {name, version};
    }

    std::vector<std::string> ApplicationPaths(const std::string& bundleId) const override {
        const auto found = _paths.find(bundleId);
        return found == _paths.end() ? std::vector<std::string>() : found->second;
    }
    void ReadBundleInfo(const std::string& appPath, std::string& name,
                        std::string& version) const override {
        const auto found = _info.find(appPath);
        name = found == _info.end() ? std::string() : found->second.first;
        version = found == _info.end() ? std::string() : found->second.second;
    }

  private:
    std::map<std::string, std::vector<std::string>> _paths;
    std::map<std::string, std::pair<std::string, std::string>> _info;
};

}  // namespace test
}  // namespace ZT
