#pragma once

// Typed lookups into a Cajun object or element. Each answers whether the value has the asked
// kind (and fits the output) and leaves the output untouched when it answers false. Kinds are
// never converted: a numeric string is not a number and a number is not a boolean.
//
//   int port = 0;
//   if (GetJsonType<json::Number, int>("port", port, object)) ...
//   std::string name;
//   GetJsonType<json::String, std::string>("name", name, object);
//   int64_t size = 0;
//   GetJsonType<json::Number>(size, element);

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "foundation/json/Elements.h"

namespace ZT {
namespace json_lookup {

template <typename ElementT>
class ElementFinder : public json::ConstVisitor {
  public:
    const ElementT* found = nullptr;
    void Visit(const json::Array& v) override { take(v); }
    void Visit(const json::Object& v) override { take(v); }
    void Visit(const json::Number& v) override { take(v); }
    void Visit(const json::String& v) override { take(v); }
    void Visit(const json::Boolean& v) override { take(v); }
    void Visit(const json::Null& v) override { take(v); }

  private:
    template <typename T>
    void take(const T& v) {
        if constexpr (std::is_same_v<T, ElementT>) {
            found = &v;
        }
    }
};

template <typename ElementT>
const ElementT* elementAs(const json::UnknownElement& element) {
    ElementFinder<ElementT> finder;
    element.Accept(finder);
    return finder.found;
}

// 2^63 and 2^64 as doubles; both are exact.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// The element's value as the output type, or false when it does not fit.
template <typename ElementT, typename OutT>
bool convert(const ElementT& element, OutT& out) {
    if constexpr (std::is_same_v<ElementT, OutT>) {
        out = element;
        return true;
    } else if constexpr (std::is_same_v<ElementT, json::Number> && std::is_integral_v<OutT> &&
                         std::is_signed_v<OutT> && sizeof(OutT) == 8) {
        const double value = element.Value();
        if (!(value >= -kTwoPow63 && value <= kTwoPow63)) {  // NaN fails too
            return false;
        }
        out = value == kTwoPow63 ? std::numeric_limits<OutT>::max() : static_cast<OutT>(value);
        return true;
    } else if constexpr (std::is_same_v<ElementT, json::Number> && std::is_integral_v<OutT> &&
                         std::is_unsigned_v<OutT> && sizeof(OutT) == 8) {
        const double value = element.Value();
        if (!(value >= 0.0 && value <= kTwoPow64)) {
            return false;
        }
        out = value == kTwoPow64 ? std::numeric_limits<OutT>::max() : static_cast<OutT>(value);
        return true;
    } else if constexpr (std::is_same_v<ElementT, json::Number> && std::is_same_v<OutT, int>) {
        // Truncated toward zero; a value outside the 32-bit range does not fit.
        const double whole = std::trunc(element.Value());
        if (!(whole >= std::numeric_limits<int>::min() &&
              whole <= std::numeric_limits<int>::max())) {
            return false;
        }
        out = static_cast<int>(whole);
        return true;
    } else {
        // A trivial element into the type it holds (number into double, string, boolean).
        out = static_cast<const OutT&>(element);
        return true;
    }
}

}  // namespace json_lookup
}  // namespace ZT

// Element lookup: true when the element is an ElementT whose value fits the output.
template <typename ElementT, typename OutT>
bool GetJsonType(OutT& out, const json::UnknownElement& element) {
    const ElementT* typed = ZT::json_lookup::elementAs<ElementT>(element);
    return typed != nullptr && ZT::json_lookup::convert(*typed, out);
}

// Keyed lookup: as above on the first member of that name; false when there is none.
template <typename ElementT, typename OutT>
bool GetJsonType(const std::string& name, OutT& out, const json::Object& object) {
    const json::Object::const_iterator it = object.Find(name);
    return it != object.End() && GetJsonType<ElementT, OutT>(out, it->element);
}
