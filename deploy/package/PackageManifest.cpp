/*
 * Turns manifest XML into the product, policy and payload values that the getters return. Text and
 * file input both pass through parseText, which limits size and nesting before TinyXML builds its
 * tree, and ProcessXMLDocument then clears the old values and fills in the new ones. Input refused
 * before that step leaves the earlier values in place, while a failure during it can leave them
 * partly filled, so the values count only after a true result. Copying goes through Assign, which
 * takes the values but not the XML tree.
 */
#include "deploy/package/PackageManifest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "deploy/package/ManifestXML.h"
#include "deploy/package/XmlUtils.h"
#include "foundation/Logger.h"
#include "foundation/XmlDepth.h"

namespace ZT {

namespace {

typedef ManifestXML X;

void logError(const std::string& text) {
    logTo(Logger::getSharedInstance()->getLoggingComponent("deploy"), kLogError, text);
}

// A whole decimal number in 32 bits (leading blanks and a sign allowed); otherwise 0.
int32_t legacyId(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    // strtoll sets errno on overflow but does not reset it on success, so an old error would
    // otherwise turn a valid number into 0.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The end checks refuse text without digits and text with anything after the number, such as
    // "12a". "2147483648" fits a long long but is one above INT32_MAX, so it gives 0 as well.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN ||
        value > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

PackageManifest::PackageManifest() = default;

// m_document is not copied, so a copy answers from its values and does not share the tree.
PackageManifest::PackageManifest(const PackageManifest& other) {
    Assign(other);
}

PackageManifest& PackageManifest::operator=(const PackageManifest& other) {
    if (this != &other) {
        Assign(other);
    }
    return *this;
}

PackageManifest::~PackageManifest() = default;

int PackageManifest::NestingDepth(const std::string& text) {
    return ZTL::XmlNestingDepth(text);
}

bool PackageManifest::parseText(const std::string& text, const char* errorPrefix) {
    // A fresh document for each attempt, so nodes or errors of an earlier parse cannot show up in
    // this one.
    m_document.reset(new TiXmlDocument);
    m_document->ClearError();
    if (text.size() > kMaxManifestBytes) {
        logError(std::string(errorPrefix) + "manifest larger than " +
                 std::to_string(kMaxManifestBytes) + " bytes");
        return false;
    }
    // Has to come before parsing: TinyXML descends into nested elements by recursion, so very deep
    // input could exhaust the stack.
    if (NestingDepth(text) > kMaxNestingDepth) {
        logError(std::string(errorPrefix) + "elements nested deeper than " +
                 std::to_string(kMaxNestingDepth));
        return false;
    }
    ZTL::ParseXmlText(*m_document, text, TIXML_DEFAULT_ENCODING);
    if (m_document->Error()) {
        logError(std::string(errorPrefix) + m_document->ErrorDesc());
        return false;
    }
    return ProcessXMLDocument();
}

bool PackageManifest::ParseManifestXML(const std::string& text) {
    // Stored before parsing, so the text is kept even when it is refused.
    m_manifestText = text;
    return parseText(text, "XML parsing failed: ");
}

bool PackageManifest::ParseManifestFile(const std::string& path) {
    m_manifestFilePath = path;
    const char* prefix = "Manifest file parsing failed: ";
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        // Asks for one byte more than the limit. A file of exactly the limit passes, while a
        // larger one arrives as limit + 1 bytes and is refused by the size check in parseText,
        // without being read in full.
        text.resize(kMaxManifestBytes + 1);
        in.read(&text[0], static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    // A file shorter than the buffer sets both the fail and the end-of-file state, which is the
    // normal case. Failure without end-of-file means that the file could not be opened or read.
    if (!in && !in.eof()) {
        m_document.reset(new TiXmlDocument);
        logError(std::string(prefix) + "cannot read " + path);
        return false;
    }
    return parseText(text, prefix);
}

// Leaves m_manifestFilePath and m_manifestText alone: the parse functions set them before
// ProcessXMLDocument calls this, so clearing them here would lose the input just recorded.
void PackageManifest::Clear() {
    m_payloadEntries.clear();
    m_manifestVersion.clear();
    m_productId.clear();
    m_productShortName.clear();
    m_productVersion.clear();
    m_legacyProductId = 0;
    m_show = m_register = m_uninstall = m_uninstallOnUpgrade = false;
    m_upgrade.clear();
    m_showTimeWarning = false;
    m_legacyUninstallToolArgs.clear();
    m_manifestKey.clear();
    m_productData.clear();
}

// The copy constructor and the assignment both rely on this list, so a new field has to be added
// here, and in Clear if it comes from the XML. Otherwise copies lose it, or a second parse keeps
// the old value.
void PackageManifest::Assign(const PackageManifest& other) {
    m_payloadEntries = other.m_payloadEntries;
    m_manifestVersion = other.m_manifestVersion;
    m_productId = other.m_productId;
    m_productShortName = other.m_productShortName;
    m_productVersion = other.m_productVersion;
    m_legacyProductId = other.m_legacyProductId;
    m_show = other.m_show;
    m_register = other.m_register;
    m_uninstall = other.m_uninstall;
    m_uninstallOnUpgrade = other.m_uninstallOnUpgrade;
    m_upgrade = other.m_upgrade;
    m_showTimeWarning = other.m_showTimeWarning;
    m_legacyUninstallToolArgs = other.m_legacyUninstallToolArgs;
    m_manifestKey = other.m_manifestKey;
    m_productData = other.m_productData;
    m_manifestFilePath = other.m_manifestFilePath;
    m_manifestText = other.m_manifestText;
}

bool PackageManifest::ProcessXMLDocument() {
    // Comes before the first check, so from here on a refused document also discards the values of
    // the previous one.
    Clear();
    const TiXmlElement* root = m_document ? m_document->RootElement() : nullptr;
    if (root == nullptr) {
        return false;
    }
    if (root->ValueStr() != X::k_ztmanifest) {
        logError("xml document - ztmanifest does not have expected document root.");
        return false;
    }
    if (!XmlUtils::GetAttributeValue(root, X::k_version, m_manifestVersion)) {
        logError("xml document - ztmanifest is missing manifest version.");
        return false;
    }
    if (!XmlUtils::GetAttributeValue(root, X::k_product, m_productId)) {
        logError("xml document - ztmanifest is missing product identifier.");
        return false;
    }
    if (!XmlUtils::GetAttributeValue(root, X::k_productversion, m_productVersion)) {
        logError("xml document - ztmanifest is missing product version.");
        return false;
    }
    // Joins identifier and version, both required above: "org.sample.fx" and "2.1" give
    // "org.sample.fx_v2.1".
    m_manifestKey = m_productId + "_v" + m_productVersion;
    if (!XmlUtils::GetAttributeValue(root, X::k_productshortname, m_productShortName)) {
        const size_t dot = m_productId.find_last_of('.');
        m_productShortName = dot == std::string::npos ? m_productId : m_productId.substr(dot);
    }
    std::string legacy;
    if (XmlUtils::GetAttributeValue(root, X::k_legacyproductid, legacy)) {
        // Clear has set the number to 0, so 0 stands for a missing attribute as well as for one
        // that is not a usable number.
        m_legacyProductId = legacyId(legacy);
    }

    // The policy is optional; without it the flags stay false and the upgrade text empty, as Clear
    // left them. Results of the attribute lookups are ignored, so no policy attribute can fail the
    // manifest.
    if (const TiXmlElement* policy = root->FirstChildElement(X::k_installer_policy)) {
        XmlUtils::GetBoolAttributeValue(policy, X::k_show, m_show);
        XmlUtils::GetBoolAttributeValue(policy, X::k_register, m_register);
        XmlUtils::GetBoolAttributeValue(policy, X::k_uninstall, m_uninstall);
        XmlUtils::GetBoolAttributeValue(policy, X::k_uninstallOnUpgrade, m_uninstallOnUpgrade);
        XmlUtils::GetAttributeValue(policy, X::k_upgrade, m_upgrade);
        XmlUtils::GetBoolAttributeValue(policy, X::k_showTimeWarning, m_showTimeWarning);
        std::vector<const TiXmlElement*> args;
        XmlUtils::GetGrandchildElementVector(policy, X::k_macLegacyUninstallToolArgs, X::k_arg,
                                             args);
        for (const TiXmlElement* arg : args) {
            std::string text;
            // An arg without text is dropped, so the list can be shorter than the number of arg
            // elements.
            if (XmlUtils::GetElementText(arg, text) && !text.empty()) {
                m_legacyUninstallToolArgs.push_back(text);
            }
        }
    }

    std::vector<const TiXmlElement*> values;
    XmlUtils::GetGrandchildElementVector(root, X::k_product_data, X::k_value, values);
    for (const TiXmlElement* value : values) {
        std::string key;
        if (XmlUtils::GetAttributeValue(value, X::k_key, key)) {
            // The index operator creates the entry before the text is read, so a key without text
            // still exists for HasProductData. Repeated keys share one entry.
            XmlUtils::GetElementText(value, m_productData[key]);
        }
    }

    std::vector<const TiXmlElement*> payloads;
    XmlUtils::GetGrandchildElementVector(root, X::k_contents, X::k_payload, payloads);
    for (const TiXmlElement* element : payloads) {
        PayloadEntry entry;
        // One bad payload refuses the manifest instead of being skipped, so a true result means
        // that each listed payload was read.
        if (!entry.ParseXMLElement(element)) {
            logError("xml document - failed to parse payload entry");
            return false;
        }
        m_payloadEntries.push_back(entry);
    }
    return true;
}

bool PackageManifest::HasPayloadOfType(PayloadEntry::EPayloadType type) const {
    for (const auto& entry : m_payloadEntries) {
        if (entry.GetType() == type) {
            return true;
        }
    }
    return false;
}

bool PackageManifest::HasProductData(const std::string& key) const {
    return m_productData.count(key) != 0;
}

std::string PackageManifest::GetProductDataValue(const std::string& key) const {
    // A missing key and a key with empty text both give an empty string; HasProductData tells them
    // apart.
    const auto found = m_productData.find(key);
    return found == m_productData.end() ? std::string() : found->second;
}

bool PackageManifest::FindManifestFile(const std::string& folder, std::string& path,
                                       const std::string& suffix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = folder + "/" + entry->d_name;
        struct stat st {};
        // The name is tested first to spare a stat call for other entries. A folder with a
        // matching name is passed over, and a link to a regular file is accepted.
        if (IsManifestFileName(candidate, suffix) && ::stat(candidate.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            // Takes the first match in readdir order, which is not sorted, so with several
            // manifests in the folder the choice is not fixed. Without a match path keeps its old
            // value.
            path = candidate;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool PackageManifest::IsManifestFileName(const std::string& name, const std::string& suffix) {
    // The length test must stay first: sizes are unsigned, so for a name of 3 characters and a
    // suffix of 12 the subtraction would wrap and compare would throw. An empty suffix matches any
    // name.
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace ZT
