/*
 * Turns an XML document of interface texts into per-language maps and answers lookups from them.
 * ReadResource hands a file's text to ParseXMLText, which empties the shared table map, checks the
 * root and its version, then builds each language's map and adds it once its entries have been
 * read. GetValue, HasLang and GetStringsMap read that map, and ReplaceTokens rewrites its texts in
 * place, so tokens have to be replaced after parsing and before the texts are shown.
 */
#include "companions/installer/XMLStringsResource.h"

#include <tinyxml.h>

#include <iostream>

#include "foundation/XmlDepth.h"
#include "model/FileUtils.h"

namespace ZT {

const char* const XMLStringsResource::kElementName_ztstrings = "ztstrings";
const char* const XMLStringsResource::kElementName_strings = "strings";
const char* const XMLStringsResource::kElementName_string = "string";
const char* const XMLStringsResource::kAttrName_version = "version";
const char* const XMLStringsResource::kAttrName_lang = "lang";
const char* const XMLStringsResource::kAttrName_key = "key";
const char* const XMLStringsResource::kAttrName_os = "os";
const char* const XMLStringsResource::kLangCode_en = "en";
const char* const XMLStringsResource::kOSValue_current = "linux";

XMLStringsResource::~XMLStringsResource() = default;

bool XMLStringsResource::ReadResource(const std::string& path) {
    std::string text;
    ZTL::FileUtils::ReadTextFile(path, text);
    return ParseXMLText(text);
}

bool XMLStringsResource::ParseXMLText(const std::string& text) {
    // The old tables go before anything is checked, so a failed parse does not leave a former
    // document's texts behind.
    tables.clear();
    TiXmlDocument document;
    ZTL::ParseXmlText(document, text, TIXML_DEFAULT_ENCODING);
    if (document.Error()) {
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || root->ValueStr() != kElementName_ztstrings) {
        std::cerr << "ERROR: root element " << kElementName_ztstrings << " not found." << std::endl;
        return false;
    }
    const char* rootVersion = root->Attribute(kAttrName_version);
    if (rootVersion == nullptr) {
        std::cerr << "ERROR: ztstrings element has no " << kAttrName_version << " attribute."
                  << std::endl;
        return false;
    }
    version = rootVersion;

    for (const TiXmlElement* strings = root->FirstChildElement(kElementName_strings);
         strings != nullptr; strings = strings->NextSiblingElement(kElementName_strings)) {
        const char* lang = strings->Attribute(kAttrName_lang);
        if (lang == nullptr) {
            std::cerr << "ERROR: strings element has no " << kAttrName_lang << " attribute."
                      << std::endl;
            return false;
        }
        if (tables.count(lang) != 0) {
            std::cerr << "ERROR: duplicate " << kAttrName_lang
                      << " attribute value encountered: " << lang << std::endl;
            return false;
        }
        // The map is filled locally and moved into the tables after the loop, so an error inside a
        // language leaves no half-read table for it.
        StringsMap table;
        for (const TiXmlElement* string = strings->FirstChildElement(kElementName_string);
             string != nullptr; string = string->NextSiblingElement(kElementName_string)) {
            const char* key = string->Attribute(kAttrName_key);
            if (key == nullptr) {
                std::cerr << "ERROR: string element encountered with no key attribute."
                          << std::endl;
                return false;
            }
            // A text without an os attribute suits all systems. With one, only "linux" is kept: a
            // text for "mac" is skipped, yet its key attribute has already been checked.
            if (const char* os = string->Attribute(kAttrName_os)) {
                if (*os == '\0') {
                    std::cerr << "ERROR: empty os attribute value encountered." << std::endl;
                    return false;
                }
                if (std::string(os) != kOSValue_current) {
                    continue;
                }
            }
            const char* content = string->GetText();
            // A later entry with the same key replaces the earlier one, and an element without
            // text stores an empty string, so the key still counts as found.
            table[key] = content != nullptr ? content : "";
        }
        tables.emplace(lang, std::move(table));
    }
    return !tables.empty();
}

std::string XMLStringsResource::GetValue(const std::string& key, const std::string& lang) const {
    const auto table = tables.find(lang);
    if (table == tables.end()) {
        std::cerr << "WARNING: lang " << lang << " not found in this string resource collection."
                  << std::endl;
    } else {
        const auto found = table->second.find(key);
        if (found != table->second.end()) {
            return found->second;
        }
        std::cerr << "WARNING: did not find string resource with key " << key
                  << " for language-code \"" << lang << "\"" << std::endl;
    }
    // English is the end of the chain: the retry below asks for it, so the recursion is at most
    // one call deep.
    if (lang == kLangCode_en) {
        return std::string();
    }
    std::cerr << " - Checking for default (en) resource..." << std::endl;
    return GetValue(key, kLangCode_en);
}

bool XMLStringsResource::HasLang(const std::string& lang) const {
    return tables.count(lang) != 0;
}

const XMLStringsResource::StringsMap& XMLStringsResource::GetStringsMap(
    const std::string& lang) const {
    return tables.at(lang);
}

void XMLStringsResource::ReplaceTokens(const std::string& token, const std::string& value) {
    if (token.empty()) {
        return;
    }
    for (auto& table : tables) {
        for (auto& entry : table.second) {
            std::string& text = entry.second;
            // The search resumes behind the inserted value, which keeps a value containing the
            // token from looping. With token "X" and value "XX", "aXb" becomes "aXXb" and the next
            // search starts at 1 + 2 = 3.
            for (size_t at = text.find(token); at != std::string::npos;
                 at = text.find(token, at + value.size())) {
                text.replace(at, token.size(), value);
            }
        }
    }
}

}  // namespace ZT
