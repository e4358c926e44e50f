#pragma once

#include <string>
#include <vector>

class TiXmlElement;

namespace ZT {

// Readers of one element of a parsed manifest. Booleans are true only for "true" and "1".
class XmlUtils {
  public:
    // Empties the output; true and the text when the attribute exists.
    static bool GetAttributeValue(const TiXmlElement* element, const char* name, std::string& out);
    // Whether the attribute exists; when it does the flag says whether it is "true" or "1".
    static bool GetBoolAttributeValue(const TiXmlElement* element, const char* name, bool& flag);
    // Empties the output; the element's first text child, false when it has none.
    static bool GetElementText(const TiXmlElement* element, std::string& out);
    // The same for the first child element of that name.
    static bool GetChildElementText(const TiXmlElement* element, const char* childName,
                                    std::string& out);
    // Empties the list; the children named `grandchildName` of the first child named
    // `childName`, in document order; true when there is at least one.
    static bool GetGrandchildElementVector(const TiXmlElement* element, const char* childName,
                                           const char* grandchildName,
                                           std::vector<const TiXmlElement*>& out);
    static bool IsTrueText(const std::string& text) { return text == "true" || text == "1"; }
};

}  // namespace ZT
