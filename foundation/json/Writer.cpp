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

// Runs of characters that need no escape are copied whole.
void StreamWriter::quoted(const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    m_out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
            continue;
        }
        if (m_controlBytes == ControlBytes::kRaw && c != '"' && c != '\\' && c != '\b' &&
            c != '\f' && c != '\n' && c != '\r' && c != '\t') {
            continue;
        }
        m_out.append(value, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                // Escaped for our own readers, which refuse raw control bytes.
                m_out += "\\u00";
                m_out += kHex[(c >> 4) & 0xf];
                m_out += kHex[c & 0xf];
        }
    }
    m_out.append(value, plain, std::string::npos);
    m_out += '"';
}

}  // namespace json
