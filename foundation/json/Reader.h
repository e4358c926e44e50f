#pragma once

// Reads JSON text into the Cajun model (through RapidJSON). Throws json::Exception when the
// text does not parse, when its root is not of the asked kind, or when an object names a
// member twice.

#include <iosfwd>
#include <string>

#include "foundation/json/Elements.h"

namespace json {

class Reader {
  public:
    static void Read(Object& object, std::istream& in);
    static void Read(Array& array, std::istream& in);
    static void Read(UnknownElement& element, std::istream& in);

    static void Read(Object& object, const std::string& text);
    static void Read(UnknownElement& element, const std::string& text);
};

}  // namespace json

namespace ZT {

// Adds the members of the text's root object to `object` (a name it holds already takes the new
// value); false, with `object` untouched, when the text is not one JSON object.
bool ParseJsonObject(const std::string& text, json::Object& object);

}  // namespace ZT
