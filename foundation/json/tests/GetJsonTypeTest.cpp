/*
 * Checks typed lookups that read a JSON element into a C++ variable: which kinds and number ranges
 * are accepted, how fractions are cut, and that a refused lookup leaves the variable alone. Tables
 * of cases go through check(), which tries each element directly and then under a key in an
 * object. Lookups that do not fit a table are called on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json/GetJsonType.h"
#include "foundation/json/Writer.h"

namespace {
namespace get_json_type_test {

json::UnknownElement number(double value) {
    return json::Number(value);
}

template <typename OutT>
struct Case {
    json::UnknownElement element;
    bool found;
    // Not looked at when found is false; check() then compares with its untouched value, so such
    // rows carry a filler.
    OutT expected;
};

// Runs the element lookup, and the keyed one on an object holding the element under "k".
template <typename ElementT, typename OutT>
void check(const std::vector<Case<OutT>>& cases, OutT untouched) {
    for (const Case<OutT>& c : cases) {
        // The callers choose a start value that differs from every expected result, so a lookup
        // that reports success without writing is caught.
        OutT out = untouched;
        EXPECT_EQ(c.found, (GetJsonType<ElementT, OutT>(out, c.element)))
            << json::Writer::ToString(c.element);
        EXPECT_EQ(c.found ? c.expected : untouched, out) << json::Writer::ToString(c.element);

        json::Object object;
        object["k"] = c.element;
        // Reset, or the result of the first lookup would hide a keyed one that wrote nothing.
        out = untouched;
        EXPECT_EQ(c.found, (GetJsonType<ElementT, OutT>("k", out, object)));
        EXPECT_EQ(c.found ? c.expected : untouched, out);
        EXPECT_FALSE((GetJsonType<ElementT, OutT>("other", out, object)));
    }
}

// NaN compares false with every number, so a range check that only looks for too small or too
// large would let it through.
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

TEST(GetJsonTypeTest, Int) {
    // The fraction is cut toward zero before the range counts: -2147483648.9 becomes INT32_MIN and
    // is accepted, while 2147483648.0 is one too many.
    check<json::Number, int>({{number(7.9), true, 7},
                              {number(-7.9), true, -7},
                              {number(2147483647.0), true, INT32_MAX},
                              {number(-2147483648.9), true, INT32_MIN},
                              {number(2147483648.0), false, 0},
                              {number(-2147483649.0), false, 0},
                              {number(1e300), false, 0},
                              {number(kNaN), false, 0},
                              {json::String("7"), false, 0},
                              {json::Boolean(true), false, 0}},
                             -1);
}

TEST(GetJsonTypeTest, Double) {
    check<json::Number, double>({{number(0.25), true, 0.25},
                                 {number(-kInf), true, -kInf},
                                 {json::String("0.25"), false, 0},
                                 {json::Null(), false, 0}},
                                -1);
}

TEST(GetJsonTypeTest, SignedSixtyFourBits) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself rounds to
    // the even number below. 2^63 is one above INT64_MAX but is the nearest double to it, and is
    // read as INT64_MAX.
    const std::vector<Case<long long>> cases = {
        {number(-3.7), true, -3},
        {number(9007199254740993.0), true, 9007199254740992LL},
        {number(9223372036854775808.0), true, INT64_MAX},  // exactly 2^63
        {number(-9223372036854775808.0), true, INT64_MIN},
        {number(1e19), false, 0},
        {number(-1e19), false, 0},
        {number(kNaN), false, 0},
        {json::Array(), false, 0}};
    check<json::Number, long long>(cases, 5);
    // int64_t is a distinct type from long long here; both read alike.
    int64_t out = 5;
    EXPECT_TRUE(GetJsonType<json::Number>(out, number(9223372036854775808.0)));
    EXPECT_EQ(INT64_MAX, out);
}

TEST(GetJsonTypeTest, UnsignedSixtyFourBits) {
    // 2^64 is likewise read as UINT64_MAX. By contrast -0.5 is refused, although cutting its
    // fraction would give 0.
    check<json::Number, uint64_t>({{number(1e19), true, 10000000000000000000ULL},
                                   {number(18446744073709551616.0), true, UINT64_MAX},
                                   {number(0.5), true, 0},
                                   {number(-0.5), false, 0},
                                   {number(1e20), false, 0},
                                   {number(kNaN), false, 0}},
                                  5);
}

TEST(GetJsonTypeTest, StringsBooleansAndContainers) {
    check<json::String, std::string>(
        {{json::String("a/b"), true, "a/b"}, {number(1), false, ""}, {json::Null(), false, ""}},
        "untouched");
    check<json::TrivialType_T<bool>, bool>({{json::Boolean(true), true, true},
                                            {number(1), false, false},
                                            {json::String("true"), false, false}},
                                           false);

    json::Object inner;
    inner["x"] = json::Null();
    json::Object object;
    object["o"] = inner;
    json::Object out;
    EXPECT_TRUE((GetJsonType<json::Object, json::Object>("o", out, object)));
    EXPECT_EQ(inner, out);
}

TEST(GetJsonTypeTest, KeyedLookupUsesTheFirstMemberOfTheName) {
    json::Object object;
    object.Insert(json::Object::Member("a", json::Number(1)));
    // Put in front, so the order is b, a. Reading "a" as 1 shows that the name decides and not the
    // position.
    object.Insert(json::Object::Member("b", json::Number(2)), object.Begin());
    int out = 0;
    EXPECT_TRUE((GetJsonType<json::Number, int>("a", out, object)));
    EXPECT_EQ(1, out);
}

}  // namespace get_json_type_test
}  // namespace
