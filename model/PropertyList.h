#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace json {
class UnknownElement;
}

namespace ZTL {

// One value of an XML property list: a dictionary (entries in file order), an array, or a leaf
// whose text is kept as written (string, integer, real, date, data; "true" or "false").
struct PlistValue {
    enum class Type { none, dict, array, string, integer, real, boolean, date, data };

    Type type = Type::none;
    std::string text;
    std::vector<PlistValue> items;
    std::vector<std::pair<std::string, PlistValue>> entries;

    // The value of the first entry with the key, in a dictionary; null otherwise.
    const PlistValue* find(const std::string& key) const;
    // The text of the string entry with the key; empty when there is none.
    std::string stringValue(const std::string& key) const;
};

// Reads XML property lists (the "plist" root holding one value) in UTF-8. Text larger than the
// limit, not UTF-8, or nested deeper than the XML reader may safely recurse is refused before it
// is parsed.
class PropertyList {
  public:
    static constexpr size_t kMaxBytes = 4 << 20;
    static constexpr int kMaxNestingDepth = 64;

    // False (value untouched) when the text is no property list or is refused.
    static bool Parse(const std::string& text, PlistValue& root);
    // False when the path is not a readable regular file, or as Parse.
    static bool ReadFile(const std::string& path, PlistValue& root);
    // The value as JSON: a dictionary becomes an object (a repeated key keeps its first value),
    // an array an array, integers and reals numbers, true and false booleans, and strings,
    // dates (ISO text) and data (base64 as written) strings. False, with `out` unspecified,
    // when a number is not finite or does not read.
    static bool ToJson(const PlistValue& value, json::UnknownElement& out);
};

}  // namespace ZTL
