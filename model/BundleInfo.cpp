/*
 * Looks up strings in the property list of an application folder and builds from them the path of
 * the program to run.
 */
#include "model/BundleInfo.h"

#include <sys/stat.h>

#include "model/PropertyList.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kBundleVersionKey = "CFBundleVersion";
const char* const kPlistLocations[] = {"/Contents/Info.plist", "/Info.plist"};

}  // namespace

// A list that cannot be read, or has no text for the key, passes the search on to the next
// location. Text that is not UTF-8 ends it with an empty result.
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

std::string BundleProgram(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return path;
    }
    const std::string executable = ReadBundleInfoString(path, "CFBundleExecutable");
    // The name must stay directly inside Contents/MacOS, so "../x" is refused for its slash.
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." ||
        executable == "..") {
        return std::string();
    }
    return path + "/Contents/MacOS/" + executable;
}

}  // namespace ZTL
