#pragma once

#include <string>

namespace SX_2_3 {

// The framework's test pages.
enum eSxTestContent : int32_t {
    eSxTestIndex = 0,
    eSxTestAnimate = 1,
    eSxTestAnimate2 = 2,
    eSxTestControls = 3,
    eSxTestApi = 4,
    eSxTestDialog = 5,
    eSxTestRuler = 6,
    eSxTestEdit = 7,
};

// Where the framework's outside pieces live (its shared runtime, the default remote-view server,
// the helper of an embedded browser host), and the names of its test pages. Each path operation
// is false, the text as the base folder's lookup left it, when that lookup fails.
class SxLocations {
  public:
    static SxLocations& getSharedInstance();
    virtual ~SxLocations();

    bool getPathToSxFramework(std::string& path) const;
    bool getPathToSxDefaultServer(std::string& path) const;
    bool getPathToChromiumFramework(std::string& path) const;
    bool getPathToChromiumHelper(std::string& path) const;
    // The page of the selector; "index.html" for any value outside the table. Always true.
    bool getNameOfSxTestContent(std::string& name, eSxTestContent which) const;

  private:
    SxLocations() = default;
};

}  // namespace SX_2_3
