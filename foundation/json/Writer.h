#pragma once

#include <iosfwd>
#include <string>

#include "foundation/json/Elements.h"

namespace json {

// Writes the Cajun text layout: one member or element per line, tab indentation, " : " between
// name and value, numbers with 20 significant digits. Signatures are made over these bytes, so
// the layout never changes. Text is built whole before it reaches the stream: an element that
// cannot be written (a number that is not finite) throws json::Exception and writes nothing.
class Writer {
  public:
    static void Write(const Object& object, std::ostream& out);
    static void Write(const Array& array, std::ostream& out);
    static void Write(const UnknownElement& element, std::ostream& out);
    static void Write(const Number& number, std::ostream& out);
    static void Write(const String& string, std::ostream& out);
    static void Write(const Boolean& boolean, std::ostream& out);
    static void Write(const Null& null, std::ostream& out);

    // The same text as a string.
    static std::string ToString(const UnknownElement& element);
};

}  // namespace json
