/*
 * Turns JSON text into a RapidJSON document and decides which kind each number becomes. Both
 * parseJsonDocument overloads wrap their source in a character reader and pass it to populate,
 * which runs parseEvents as the generator of Document::Populate. Numbers arrive there as text and
 * go through classifyNumber, which falls back to numberFromJsonText for fractions, exponents and
 * integers beyond 64 bits. namesAreDistinct stands apart from this path.
 */
#include "foundation/json/JsonParse.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>

namespace ZT {
namespace {

// Built on first use and kept for the life of the process, so that strtod_l reads '.' as the
// decimal point whatever setlocale has chosen.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isIntegerText(const char* text, size_t length) {
    return std::none_of(text, text + length,
                        [](char c) { return c == '.' || c == 'e' || c == 'E'; });
}

// Populate takes a callable that answers only true or false, so the full ParseResult, with its
// code and offset, is kept here for populate to return.
template <typename StreamT>
struct DocumentParse {
    StreamT& stream;
    rapidjson::ParseResult result;

    bool operator()(rapidjson::Document& document) {
        result = json_parse::parseEvents(stream, document);
        return !result.IsError();
    }
};

template <typename StreamT>
rapidjson::ParseResult populate(rapidjson::Document& document, StreamT& stream) {
    // Populate replaces the value only when the parse succeeds; without this a failed parse would
    // leave the earlier value in place.
    document.SetNull();
    DocumentParse<StreamT> parse{stream, {}};
    document.Populate(parse);
    return parse.result;
}

}  // namespace

namespace json_parse {

NumberKind classifyNumber(const char* str, size_t length, int64_t& signedValue,
                          uint64_t& unsignedValue, double& doubleValue) {
    // Integers of at most 18 digits, most of a text's numbers, fit either kind: read in one pass.
    constexpr size_t kShortDigits = 18;
    const bool negative = length > 0 && str[0] == '-';
    if (length > (negative ? 1u : 0u) && length <= kShortDigits + (negative ? 1u : 0u)) {
        uint64_t whole = 0;
        size_t i = negative ? 1 : 0;
        for (; i < length && str[i] >= '0' && str[i] <= '9'; ++i) {
            whole = whole * 10 + static_cast<uint64_t>(str[i] - '0');
        }
        // "1.5" stops the loop at the '.', with i at 1, and goes on to the slower paths below.
        if (i == length) {
            if (negative) {
                signedValue = -static_cast<int64_t>(whole);
                return NumberKind::Int64;
            }
            unsignedValue = whole;
            return NumberKind::Uint64;
        }
    }
    if (isIntegerText(str, length)) {
        if (str[0] == '-') {
            const auto result = std::from_chars(str, str + length, signedValue);
            if (result.ec == std::errc() && result.ptr == str + length) {
                return NumberKind::Int64;
            }
        } else {
            // 18446744073709551616 is one above the largest uint64_t: from_chars reports it out of
            // range, and the text is read as a double below.
            const auto result = std::from_chars(str, str + length, unsignedValue);
            if (result.ec == std::errc() && result.ptr == str + length) {
                return NumberKind::Uint64;
            }
        }
    }
    return numberFromJsonText(str, length, doubleValue) ? NumberKind::Double
                                                        : NumberKind::Invalid;
}

}  // namespace json_parse

bool numberFromJsonText(const char* text, size_t length, double& value) {
    // An integer of at most 15 digits is below 2^53, so its double is exact: most numbers of a
    // text are such, and need no rounding.
    constexpr size_t kExactDigits = 15;
    const bool negative = length > 0 && text[0] == '-';
    const size_t digits = length - (negative ? 1 : 0);
    if (digits > 0 && digits <= kExactDigits) {
        uint64_t whole = 0;
        size_t i = negative ? 1 : 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        if (i == length) {
            // The sign is applied after the conversion, so "-0" gives negative zero, which an
            // integer cannot hold.
            value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
            return true;
        }
    }
    const std::string copy(text, length);  // strtod wants a terminated string
    char* end = nullptr;
    const double parsed = strtod_l(copy.c_str(), &end, cLocale());
    // A literal just above the largest double rounds to infinity, which no JSON writer can
    // write back: it is out of range like 1e400.
    if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

bool namesAreDistinct(const std::vector<std::string>& names, size_t first,
                      std::vector<std::string_view>& scratch) {
    constexpr size_t kPairwiseUpTo = 8;
    // Eight names need at most 28 comparisons. `first` must not exceed names.size(), or the
    // unsigned difference wraps.
    if (names.size() - first <= kPairwiseUpTo) {
        for (size_t i = first; i + 1 < names.size(); ++i) {
            for (size_t j = i + 1; j < names.size(); ++j) {
                if (names[i] == names[j]) {
                    return false;
                }
            }
        }
        return true;
    }
    // The views point into `names`, so they are good only until those strings change.
    scratch.assign(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, std::istream& in) {
    // A stream already at its end or failed gets a null buffer, which reads as empty text, so the
    // parse ends in an error.
    json_parse::StreamBufReader stream(in.good() ? in.rdbuf() : nullptr);
    return populate(document, stream);
}

rapidjson::ParseResult parseJsonDocument(rapidjson::Document& document, const std::string& text) {
    json_parse::TextReader stream(text.data(), text.size());
    return populate(document, stream);
}

}  // namespace ZT
