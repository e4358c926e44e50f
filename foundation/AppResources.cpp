/*
 * Guards the program's strings and resource sub-paths with one mutex and leaves the path lookups
 * to PlatformLocations. Each lookup works on a copy of the sub-path list, so the lock is never
 * held during the search.
 */
#include "foundation/AppResources.h"

#include <vector>

#include "foundation/PlatformLocations.h"

namespace ZT {

AppResources* AppResources::getInstance() {
    // The language builds this static once even when threads race here; as it is never deleted,
    // destructors that run at exit can still use it.
    static AppResources* const instance = new AppResources();
    return instance;
}

AppResources::AppResources() : _mutex(true), _resourceSubPaths{kDefaultResourceSubPath} {}

RefPtr<AppStrings> AppResources::getAppStrings() {
    ScopedLock lock(_mutex);
    return _appStrings;
}

void AppResources::setAppStrings(const RefPtr<AppStrings>& strings) {
    RefPtr<AppStrings> previous;
    {
        ScopedLock lock(_mutex);
        previous = _appStrings;
        _appStrings = strings;
    }
    // The old strings, if this was their last handle, go outside the lock.
}

void AppResources::addResourceSubPath(const std::string& subPath) {
    ScopedLock lock(_mutex);
    _resourceSubPaths.push_back(subPath);
}

bool AppResources::getPathForResourceFile(const std::string& fileName, std::string& path) {
    std::vector<std::string> subPaths;
    {
        ScopedLock lock(_mutex);
        // The lookup takes a vector, so the list is copied in its order.
        subPaths.assign(_resourceSubPaths.begin(), _resourceSubPaths.end());
    }
    return PlatformLocations::getPathToBundleResource(fileName, path, &subPaths);
}

bool AppResources::getInstallPath(std::string& path) {
    return PlatformLocations::getProgramFilesDir(path);
}

}  // namespace ZT
