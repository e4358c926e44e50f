#pragma once

// The picojson-compatible value model: a value is null, a boolean, a number (double), a string,
// an array or an object (a map sorted by name). serialize() writes the compact form that the
// service protocol's envelope is made of: names in byte order, "\/" for a slash, integers below
// 2^53 in magnitude without a fraction, other numbers with 17 significant digits. Text is
// parsed through RapidJSON.

#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace picojson {

enum { null_type, boolean_type, number_type, string_type, array_type, object_type };

// Appends the text as serialize() writes a string value, for writers of the same bytes that
// build no value.
void append_string(std::string& out, const std::string& text);

class value;
// Appends the compact text of an object, as serialize() writes it, without making a value of it.
void append_object(std::string& out, const std::map<std::string, value>& object);

struct null {};

class value {
  public:
    typedef std::vector<value> array;
    typedef std::map<std::string, value> object;

    value() : _type(null_type) { _u._boolean = false; }
    // An empty value of the given kind (false, 0, "", [] or {}).
    value(int type, bool);
    explicit value(bool b) : _type(boolean_type) { _u._boolean = b; }
    // Throws std::overflow_error for NaN and the infinities, which JSON cannot hold.
    explicit value(double n);
    explicit value(const std::string& s);
    explicit value(std::string&& s);
    explicit value(const array& a);
    explicit value(array&& a);
    explicit value(const object& o);
    explicit value(object&& o);
    explicit value(const char* s);
    value(const char* s, size_t len);
    ~value();
    value(const value& x);
    value(value&& x) noexcept;
    value& operator=(const value& x);
    value& operator=(value&& x) noexcept;
    void swap(value& x) noexcept;

    template <typename T>
    bool is() const;
    // Throws std::runtime_error when the value is of another kind.
    template <typename T>
    const T& get() const;
    template <typename T>
    T& get();
    template <typename T>
    void set(const T& v);

    // Array element or object member access; a missing one reads as null.
    bool contains(size_t idx) const;
    bool contains(const std::string& key) const;
    const value& get(size_t idx) const;
    const value& get(const std::string& key) const;
    value& get(size_t idx);
    value& get(const std::string& key);

    bool evaluate_as_boolean() const;
    std::string to_str() const;
    // Compact text, or with `prettify` indented by two spaces and ending with a line feed.
    std::string serialize(bool prettify = false) const;

  private:
    friend void append_object(std::string& out, const object& members);

    void clear();
    void serializeTo(std::string& out, int indent) const;

    int _type;
    union _storage {
        bool _boolean;
        double _number;
        std::string* _string;
        array* _array;
        object* _object;
    } _u;
};

typedef value::array array;
typedef value::object object;

namespace detail {
[[noreturn]] void typeMismatch();
}

#define PICOJSON_KIND(ctype, jtype, member)         \
    template <>                                     \
    inline bool value::is<ctype>() const {          \
        return _type == jtype;                      \
    }                                               \
    template <>                                     \
    inline const ctype& value::get<ctype>() const { \
        if (_type != jtype)                         \
            detail::typeMismatch();                 \
        return member;                              \
    }                                               \
    template <>                                     \
    inline ctype& value::get<ctype>() {             \
        if (_type != jtype)                         \
            detail::typeMismatch();                 \
        return member;                              \
    }                                               \
    template <>                                     \
    inline void value::set<ctype>(const ctype& v) { \
        value replacement(v);                       \
        swap(replacement);                          \
    }
PICOJSON_KIND(bool, boolean_type, _u._boolean)
PICOJSON_KIND(double, number_type, _u._number)
PICOJSON_KIND(std::string, string_type, *_u._string)
PICOJSON_KIND(array, array_type, *_u._array)
PICOJSON_KIND(object, object_type, *_u._object)
#undef PICOJSON_KIND

template <>
inline bool value::is<null>() const {
    return _type == null_type;
}

bool operator==(const value& x, const value& y);
inline bool operator!=(const value& x, const value& y) {
    return !(x == y);
}

std::string detail_parse(value& out, const std::string& text, size_t& consumed);

// Parses the first JSON value of the text (what follows it is not read) and answers the error
// text, empty on success. On an error `out` keeps what was read before it.
std::string parse(value& out, const std::string& text);
std::string parse(value& out, std::istream& in);

// Iterator form: answers where the parse stopped; `err` (when given) receives the error text.
template <typename Iter>
Iter parse(value& out, const Iter& first, const Iter& last, std::string* err) {
    const std::string text(first, last);
    size_t consumed = 0;
    std::string error = detail_parse(out, text, consumed);
    if (err != nullptr) {
        *err = error;
    }
    Iter stop = first;
    std::advance(stop, static_cast<typename std::iterator_traits<Iter>::difference_type>(consumed));
    return stop;
}

// The error of the last parse through operator>> on this thread.
const std::string& get_last_error();
void set_last_error(const std::string& error);

}  // namespace picojson

std::ostream& operator<<(std::ostream& os, const picojson::value& x);
std::istream& operator>>(std::istream& is, picojson::value& x);
