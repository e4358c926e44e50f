/*
 * Forms the paths of the framework's outside pieces by appending fixed components to a base folder
 * that the platform lookup supplies. The two program paths build on the framework paths: up to the
 * framework's parent folder, then down into an application bundle beside it. These methods do not
 * test whether the result exists on disk, so true means only that a path could be formed.
 */
#include "sorrel/content/SxLocations.h"

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"

namespace SX_2_3 {

namespace {

using ZT::FileActionHelper;

// Indexed by the values of eSxTestContent, so the order must follow that enum: eSxTestApi is 4 and
// selects "api_test.html".
constexpr const char* kTestPages[] = {"index.html",   "animate.html", "animate2.html",
                                      "controls.html", "api_test.html", "dialog.html",
                                      "ruler.html",   "edit_test.html"};

// <parent of the framework>/<name>-2-3.app/Contents/MacOS/<name>
bool programBeside(const std::string& framework, const char* name, std::string& path) {
    std::string parent;
    if (!FileActionHelper::GetParentFolderPath(framework, parent)) {
        return false;
    }
    path = parent;
    FileActionHelper::AppendPathComponent(path, std::string(name) + "-2-3" + ".app");
    for (const char* component : {"Contents", "MacOS", name}) {
        FileActionHelper::AppendPathComponent(path, component);
    }
    return true;
}

}  // namespace

SxLocations& SxLocations::getSharedInstance() {
    static SxLocations* instance = new SxLocations();  // never destroyed
    return *instance;
}

SxLocations::~SxLocations() = default;

bool SxLocations::getPathToSxFramework(std::string& path) const {
    if (!ZT::PlatformLocations::getSystemAppSupportDir(path)) {
        return false;
    }
    for (const char* component : {"Tarnby", "Sorrel", "Runtimes", "2.3", "Sorrel.framework"}) {
        FileActionHelper::AppendPathComponent(path, component);
    }
    return true;
}

bool SxLocations::getPathToSxDefaultServer(std::string& path) const {
    std::string framework;
    if (!getPathToSxFramework(framework)) {
        // Passes on the text the failed lookup left, replacing whatever the caller had in path.
        path = framework;
        return false;
    }
    return programBeside(framework, "Tarnby Sorrel Server", path);
}

bool SxLocations::getPathToChromiumFramework(std::string& path) const {
    if (!ZT::PlatformLocations::getPathToLibraries(path)) {
        return false;
    }
    FileActionHelper::AppendPathComponent(path, "Chromium Embedded Framework.framework");
    return true;
}

bool SxLocations::getPathToChromiumHelper(std::string& path) const {
    std::string framework;
    if (!getPathToChromiumFramework(framework)) {
        path = framework;
        return false;
    }
    return programBeside(framework, "Tarnby Sorrel Helper", path);
}

bool SxLocations::getNameOfSxTestContent(std::string& name, eSxTestContent which) const {
    const auto index = static_cast<int32_t>(which);
    // The test for above zero also turns away negative values cast to the enum: -1, 0 and 8 all
    // give "index.html", 7 gives "edit_test.html".
    name = index > 0 && index < static_cast<int32_t>(sizeof(kTestPages) / sizeof(kTestPages[0]))
               ? kTestPages[index]
               : kTestPages[0];
    return true;
}

}  // namespace SX_2_3
