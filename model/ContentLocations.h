#pragma once

#include <string>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Elements.h"

namespace ZT {

// Where the application keeps downloaded content and finds related tools and documents.
class ContentLocations {
  public:
    static bool GetAppInstallPath(std::string& out);
    static bool GetDBStoreFolder(std::string& out);
    static bool GetDBStoreName(std::string& out);
    static bool GetPathToStoreDB(std::string& out);
    static bool GetPathToMediaContent(std::string& out);
    static bool GetPathToManifest(std::string& out);
    // Appends the profiles folder to the text passed in.
    static bool GetRovuduvUrozeProfilesRoot(std::string& inOut);
    static bool GetAcknowledgementsPath(std::string& out);
    static bool GetQv1Path(std::string& out);
};

// The item list of the content manifest.
class ContentManifest : public Deserializable {
  public:
    const std::vector<json::Object>& items() const { return _items; }
    bool initWithJsonObject(const json::Object& object) override;

  private:
    std::vector<json::Object> _items;
};

}  // namespace ZT
