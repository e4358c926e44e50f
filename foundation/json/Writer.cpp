#include "foundation/json/Writer.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace json {
namespace {

// Digits of the general notation; 20 keeps every double exact on the way back.
constexpr int kNumberPrecision = 20;

class TextBuilder : public ConstVisitor {
  public:
    std::string text;

    void Visit(const Array& array) override {
        if (array.Empty()) {
            text += "[]";
            return;
        }
        text += "[\n";
        ++m_depth;
        for (auto it = array.Begin(); it != array.End();) {
            indent();
            it->Accept(*this);
            if (++it != array.End()) {
                text += ',';
            }
            text += '\n';
        }
        --m_depth;
        indent();
        text += ']';
    }

    void Visit(const Object& object) override {
        if (object.Empty()) {
            text += "{}";
            return;
        }
        text += "{\n";
        ++m_depth;
        for (auto it = object.Begin(); it != object.End();) {
            indent();
            writeString(it->name);
            text += " : ";
            it->element.Accept(*this);
            if (++it != object.End()) {
                text += ',';
            }
            text += '\n';
        }
        --m_depth;
        indent();
        text += '}';
    }

    void Visit(const Number& number) override {
        const double value = number.Value();
        if (!std::isfinite(value)) {
            // nan and inf are not JSON: the reader would refuse the text.
            throw Exception("Cannot write a number that is not finite");
        }
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                          std::chars_format::general, kNumberPrecision);
        text.append(buffer, result.ptr);
    }

    void Visit(const String& string) override { writeString(string.Value()); }
    void Visit(const Boolean& boolean) override { text += boolean.Value() ? "true" : "false"; }
    void Visit(const Null&) override { text += "null"; }

  private:
    void indent() { text.append(m_depth, '\t'); }

    void writeString(const std::string& value) {
        static const char kHex[] = "0123456789abcdef";
        text += '"';
        for (const char c : value) {
            switch (c) {
                case '"':
                    text += "\\\"";
                    break;
                case '\\':
                    text += "\\\\";
                    break;
                case '\b':
                    text += "\\b";
                    break;
                case '\f':
                    text += "\\f";
                    break;
                case '\n':
                    text += "\\n";
                    break;
                case '\r':
                    text += "\\r";
                    break;
                case '\t':
                    text += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        // Raw control characters are not JSON either.
                        text += "\\u00";
                        text += kHex[(c >> 4) & 0xf];
                        text += kHex[c & 0xf];
                    } else {
                        text += c;
                    }
            }
        }
        text += '"';
    }

    size_t m_depth = 0;
};

template <typename ElementT>
void writeElement(const ElementT& element, std::ostream& out) {
    TextBuilder builder;
    builder.Visit(element);
    out << builder.text;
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

std::string Writer::ToString(const UnknownElement& element) {
    TextBuilder builder;
    element.Accept(builder);
    return std::move(builder.text);
}

}  // namespace json
