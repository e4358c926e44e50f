#pragma once

#include <list>
#include <string>

#include "foundation/AppStrings.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

// The process-wide resource locator: the program's identity strings and the sub-folders of its
// resources folder in which resource files are looked up.
class AppResources {
  public:
    // Made on first use and kept for the life of the process.
    static AppResources* getInstance();

    virtual ~AppResources() = default;

    // Empty until setAppStrings.
    RefPtr<AppStrings> getAppStrings();
    void setAppStrings(const RefPtr<AppStrings>& strings);
    void addResourceSubPath(const std::string& subPath);
    // The file in the resources folder, else in the first sub-path that holds it.
    bool getPathForResourceFile(const std::string& fileName, std::string& path);
    // The folder that applications are installed in.
    bool getInstallPath(std::string& path);

    // The sub-path that every program's resources start with.
    static constexpr const char* kDefaultResourceSubPath = "resources";

  protected:
    AppResources();

  private:
    Mutex _mutex;  // guards the two members below, each read or replaced whole
    RefPtr<AppStrings> _appStrings;
    std::list<std::string> _resourceSubPaths;
};

}  // namespace ZT
