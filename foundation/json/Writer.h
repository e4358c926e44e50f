#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"

namespace json {

// How string bytes below 0x20 other than \b \f \n \r \t are written. The Cajun text writes them
// as they are, and signed documents are signed over that text (kRaw). Our own readers (RapidJSON)
// refuse raw control bytes, so text written for them escapes these bytes as \u00XX (kEscaped).
enum class ControlBytes { kEscaped, kRaw };

// Appends the text as a JSON string, quotes included: quotes, backslashes and \b \f \n \r \t
// escaped, other bytes below 0x20 as `controlBytes` says, every other byte as it is.
void AppendQuoted(std::string& out, const std::string& text,
                  ControlBytes controlBytes = ControlBytes::kEscaped);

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
    static std::string ToString(const UnknownElement& element,
                                ControlBytes controlBytes = ControlBytes::kEscaped);
};

// The same layout written piece by piece onto the end of a string, for output too large to
// build as an object first. Inside an object, Name comes before each value; containers must be
// ended in order. A number that is not finite throws json::Exception.
class StreamWriter {
  public:
    explicit StreamWriter(std::string& out, ControlBytes controlBytes = ControlBytes::kEscaped)
        : m_out(out), m_controlBytes(controlBytes) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Name(const std::string& name);

    void String(const std::string& value);
    void Number(double value);
    // An integer no larger than 2^53 either way, in the text Number writes for its value,
    // without going through a double's conversion.
    void Integer(int64_t value);
    void Boolean(bool value);
    void Null();
    void Element(const UnknownElement& element);

  private:
    void beginValue();
    void beginEntry();
    void begin(char open);
    void end(char close);
    void quoted(const std::string& value);

    std::string& m_out;
    ControlBytes m_controlBytes;
    // Entries written so far in each open container, innermost last.
    std::vector<size_t> m_entries;
    bool m_afterName = false;
};

}  // namespace json
