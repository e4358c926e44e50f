/*
 * Finds the folders of an installed application through its desktop entries and reads the name and
 * version from a bundle. ApplicationPaths takes the entry files for an identifier from
 * ProcessHelper, has DesktopEntryPath pick the folder out of each text and keeps the absolute
 * ones. An entry that cannot be used is passed over in silence, so an empty list can mean no entry
 * or no usable one. No state is kept between calls.
 */
#include "deploy/AppBundleLocator.h"

#include <sys/stat.h>

#include "foundation/ProcessHelper.h"
#include "model/BundleInfo.h"
#include "model/FileUtils.h"

namespace ZT {

namespace {

constexpr const char* kDesktopEntryGroup = "[Desktop Entry]";
constexpr const char* kPathKey = "Path";
constexpr const char* kBundleNameKey = "CFBundleName";
constexpr const char* kShortVersionKey = "CFBundleShortVersionString";

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Text of blanks and tabs only has to leave here, because substr throws when it is given npos
    // as its start.
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The escapes of desktop-entry string values.
std::string unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // The step consumes the escaped character as well, so two backslashes followed by "s" give
        // a backslash and an "s", not a blank. An unknown escape loses its backslash.
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += value[i];
                break;
        }
    }
    return out;
}

}  // namespace

AppBundleLocator::~AppBundleLocator() = default;

std::shared_ptr<AppBundleLocator> AppBundleLocator::CreateDefault() {
    return std::make_shared<XdgAppBundleLocator>();
}

std::string XdgAppBundleLocator::DesktopEntryPath(const std::string& entryText) {
    bool inGroup = false;
    size_t at = 0;
    while (at < entryText.size()) {
        size_t end = entryText.find('\n', at);
        if (end == std::string::npos) {
            end = entryText.size();
        }
        std::string line = entryText.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] == '[') {
            // The header must match exactly. Any other group switches the flag off again, so a
            // "Path" in a later group is not taken.
            inGroup = line == kDesktopEntryGroup;
            continue;
        }
        const size_t equals = line.find('=');
        if (inGroup && equals != std::string::npos && trim(line.substr(0, equals)) == kPathKey) {
            // Trimming comes before unescaping so that a blank written as "\s" at either end
            // survives. The first "Path" in the group wins, even when it is empty.
            return unescape(trim(line.substr(equals + 1)));
        }
    }
    return std::string();
}

std::vector<std::string> XdgAppBundleLocator::ApplicationPaths(const std::string& bundleId) const {
    std::vector<std::string> paths;
    for (const std::string& entry : ProcessHelper::GetAppPathsByBundleId(bundleId)) {
        std::string text;
        struct stat st;
        // The type is checked before the file is opened, since opening a named pipe for reading
        // could block, and the size before it is read into memory.
        if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<size_t>(st.st_size) > kMaxDesktopEntryBytes ||
            ZTL::FileUtils::ReadTextFile(entry, text) != 0) {
            continue;
        }
        const std::string path = ZTL::FileUtils::StripTrailingPathSeparator(DesktopEntryPath(text));
        if (!path.empty() && path[0] == '/') {
            paths.push_back(path);
        }
    }
    return paths;
}

void XdgAppBundleLocator::ReadBundleInfo(const std::string& appPath, std::string& name,
                                         std::string& shortVersion) const {
    name = ZTL::ReadBundleInfoString(appPath, kBundleNameKey);
    shortVersion = ZTL::ReadBundleInfoString(appPath, kShortVersionKey);
}

}  // namespace ZT
