#pragma once

// How this layer turns text into a RapidJSON document. Included by .cpp files only.

#include <iosfwd>
#include <string>

#include <rapidjson/document.h>

namespace ZT {

// Deeper nesting is refused: the parser, the conversions and the writer all recurse, and
// outside text must not be able to exhaust the stack.
constexpr unsigned kMaxJsonNestingDepth = 512;

// The value of a JSON number's text, correctly rounded and independent of the process locale;
// false when it is out of the double range (a tiny value underflows to zero and is kept).
bool numberFromJsonText(const char* text, size_t length, double& value);

// Parses with RapidJSON's standard grammar (nothing but white space after the root value).
// On failure the document is left null and the error is returned.
rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, std::istream& in);
rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, const std::string& text);

}  // namespace ZT
