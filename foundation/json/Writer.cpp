#include "foundation/json/Writer.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace json {
namespace {

// Digits of the general notation; 20 keeps every double exact on the way back.
constexpr int kNumberPrecision = 20;

// Drives a StreamWriter through an element tree.
class TextBuilder : public ConstVisitor {
  public:
    explicit TextBuilder(StreamWriter& writer) : m_writer(writer) {}

    void Visit(const Array& array) override {
        m_writer.BeginArray();
        for (const UnknownElement& element : array) {
            element.Accept(*this);
        }
        m_writer.EndArray();
    }

    void Visit(const Object& object) override {
        m_writer.BeginObject();
        for (const Object::Member& member : object) {
            m_writer.Name(member.name);
            member.element.Accept(*this);
        }
        m_writer.EndObject();
    }

    void Visit(const Number& number) override { m_writer.Number(number.Value()); }
    void Visit(const String& string) override { m_writer.String(string.Value()); }
    void Visit(const Boolean& boolean) override { m_writer.Boolean(boolean.Value()); }
    void Visit(const Null&) override { m_writer.Null(); }

  private:
    StreamWriter& m_writer;
};

template <typename ElementT>
void writeElement(const ElementT& element, std::ostream& out) {
    std::string text;
    StreamWriter writer(text);
    TextBuilder builder(writer);
    builder.Visit(element);
    out << text;
}

}  // namespace

void Writer::Write(const Object& object, std::ostream& out) {
    writeElement(object, out);
}
void Writer::Write(const Array& array, std::ostream& out) {
    writeElement(array, out);
}
void Writer::Write(const Number& number, std::ostream& out) {
    writeElement(number, out);
}
void Writer::Write(const String& string, std::ostream& out) {
    writeElement(string, out);
}
void Writer::Write(const Boolean& boolean, std::ostream& out) {
    writeElement(boolean, out);
}
void Writer::Write(const Null& null, std::ostream& out) {
    writeElement(null, out);
}

void Writer::Write(const UnknownElement& element, std::ostream& out) {
    out << ToString(element);
}

std::string Writer::ToString(const UnknownElement& element, ControlBytes controlBytes) {
    std::string text;
    StreamWriter(text, controlBytes).Element(element);
    return text;
}

void StreamWriter::BeginObject() {
    begin('{');
}

void StreamWriter::EndObject() {
    end('}');
}

void StreamWriter::BeginArray() {
    begin('[');
}

void StreamWriter::EndArray() {
    end(']');
}

void StreamWriter::Name(const std::string& name) {
    beginEntry();
    quoted(name);
    m_out += " : ";
    m_afterName = true;
}

void StreamWriter::String(const std::string& value) {
    beginValue();
    quoted(value);
}

void StreamWriter::Number(double value) {
    if (!std::isfinite(value)) {
        // nan and inf are not JSON: the reader would refuse the text.
        throw Exception("Cannot write a number that is not finite");
    }
    beginValue();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                      std::chars_format::general, kNumberPrecision);
    m_out.append(buffer, result.ptr);
}

void StreamWriter::Integer(int64_t value) {
    beginValue();
    // Up to 2^53 has at most 16 digits: Number's 20 significant digits write it whole, in
    // plain notation, as these digits.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    m_out.append(buffer, result.ptr);
}

void StreamWriter::Boolean(bool value) {
    beginValue();
    m_out += value ? "true" : "false";
}

void StreamWriter::Null() {
    beginValue();
    m_out += "null";
}

void StreamWriter::Element(const UnknownElement& element) {
    TextBuilder builder(*this);
    element.Accept(builder);
}

// A value is an entry of its own in an array, the rest of one after a member's name.
void StreamWriter::beginValue() {
    if (m_afterName) {
        m_afterName = false;
    } else if (!m_entries.empty()) {
        beginEntry();
    }
}

// One entry per line, each container's entries one tab further in.
void StreamWriter::beginEntry() {
    m_out += m_entries.back()++ == 0 ? "\n" : ",\n";
    m_out.append(m_entries.size(), '\t');
}

void StreamWriter::begin(char open) {
    beginValue();
    m_out += open;
    m_entries.push_back(0);
}

// An empty container stays on its line: "{}" and "[]".
void StreamWriter::end(char close) {
    const size_t entries = m_entries.back();
    m_entries.pop_back();
    if (entries != 0) {
        m_out += '\n';
        m_out.append(m_entries.size(), '\t');
    }
    m_out += close;
}

namespace {

// How many bytes each byte adds once escaped, for each way of writing control bytes (kEscaped
// first): one for a two-character escape, five for \u00XX.
struct EscapeWidths {
    unsigned char added[2][256] = {};
    EscapeWidths() {
        for (int c = 0; c < 0x20; ++c) {
            added[0][c] = 5;
        }
        for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
            added[0][c] = 1;
            added[1][c] = 1;
        }
    }
};
const EscapeWidths kEscapeWidths;

char shortEscape(unsigned char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return static_cast<char>(c);  // the quote and the backslash
    }
}

}  // namespace

// Sized first and then filled: a string with many escapes cost an append per escape.
void AppendQuoted(std::string& out, const std::string& value, ControlBytes controlBytes) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* added = kEscapeWidths.added[controlBytes == ControlBytes::kRaw ? 1 : 0];
    size_t extra = 0;
    for (const char c : value) {
        extra += added[static_cast<unsigned char>(c)];
    }
    const size_t at = out.size();
    out.resize(at + value.size() + extra + 2);
    char* next = &out[at];
    *next++ = '"';
    if (extra == 0) {
        value.copy(next, value.size());
        next += value.size();
    } else {
        for (const char c : value) {
            const unsigned char byte = static_cast<unsigned char>(c);
            switch (added[byte]) {
                case 0:
                    *next++ = c;
                    break;
                case 1:
                    *next++ = '\\';
                    *next++ = shortEscape(byte);
                    break;
                default:
                    // Escaped for our own readers, which refuse raw control bytes.
                    *next++ = '\\';
                    *next++ = 'u';
                    *next++ = '0';
                    *next++ = '0';
                    *next++ = kHex[byte >> 4];
                    *next++ = kHex[byte & 0xf];
                    break;
            }
        }
    }
    *next = '"';
}

void StreamWriter::quoted(const std::string& value) {
    AppendQuoted(m_out, value, m_controlBytes);
}

}  // namespace json
