/*
 * Implements a JSON value as a type tag plus a union, where strings, arrays and objects are heap
 * blocks that the value owns. Parsing runs RapidJSON's event reader into a builder, which places
 * each value straight into the output tree and keeps a stack of the open containers. Writing walks
 * that tree recursively into one string, compact or indented by level. The parse functions return
 * their error as text, empty on success; the stream extraction operator instead records it per
 * thread and sets the stream's failbit.
 */
#include "foundation/json/picojson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>

#include <rapidjson/error/en.h>
#include <rapidjson/istreamwrapper.h>
#include <rapidjson/reader.h>

#include "foundation/json/JsonParse.h"
#include "foundation/json/StringStreamBuf.h"

namespace picojson {

namespace detail {
void typeMismatch() {
    throw std::runtime_error("type mismatch! call is<type>() before get<type>()");
}
}  // namespace detail

namespace {

// Integers of smaller magnitude are written without a fraction; 2^53 bounds the exact ones.
constexpr double kExactIntegerLimit = 9007199254740992.0;
// With 17 significant digits a double reads back unchanged, at the price of longer text: 0.1 is
// written as 0.10000000000000001.
constexpr int kNumberPrecision = 17;
constexpr int kIndentWidth = 2;

// One shared null for misses through the const getters, which can then return a reference without
// creating anything in the container.
const value& nullValue() {
    static const value s_null;
    return s_null;
}

// Per thread, so extractions running on different threads do not overwrite each other's error.
thread_local std::string t_lastError;

void appendString(std::string& out, const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // Runs of bytes that stand as they are go out in one append each.
    const char* run = s.data();
    const char* const end = run + s.size();
    for (const char* at = run; at != end; ++at) {
        const char c = *at;
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '/':
                escape = "\\/";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                // The cast matters where char is signed: without it, bytes from 0x80 up would
                // compare as negative and be escaped as control bytes.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                    continue;
                }
        }
        // Flushes the plain bytes before this one and restarts the run after it. For a"b this
        // appends a, then the escaped quote, and the b goes out with the append after the loop.
        out.append(run, at);
        run = at + 1;
        if (escape != nullptr) {
            out += escape;
        } else {
            out += "\\u00";
            out += kHex[(c >> 4) & 0xf];
            out += kHex[c & 0xf];
        }
    }
    out.append(run, end);
    out += '"';
}

std::string numberText(double n) {
    char buffer[64];
    double whole = 0;
    std::to_chars_result result;
    // A double of 2^53 or more takes the other branch, where large values turn to exponent form:
    // 1e17 is written as 1e+17. The limit also keeps the cast to int64_t in range.
    if (std::fabs(n) < kExactIntegerLimit && std::modf(n, &whole) == 0.0) {
        // Exact as a 64-bit integer, whose digits cost a fraction of a double's; only the sign
        // of a negative zero would be lost.
        if (n == 0) {
            return std::signbit(n) ? "-0" : "0";
        }
        result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int64_t>(n));
    } else {
        result = std::to_chars(buffer, buffer + sizeof(buffer), n, std::chars_format::general,
                               kNumberPrecision);
    }
    return std::string(buffer, result.ptr);
}

void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<size_t>(indent * kIndentWidth), ' ');
}

}  // namespace

// Makes the empty value of a type: false, zero, or a newly allocated empty string, array or
// object. An unknown type becomes null, so the tag always matches what the union holds. The second
// argument is not read.
value::value(int type, bool) : _type(type) {
    switch (type) {
        case boolean_type:
            _u._boolean = false;
            break;
        case number_type:
            _u._number = 0.0;
            break;
        case string_type:
            _u._string = new std::string();
            break;
        case array_type:
            _u._array = new array();
            break;
        case object_type:
            _u._object = new object();
            break;
        default:
            _type = null_type;
            _u._boolean = false;
            break;
    }
}

value::value(double n) : _type(number_type) {
    // JSON has no text for nan or infinity, so they are refused here rather than when the value is
    // written.
    if (!std::isfinite(n)) {
        throw std::overflow_error("JSON numbers must be finite");
    }
    _u._number = n;
}

value::value(const std::string& s) : _type(string_type) {
    _u._string = new std::string(s);
}
value::value(std::string&& s) : _type(string_type) {
    _u._string = new std::string(std::move(s));
}
value::value(const array& a) : _type(array_type) {
    _u._array = new array(a);
}
value::value(array&& a) : _type(array_type) {
    _u._array = new array(std::move(a));
}
value::value(const object& o) : _type(object_type) {
    _u._object = new object(o);
}
value::value(object&& o) : _type(object_type) {
    _u._object = new object(std::move(o));
}
// Reads up to the first NUL, so the pointer must not be null. The overload with a length keeps
// embedded NUL bytes.
value::value(const char* s) : _type(string_type) {
    _u._string = new std::string(s);
}
value::value(const char* s, size_t len) : _type(string_type) {
    _u._string = new std::string(s, len);
}

value::~value() {
    clear();
}

// Deleting a container destroys its elements, which clear themselves in turn. The reset to null
// afterwards keeps a second call from deleting the same block again.
void value::clear() {
    switch (_type) {
        case string_type:
            delete _u._string;
            break;
        case array_type:
            delete _u._array;
            break;
        case object_type:
            delete _u._object;
            break;
        default:
            break;
    }
    _type = null_type;
    _u._boolean = false;
}

// A deep copy: each value owns its block alone, so copying the pointer would make two destructors
// delete it.
value::value(const value& x) : _type(x._type) {
    switch (_type) {
        case string_type:
            _u._string = new std::string(*x._u._string);
            break;
        case array_type:
            _u._array = new array(*x._u._array);
            break;
        case object_type:
            _u._object = new object(*x._u._object);
            break;
        default:
            _u = x._u;
            break;
    }
}

// Starts as null and swaps, so the source is left null and nothing is allocated.
value::value(value&& x) noexcept : _type(null_type) {
    _u._boolean = false;
    swap(x);
}

value& value::operator=(const value& x) {
    if (this != &x) {
        // The copy is complete before anything changes: if an allocation throws, this value keeps
        // its content. It also allows x to be an element of this value, since the old content is
        // freed only when the copy goes out of scope.
        value copy(x);
        swap(copy);
    }
    return *this;
}

value& value::operator=(value&& x) noexcept {
    // Swap, then let the temporary free our old content: `x` may live inside this value.
    value taken(std::move(x));
    swap(taken);
    return *this;
}

void value::swap(value& x) noexcept {
    std::swap(_type, x._type);
    std::swap(_u, x._u);
}

bool value::contains(size_t idx) const {
    // The type test comes first because the union's pointer is valid only for that type; a value
    // of another type simply contains nothing.
    return is<array>() && idx < _u._array->size();
}

bool value::contains(const std::string& key) const {
    return is<object>() && _u._object->find(key) != _u._object->end();
}

const value& value::get(size_t idx) const {
    const array& a = get<array>();
    return idx < a.size() ? a[idx] : nullValue();
}

const value& value::get(const std::string& key) const {
    const object& o = get<object>();
    const auto it = o.find(key);
    return it != o.end() ? it->second : nullValue();
}

// A missing element or member reads as a null that belongs to no value (and is reset at each
// miss, so a write to it goes nowhere).
static value& missingValue() {
    thread_local value t_null;
    // Drops whatever was written through an earlier miss. Misses on one thread share this object,
    // so a reference kept from one miss shows null again after the next.
    t_null = value();
    return t_null;
}

value& value::get(size_t idx) {
    array& a = get<array>();
    return idx < a.size() ? a[idx] : missingValue();
}

// Unlike a map's operator[], a look-up of an absent name adds no member.
value& value::get(const std::string& key) {
    object& o = get<object>();
    const auto it = o.find(key);
    return it != o.end() ? it->second : missingValue();
}

// Zero and the empty string count as false, but arrays and objects are true even when empty, and
// so is the string "false".
bool value::evaluate_as_boolean() const {
    switch (_type) {
        case null_type:
            return false;
        case boolean_type:
            return _u._boolean;
        case number_type:
            return _u._number != 0;
        case string_type:
            return !_u._string->empty();
        default:
            return true;
    }
}

// Strings come back raw, without quotes or escapes, and containers only as a word, so this is JSON
// text just for null, booleans and numbers. serializeTo relies on it for those three.
std::string value::to_str() const {
    switch (_type) {
        case null_type:
            return "null";
        case boolean_type:
            return _u._boolean ? "true" : "false";
        case number_type:
            return numberText(_u._number);
        case string_type:
            return *_u._string;
        case array_type:
            return "array";
        case object_type:
            return "object";
        default:
            return std::string();
    }
}

void append_string(std::string& out, const std::string& text) {
    appendString(out, text);
}

// Writes the compact text of an object without first wrapping it in a value, which would copy or
// move the members.
void append_object(std::string& out, const object& members) {
    out += '{';
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it != members.begin()) {
            out += ',';
        }
        appendString(out, it->first);
        out += ':';
        it->second.serializeTo(out, -1);
    }
    out += '}';
}

std::string value::serialize(bool prettify) const {
    std::string out;
    serializeTo(out, prettify ? 0 : -1);
    return out;
}

// An indent of -1 means compact and is handed down unchanged; otherwise it is the level of this
// value, 0 for the outermost. For {"a":[1]} at level 0, the member is indented by 2 spaces, the 1
// by 4, the closing bracket by 2 and the closing brace by none.
void value::serializeTo(std::string& out, int indent) const {
    switch (_type) {
        case string_type:
            appendString(out, *_u._string);
            break;
        case array_type: {
            out += '[';
            const int inner = indent == -1 ? -1 : indent + 1;
            for (auto it = _u._array->begin(); it != _u._array->end(); ++it) {
                if (it != _u._array->begin()) {
                    out += ',';
                }
                if (inner != -1) {
                    newline(out, inner);
                }
                it->serializeTo(out, inner);
            }
            // An empty array gets no line break and stays as [].
            if (inner != -1 && !_u._array->empty()) {
                newline(out, indent);
            }
            out += ']';
            break;
        }
        case object_type: {
            out += '{';
            const int inner = indent == -1 ? -1 : indent + 1;
            for (auto it = _u._object->begin(); it != _u._object->end(); ++it) {
                if (it != _u._object->begin()) {
                    out += ',';
                }
                if (inner != -1) {
                    newline(out, inner);
                }
                appendString(out, it->first);
                out += ':';
                if (inner != -1) {
                    out += ' ';
                }
                it->second.serializeTo(out, inner);
            }
            if (inner != -1 && !_u._object->empty()) {
                newline(out, indent);
            }
            out += '}';
            break;
        }
        default:
            out += to_str();
            break;
    }
    // Only the outermost value of indented text ends with a newline: nested ones have level 1 or
    // more, compact ones -1.
    if (indent == 0) {
        out += '\n';
    }
}

// Values of different types are unequal. Numbers compare as doubles, so 0 and -0 are equal
// although their texts differ.
bool operator==(const value& x, const value& y) {
    if (x.is<null>()) {
        return y.is<null>();
    }
    if (x.is<bool>()) {
        return y.is<bool>() && x.get<bool>() == y.get<bool>();
    }
    if (x.is<double>()) {
        return y.is<double>() && x.get<double>() == y.get<double>();
    }
    if (x.is<std::string>()) {
        return y.is<std::string>() && x.get<std::string>() == y.get<std::string>();
    }
    if (x.is<array>()) {
        return y.is<array>() && x.get<array>() == y.get<array>();
    }
    return y.is<object>() && x.get<object>() == y.get<object>();
}

namespace {

// Builds the value as the parser reads it, so that on an error the output keeps what was read.
class ValueBuilder {
  public:
    explicit ValueBuilder(value& root) : m_root(root) {}

    bool Null() { return put(value()); }
    bool Bool(bool b) { return put(value(b)); }
    bool Int(int) { return false; }  // numbers arrive as text (kParseNumbersAsStringsFlag)
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        double n = 0;
        // The check runs before a slot is made, so a refused number leaves no stray null element
        // in an array. Returning false makes the reader stop.
        if (!ZT::numberFromJsonText(str, length, n)) {
            m_error = "number out of range";
            return false;
        }
        return put(value(n));
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return put(value(str, length));
    }
    bool StartObject() { return open(object_type); }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        // Held only until the value that follows takes its slot; a nested object may then
        // overwrite it.
        m_key.assign(str, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        m_stack.pop_back();
        return true;
    }
    bool StartArray() { return open(array_type); }
    bool EndArray(rapidjson::SizeType) {
        m_stack.pop_back();
        return true;
    }

    const std::string& error() const { return m_error; }

  private:
    // Finds where the next value goes: the root, a new element at the end of the open array, or
    // the member named by the last key.
    value& slot() {
        if (m_stack.empty()) {
            return m_root;
        }
        value& container = *m_stack.back().container;
        if (container.is<array>()) {
            array& a = container.get<array>();
            a.emplace_back();
            return a.back();
        }
        // A repeated name keeps the last value. The place after the last name is tried first:
        // texts mostly give names in order (this writer's sorted, or numbered ones in runs).
        Open& opened = m_stack.back();
        // try_emplace returns the member whether it is new or already there, and next moves to the
        // one behind it. For the names a, b, a the third call finds the first a, next becomes b,
        // and stepping back from b yields a to be overwritten.
        opened.next = std::next(container.get<object>().try_emplace(opened.next, m_key));
        return std::prev(opened.next)->second;
    }

    bool put(value&& v) {
        slot() = std::move(v);
        return true;
    }

    bool open(int type) {
        // Checked before the push, so at most kMaxJsonNestingDepth containers are open at once.
        // That also bounds the recursion when the tree is later written or destroyed.
        if (m_stack.size() >= ZT::kMaxJsonNestingDepth) {
            m_error = "nesting too deep";
            return false;
        }
        value& target = slot();
        target = value(type, false);
        // The iterator must be taken after the assignment, from the new object. Arrays never use
        // theirs.
        m_stack.push_back(
            {&target, type == object_type ? target.get<object>().end() : object::iterator()});
        return true;
    }

    struct Open {
        // Points into the parent container. It stays valid because the parent gains no element
        // until this one is closed and popped.
        value* container;
        object::iterator next;  // after the member added last, where an object's next one goes
    };

    value& m_root;
    std::vector<Open> m_stack;
    std::string m_key;
    std::string m_error;
};

template <typename Stream>
std::string parseStream(value& out, Stream& stream, const std::string* text) {
    // Frees the old content before reading starts, so the input text must not be a string held
    // inside out.
    out = value();
    ValueBuilder builder(out);
    rapidjson::Reader reader;
    // Parsing stops after the first complete value, so text behind it is not an error.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag>(
            stream, builder);
    if (!result.IsError()) {
        return std::string();
    }
    std::string message = "syntax error at ";
    if (text != nullptr) {
        const size_t offset = std::min(result.Offset(), text->size());
        const size_t line =
            1 + static_cast<size_t>(std::count(text->begin(), text->begin() + offset, '\n'));
        const size_t end = text->find('\n', offset);
        message +=
            "line " + std::to_string(line) + " near: " +
            text->substr(offset, end == std::string::npos ? std::string::npos : end - offset);
    } else {
        message += "offset " + std::to_string(result.Offset());
    }
    message += " (";
    // When the builder stopped the parse, RapidJSON knows only that its handler refused, so the
    // builder's own reason goes first.
    message += builder.error().empty() ? rapidjson::GetParseError_En(result.Code())
                                       : builder.error().c_str();
    message += ")";
    return message;
}

}  // namespace

std::string detail_parse(value& out, const std::string& text, size_t& consumed) {
    // Read in place: a stream wrapper costs a call through the stream per character. A NUL byte
    // ends the text for both, as RapidJSON takes it for the end.
    rapidjson::StringStream stream(text.c_str());
    std::string error = parseStream(out, stream, &text);
    // The offset at which reading stopped, also after an error. For the text "1 2" it is 1, and a
    // caller can go on from there.
    consumed = stream.Tell();
    return error;
}

std::string parse(value& out, const std::string& text) {
    size_t consumed = 0;
    return detail_parse(out, text, consumed);
}

std::string parse(value& out, std::istream& in) {
    rapidjson::IStreamWrapper stream(in);
    // Without the text at hand, an error can give only an offset, not a line.
    return parseStream(out, stream, nullptr);
}

const std::string& get_last_error() {
    return t_lastError;
}
void set_last_error(const std::string& error) {
    t_lastError = error;
}

}  // namespace picojson

std::ostream& operator<<(std::ostream& os, const picojson::value& x) {
    return os << x.serialize();
}

std::istream& operator>>(std::istream& is, picojson::value& x) {
    // Cleared first, so that after a successful extraction no earlier error remains.
    picojson::set_last_error(std::string());
    const std::string error = picojson::parse(x, is);
    if (!error.empty()) {
        // Stored before setstate, which throws if the stream has exceptions enabled for failbit.
        picojson::set_last_error(error);
        is.setstate(std::ios::failbit);
    }
    return is;
}
