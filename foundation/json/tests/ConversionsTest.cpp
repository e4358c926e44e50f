/*
 * Checks the conversions between the Cajun model (json::Object, json::Array) and RapidJSON
 * documents in both directions. The parameterized suite sends one double at a time through
 * cajunToRapid and looks at the RapidJSON number kind that comes out. The plain tests convert
 * whole trees and look at member order, members already in the target, repeated names, roots of
 * the wrong type and strings with NUL bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

#include <rapidjson/document.h>

#include "foundation/json/Elements.h"
#include "foundation/json/JsonConversions.h"

namespace {

// A case names the narrowest kind expected, because RapidJSON also reports the wider integer kinds
// for a small integer.
enum Kind { kInt, kUint, kInt64, kUint64, kDouble };

// The two integer fields stand apart because a value such as 1e19 is above INT64_MAX; the field
// that the kind does not use is left 0.
struct NumberCase {
    double value;
    Kind kind;
    int64_t asInt64;    // checked for kInt, kUint, kInt64
    uint64_t asUint64;  // checked for kUint64
};

// Every digit, so that neighbouring cases (2^31 and 2^31 + 1) get distinct test names.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.value;
}

class CajunNumberToRapidTest : public testing::TestWithParam<NumberCase> {};

TEST_P(CajunNumberToRapidTest, PicksTheSmallestFittingIntegerKind) {
    const NumberCase& c = GetParam();
    json::Object object;
    object["n"] = json::Number(c.value);
    rapidjson::Document document;
    ZT::cajunToRapid(object, document);
    const rapidjson::Value& v = document["n"];

    // Each integer branch wider than kInt also denies a narrower kind, otherwise a 3 would pass as
    // kInt64 too. The ASSERT comes first so that no getter runs on a number of another kind.
    switch (c.kind) {
        case kInt:
            ASSERT_TRUE(v.IsInt());
            EXPECT_EQ(c.asInt64, v.GetInt());
            break;
        case kUint:
            ASSERT_TRUE(v.IsUint());
            EXPECT_FALSE(v.IsInt());
            EXPECT_EQ(c.asInt64, v.GetUint());
            break;
        case kInt64:
            ASSERT_TRUE(v.IsInt64());
            EXPECT_FALSE(v.IsInt() || v.IsUint());
            EXPECT_EQ(c.asInt64, v.GetInt64());
            break;
        case kUint64:
            ASSERT_TRUE(v.IsUint64());
            EXPECT_FALSE(v.IsInt64());
            EXPECT_EQ(c.asUint64, v.GetUint64());
            break;
        case kDouble:
            ASSERT_TRUE(v.IsDouble());
            EXPECT_FALSE(v.IsInt64() || v.IsUint64());
            // NaN is unequal to itself, so it needs its own check; the other doubles must come
            // back exactly.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(v.GetDouble()));
            } else {
                EXPECT_EQ(c.value, v.GetDouble());
            }
            break;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The values sit on the edges of the kinds: 2^31 is one past INT32_MAX and becomes Uint, 2^32
// becomes Int64. Two edges saturate: 2^63 is expected as Int64 holding INT64_MAX, one less than
// the double, and 2^64 as UINT64_MAX. 1e20 and -1e19 lie outside both 64-bit ranges and stay
// doubles. -0.0 turns into the integer 0 and loses its sign.
INSTANTIATE_TEST_SUITE_P(
    NumberRule, CajunNumberToRapidTest,
    testing::Values(NumberCase{3.0, kInt, 3, 0}, NumberCase{-0.0, kInt, 0, 0},
                    NumberCase{3.5, kDouble, 0, 0}, NumberCase{-2147483648.0, kInt, INT32_MIN, 0},
                    NumberCase{2147483648.0, kUint, 2147483648LL, 0},
                    NumberCase{4294967295.0, kUint, 4294967295LL, 0},
                    NumberCase{4294967296.0, kInt64, 4294967296LL, 0},
                    NumberCase{-2147483649.0, kInt64, -2147483649LL, 0},
                    NumberCase{-9223372036854775808.0, kInt64, INT64_MIN, 0},
                    NumberCase{9223372036854775808.0, kInt64, INT64_MAX, 0},
                    NumberCase{1e19, kUint64, 0, 10000000000000000000ULL},
                    NumberCase{18446744073709551616.0, kUint64, 0, UINT64_MAX},
                    NumberCase{1e20, kDouble, 0, 0}, NumberCase{-1e19, kDouble, 0, 0},
                    NumberCase{kInf, kDouble, 0, 0}, NumberCase{-kInf, kDouble, 0, 0},
                    NumberCase{std::nan(""), kDouble, 0, 0}));

TEST(JsonConversionsTest, IntegerKindsCarryRapidJsonsSecondaryKinds) {
    json::Object object;
    object["n"] = json::Number(5);
    rapidjson::Document document;
    ZT::cajunToRapid(object, document);
    EXPECT_TRUE(document["n"].IsInt() && document["n"].IsUint() && document["n"].IsInt64() &&
                document["n"].IsUint64());
}

TEST(JsonConversionsTest, RoundTripKeepsOrderKindsAndValues) {
    rapidjson::Document source;
    source.Parse(
        "{\"z\":\"s\",\"a\":null,\"m\":true,\"i\":-3,\"u\":3000000000,\"big\":-9000000000,"
        "\"huge\":18446744073709551615,\"d\":0.25,\"o\":{\"x\":[1,[2],{}]},\"e\":[]}");
    ASSERT_FALSE(source.HasParseError());

    json::Object object;
    // A member present before the call shows that rapidToCajun adds to the target and does not
    // clear it; it must still come first in the order below.
    object["existing"] = json::Null();
    ZT::rapidToCajun(source, object);
    std::vector<std::string> names;
    for (const auto& member : object) {
        names.push_back(member.name);
    }
    EXPECT_EQ((std::vector<std::string>{"existing", "z", "a", "m", "i", "u", "big", "huge", "d",
                                        "o", "e"}),
              names);
    // UINT64_MAX has no exact double and is held as 2^64. The way back saturates to UINT64_MAX,
    // which is why the final comparison with the source can still succeed.
    EXPECT_EQ(18446744073709551615.0, static_cast<const json::Number&>(object["huge"]).Value());
    EXPECT_EQ(-9000000000.0, static_cast<const json::Number&>(object["big"]).Value());

    // Back: appended after the root's existing members.
    rapidjson::Document back;
    back.SetObject();
    back.AddMember("pre", 1, back.GetAllocator());
    ZT::cajunToRapid(object, back);
    // Ten members from the source, plus "existing" and "pre".
    EXPECT_EQ(12u, back.MemberCount());
    EXPECT_STREQ("pre", back.MemberBegin()->name.GetString());
    back.RemoveMember("pre");
    back.RemoveMember("existing");
    // RapidJSON compares objects without regard to member order, so the removals above cannot
    // upset this check.
    EXPECT_EQ(static_cast<rapidjson::Value&>(source), static_cast<rapidjson::Value&>(back));

    // A root that is not an object is replaced.
    rapidjson::Document array;
    array.SetArray();
    ZT::cajunToRapid(object, array);
    EXPECT_TRUE(array.IsObject());
}

TEST(JsonConversionsTest, DuplicateNamesAndWrongRootsThrow) {
    rapidjson::Document source;
    source.Parse("{\"a\":1,\"b\":{\"k\":1,\"k\":2}}");
    json::Object object;
    try {
        ZT::rapidToCajun(source, object);
        FAIL() << "duplicate accepted";
    } catch (const json::Exception& e) {
        // The message names k, the repeated member of the nested object, so the check for
        // duplicates reaches below the root.
        EXPECT_STREQ("Object member already exists: k", e.what());
    }

    rapidjson::Document array;
    array.Parse("[1]");
    // A wrong root is a std::logic_error, while the array conversion below takes the same
    // document.
    EXPECT_THROW(ZT::rapidToCajun(array, object), std::logic_error);

    json::Array converted;
    ZT::rapidArrayToCajunArray(array, converted);
    EXPECT_EQ(1u, converted.Size());
}

TEST(JsonConversionsTest, StringsKeepEmbeddedNulBytes) {
    json::Object object;
    // The explicit length 3 keeps the bytes after the NUL; a plain literal would end at "k" and
    // "v" and test nothing.
    object[std::string("k\0y", 3)] = json::String(std::string("v\0w", 3));
    rapidjson::Document document;
    ZT::cajunToRapid(object, document);
    json::Object back;
    ZT::rapidToCajun(document, back);
    EXPECT_EQ(object, back);
}

}  // namespace
