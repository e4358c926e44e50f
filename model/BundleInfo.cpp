#include "model/BundleInfo.h"

#include <cstring>

#include <tinyxml.h>

#include "model/Utils.h"

namespace ZTL {

namespace {

const char* const kBundleVersionKey = "CFBundleVersion";
const char* const kPlistLocations[] = {"/Contents/Info.plist", "/Info.plist"};

std::string versionFromPlist(const std::string& path) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str())) {
        return {};
    }
    const TiXmlElement* plist = doc.RootElement();
    const TiXmlElement* dict = plist ? plist->FirstChildElement("dict") : nullptr;
    if (!dict) {
        return {};
    }
    for (const TiXmlElement* e = dict->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), "key") != 0 || !e->GetText() ||
            std::strcmp(e->GetText(), kBundleVersionKey) != 0) {
            continue;
        }
        const TiXmlElement* value = e->NextSiblingElement();
        if (!value || std::strcmp(value->Value(), "string") != 0 || !value->GetText()) {
            return {};
        }
        const std::string text = value->GetText();
        return Utils::IsUtf8(text) ? text : std::string();
    }
    return {};
}

}  // namespace

std::string ReadBundleVersion(const std::string& bundlePath) {
    for (const char* location : kPlistLocations) {
        const std::string version = versionFromPlist(bundlePath + location);
        if (!version.empty()) {
            return version;
        }
    }
    return {};
}

}  // namespace ZTL
