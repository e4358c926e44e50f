/*
 * Builds the paths of the content store and of related tools and documents by adding fixed folder
 * names to directories that PlatformLocations supplies. The store's database, media folder and
 * manifest all derive from GetDBStoreFolder, so they stay together. ContentManifest separately
 * takes the item objects out of a parsed manifest.
 */
#include "model/ContentLocations.h"

#include "foundation/FileActionHelper.h"
#include "foundation/PlatformLocations.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {

const char* const kBrand = "Veltro";
const char* const kContentProduct = "Dir Izedora";

// The path is taken by value, so the caller's string stays as it was while the components are
// added in order.
std::string join(std::string path, std::initializer_list<const char*> components) {
    for (const char* c : components) {
        FileActionHelper::AppendPathComponent(path, c);
    }
    return path;
}

}  // namespace

bool ContentLocations::GetAppInstallPath(std::string& out) {
    PlatformLocations::getProgramFilesDir(out);
    return true;
}

bool ContentLocations::GetDBStoreFolder(std::string& out) {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    out = join(shared, {kBrand, kContentProduct, "Content"});
    return true;
}

bool ContentLocations::GetDBStoreName(std::string& out) {
    out = std::string("TarnbyAppContentCache") + "." + "db";
    return true;
}

bool ContentLocations::GetPathToStoreDB(std::string& out) {
    std::string folder, name;
    GetDBStoreFolder(folder);
    GetDBStoreName(name);
    // The local name outlives this call, so the pointer in the list stays valid while join reads
    // it.
    out = join(folder, {name.c_str()});
    return true;
}

bool ContentLocations::GetPathToMediaContent(std::string& out) {
    std::string folder;
    GetDBStoreFolder(folder);
    out = join(folder, {"media"});
    return true;
}

bool ContentLocations::GetPathToManifest(std::string& out) {
    std::string folder;
    GetDBStoreFolder(folder);
    out = join(folder, {"content-manifest.json"});
    return true;
}

bool ContentLocations::GetRovuduvUrozeProfilesRoot(std::string& inOut) {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    // Appended to what the caller passed in (callers pass an empty text).
    inOut += shared;
    inOut = join(inOut, {kBrand, "RovuduvUroze", "plugins", "profiles"});
    return true;
}

bool ContentLocations::GetAcknowledgementsPath(std::string& out) {
    std::string support;
    PlatformLocations::getSystemAppSupportDir(support);
    out = join(support, {kBrand, kContentProduct, "Documentation", "Acknowledgements",
                         "Acknowledgements.txt"});
    return true;
}

bool ContentLocations::GetQv1Path(std::string& out) {
    std::string support;
    PlatformLocations::getSystemAppSupportDir(support);
    out = join(support, {kBrand, "Tools", "qv1"});
    return true;
}

// The result is true whatever the array holds; new items go after those already in the list.
bool ContentManifest::initWithJsonObject(const json::Object& object) {
    const json::Array& items = object["items"];
    for (const auto& element : items) {
        const json::Object* item = json_lookup::elementAs<json::Object>(element);
        // An element that is not an object becomes an empty one, so a single load keeps the
        // array's positions: for an object, the number 5 and another object, three items are
        // stored and the middle one is empty.
        _items.push_back(item ? *item : json::Object());
    }
    return true;
}

}  // namespace ZT
