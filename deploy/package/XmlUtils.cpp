/*
 * Reads attributes, text and nested elements out of a TinyXML tree for the manifest code. A null
 * element counts as an absent one, so the result of one lookup can be passed to the next without a
 * check in between. Readers that fill a string or a list empty it first, so a false result leaves
 * no stale value behind.
 */
#include "deploy/package/XmlUtils.h"

#include <tinyxml.h>

namespace ZT {

bool XmlUtils::GetAttributeValue(const TiXmlElement* element, const char* name, std::string& out) {
    out.clear();
    const char* value = element != nullptr ? element->Attribute(name) : nullptr;
    if (value == nullptr) {
        return false;
    }
    out = value;
    return true;
}

bool XmlUtils::GetBoolAttributeValue(const TiXmlElement* element, const char* name, bool& flag) {
    std::string text;
    if (!GetAttributeValue(element, name, text)) {
        return false;
    }
    // Reached only when the attribute exists, so a default the caller put in the flag survives a
    // missing attribute.
    flag = IsTrueText(text);
    return true;
}

bool XmlUtils::GetElementText(const TiXmlElement* element, std::string& out) {
    out.clear();
    if (element == nullptr) {
        return false;
    }
    for (const TiXmlNode* child = element->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        // Comments and child elements before the text are passed over: <a><!-- c --><b/>text</a>
        // gives "text".
        if (const TiXmlText* text = child->ToText()) {
            out = text->Value();
            return true;
        }
    }
    return false;
}

bool XmlUtils::GetChildElementText(const TiXmlElement* element, const char* childName,
                                   std::string& out) {
    out.clear();
    return element != nullptr && GetElementText(element->FirstChildElement(childName), out);
}

bool XmlUtils::GetGrandchildElementVector(const TiXmlElement* element, const char* childName,
                                          const char* grandchildName,
                                          std::vector<const TiXmlElement*>& out) {
    out.clear();
    const TiXmlElement* child =
        element != nullptr ? element->FirstChildElement(childName) : nullptr;
    if (child == nullptr) {
        return false;
    }
    for (const TiXmlElement* item = child->FirstChildElement(grandchildName); item != nullptr;
         item = item->NextSiblingElement(grandchildName)) {
        // The pointers belong to the parsed document and are valid only while it lives.
        out.push_back(item);
    }
    return !out.empty();
}

}  // namespace ZT
