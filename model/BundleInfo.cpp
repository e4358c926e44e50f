#include "model/BundleInfo.h"

#include "model/PropertyList.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kBundleVersionKey = "CFBundleVersion";
const char* const kPlistLocations[] = {"/Contents/Info.plist", "/Info.plist"};

}  // namespace

std::string ReadBundleInfoString(const std::string& bundlePath, const std::string& key) {
    for (const char* location : kPlistLocations) {
        PlistValue info;
        if (!PropertyList::ReadFile(bundlePath + location, info)) {
            continue;
        }
        const std::string text = info.stringValue(key);
        if (!text.empty()) {
            return Utils::IsUtf8(text) ? text : std::string();
        }
    }
    return {};
}

std::string ReadBundleVersion(const std::string& bundlePath) {
    return ReadBundleInfoString(bundlePath, kBundleVersionKey);
}

}  // namespace ZTL
