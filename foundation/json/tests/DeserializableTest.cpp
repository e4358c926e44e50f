/*
 * Tests reading JSON text, streams and files into the Cajun and RapidJSON models. Two recording
 * subclasses stand in for real readers: they count the calls that reach them and return a preset
 * answer or throw, which shows whether a text was refused before the reader or by it. json::Reader
 * is compared with a reference path that parses into a RapidJSON document and then converts it.
 * Other tests pin down number kinds, exact doubles, the nesting limit, NUL bytes and the fallback
 * from the RapidJSON side to the Cajun side.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "foundation/json/DeserializableRapidJson.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/JsonConversions.h"
#include "foundation/json/JsonParse.h"
#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"
#include "testing/TestRoot.h"

namespace {

// Counts the call before it may throw, so a throwing reader is still recorded as reached. `seen`
// keeps a copy of the object for checks after initWithJson has returned.
class Recorder : public Deserializable {
  public:
    int calls = 0;
    bool answer = true;
    bool throwing = false;
    json::Object seen;

    bool initWithJsonObject(const json::Object& object) override {
        ++calls;
        if (throwing) {
            throw std::runtime_error("reader failed");
        }
        seen = object;
        return answer;
    }
};

// The RapidJSON side answers whatever rapidAnswer says, false by default, so the test decides
// whether the Cajun side gets its turn. Only the Cajun side fills `name`, which makes it proof
// that the fallback ran.
class RapidRecorder : public DeserializableRapidJson {
  public:
    bool rapidAnswer = false;
    int rapidCalls = 0;
    int cajunCalls = 0;
    std::string name;

    bool _initWithRapidJsonObject(const rapidjson::Value& object) override {
        ++rapidCalls;
        return rapidAnswer;
    }
    bool initWithJsonObject(const json::Object& object) override {
        ++cajunCalls;
        return GetJsonType<json::String, std::string>("name", name, object);
    }
};

// The outer object counts as one level, hence depth - 1 arrays: depth 3 gives {"a":[[]]}. The
// depth must be at least 1, since 0 would wrap around.
std::string nested(size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(DeserializableTest, AcceptsOnlyOneObjectOfStandardJson) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"", false},
        {"{}", true},
        {"  {\"a\" : [1, \"x\", null, true, {\"b\": -0.5}]}\n", true},
        {"[]", false},
        {"42", false},
        {"\"text\"", false},
        {"{\"a\":1,\"a\":2}", false},  // the Cajun model has one member per name
        {"{\"a\":1} {}", false},
        {"{\"a\":1} x", false},
        {"{\"a\":1,}", false},
        {"{/* c */}", false},
        {"{\"a\":NaN}", false},
        {"{\"a\":Infinity}", false},
        {"{\"a\":1e400}", false},
        {"{\"a\":1.7976931348623159e308}", false},  // rounds to infinity
        {"{\"a\":1.7976931348623157e308}", true},
        {"{\"a\":'x'}", false},
        {"{\"a\":\"\\ud800\"}", false},
        {"{\"a\":\"caf\xc3\xa9\"}", true},
        {nested(ZT::kMaxJsonNestingDepth), true},
        {nested(ZT::kMaxJsonNestingDepth + 1), false},
        {std::string(100000, '['), false},
        // A NUL byte is not the end of the text.
        {std::string("{\"a\":1}\0", 8), false},
        {std::string("{\"a\":1}\0{\"b\":2}", 15), false},
        {std::string("{\"a\":1} \0 ", 10), false},
        {std::string("{\"a\":\"x\0y\"}", 11), false},
        {"{\"a\":\"x\\u0000y\"}", true},
    };
    // A refused text must leave calls at 0: the whole text, including what trails the object, is
    // judged before the reader sees anything. The messages are cut to 60 characters because one
    // case is 100000 brackets long.
    for (const auto& c : cases) {
        Recorder recorder;
        EXPECT_EQ(c.accepted, recorder.initWithJson(c.text)) << c.text.substr(0, 60);
        EXPECT_EQ(c.accepted ? 1 : 0, recorder.calls) << c.text.substr(0, 60);
    }
}

TEST(JsonReaderTest, ReadsTheWholeTextPastANulByte) {
    // The explicit length carries the NUL and "abc" into the string; without it the text would be
    // a valid 123.
    const std::string numberThenMore("123\0abc", 7);
    json::UnknownElement element;
    EXPECT_THROW(json::Reader::Read(element, numberThenMore), json::Exception);
    json::Object object;
    EXPECT_THROW(json::Reader::Read(object, std::string("{}\0{}", 5)), json::Exception);

    rapidjson::Document document;
    const rapidjson::ParseResult result = ZT::parseJsonDocument(document, numberThenMore);
    EXPECT_EQ(rapidjson::kParseErrorDocumentRootNotSingular, result.Code());
    // The root number ends after three bytes, so the NUL at offset 3 is the first byte that does
    // not belong, and the document is left null.
    EXPECT_EQ(3u, result.Offset());
    EXPECT_TRUE(document.IsNull());

    // Streams are read to their end as well.
    std::istringstream file(std::string("{\"k\":[1,2]}\0\0", 13));
    EXPECT_TRUE(ZT::parseJsonDocument(document, file).IsError());
    std::istringstream whole("{\"k\":[1,2]} \n");
    EXPECT_FALSE(ZT::parseJsonDocument(document, whole).IsError());
    EXPECT_EQ(2u, document["k"].Size());
}

// What reading a text gives: the element written back, or the error's message.
std::string outcomeOf(const std::function<json::UnknownElement()>& read) {
    // The prefixes "read " and "error " keep a value that was read from matching an error of the
    // same text. Only json::Exception becomes a result; another exception leaves the function and
    // fails the test.
    try {
        std::ostringstream out;
        json::Writer::Write(read(), out);
        return "read " + out.str();
    } catch (const json::Exception& e) {
        return std::string("error ") + e.what();
    }
}

// Here the depth counts arrays alone, with no object around them: nested(2) gives [[]]. An int
// literal picks this overload, a size_t the one above, and the acceptance test comes before this
// declaration, so it can only use the size_t one.
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// An object of `count` members "m0".."m<count-1>" numbered, but member `at` holds `value`;
// `tail` follows the last member (it closes the object, or not).
std::string wide(size_t count, size_t at, const std::string& value, const std::string& tail) {
    // For example, count 3, at 1, value "null" and tail "}" give {"m0":0,"m1":null,"m2":2}. A tail
    // such as ,"m1":0} repeats a name after all the numbered members.
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) +
                "\":" + (i == at ? value : std::to_string(i));
    }
    return text + tail;
}

// The reader builds its elements as it parses; it must answer exactly as a parse into a
// RapidJSON document and a conversion of that document do, from text and from a stream alike.
// Of names given twice, the one that comes first in the text is the one reported, wherever the
// objects nest and whatever their sizes.
TEST(JsonReaderTest, ReadsAsADocumentParseAndConversionWould) {
    const std::string innerDuplicate = "{\"z\":1,\"z\":2}";
    // The wide objects vary the member counts and put repeats in the outer object, the inner one
    // or both. In the third case z is repeated inside m5, long before the second m2, so z is the
    // name to report. Texts that are cut short check that a syntax error further on beats a
    // duplicate already passed. In the last case the second branch sits in the outer array and so
    // reaches 513 levels, the first only 512.
    const std::string cases[] = {
        "{\"a\":1,\"a\":{\"b\":1,\"b\":2}}",
        "[{\"x\":1},{\"y\":1,\"y\":2},{\"x\":1,\"x\":2}]",
        wide(40, 5, innerDuplicate, ",\"m2\":0}"),
        wide(40, 5, "{\"z\":1}", ",\"m2\":0,\"n\":" + innerDuplicate + "}"),
        wide(40, 39, wide(30, 0, "0", ",\"m29\":1}"), ",\"m0\":0}"),
        wide(40, 0, wide(30, 0, "0", ",\"m29\":1}"), ",\"m39\":0}"),
        wide(20, 3, wide(20, 0, "0", "}"), ",\"m1\":" + wide(18, 0, "0", ",\"m3\":1}") + "}"),
        "[" + wide(40, 0, "0", "}") + "," + wide(40, 7, "null", ",\"m7\":1}") + "]",
        wide(40, 5, innerDuplicate, ",\"m2\":0"),  // cut short: the parse error wins
        wide(40, 5, "{\"z\":1,\"z\":", ""),
        wide(40, 39, "[" + wide(16, 1, "[]", ",\"m1\":{}}") + "]", ",\"m0\":0}"),
        "{\"a\":1,\"b\":[true,false,null,\"s\"],\"c\":{\"d\":-2.5e3}}",
        "[1,[2,[3,{}]],[]]",
        "{\"a\":1,\"a\":2}",
        "{\"a\":{\"b\":1,\"b\":2},\"c\":3,\"c\":4}",
        "{\"a\":1,\"a\":2,\"b\":",  // the parse error wins over the duplicate
        "{\"a\":1,\"a\":2,\"b\":1e400}",
        "[{\"x\":1,\"x\":1},{\"y\":[1,}]",
        "-0",
        "[-0,0.0,-0.0,1e-400,-9223372036854775808,-9223372036854775809,18446744073709551615,"
        "18446744073709551616,4294967295,4294967296,-2147483648,-2147483649,0.1,1E2]",
        "\"a\\u0000b\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "1e400",
        "",
        " ",
        "{} x",
        std::string("{}\0{}", 5),
        std::string("[1,\0]", 5),
        std::string("\"a\0b\"", 5),
        nested(512),
        nested(513),
        "[" + nested(511) + "," + nested(512) + "]",
    };
    for (const std::string& text : cases) {
        // The reference result: a document parse, then a conversion. The error text is put
        // together here in the form json::Reader uses, and since whole strings are compared, a
        // change of wording or offset on either side shows up as a failure.
        const std::string expected = outcomeOf([&] {
            rapidjson::Document document;
            const rapidjson::ParseResult result = ZT::parseJsonDocument(document, text);
            if (result.IsError()) {
                throw json::Exception("JSON parse error at offset " +
                                      std::to_string(result.Offset()) + ": " +
                                      rapidjson::GetParseError_En(result.Code()));
            }
            json::UnknownElement element;
            ZT::rapidValueToCajunValue(document, element);
            return element;
        });
        EXPECT_EQ(expected, outcomeOf([&] {
                      json::UnknownElement element;
                      json::Reader::Read(element, text);
                      return element;
                  }))
            << text.substr(0, 60);
        // The stream overload gets the same bytes, NULs included, because the istringstream is
        // built from the std::string and not from a C string.
        EXPECT_EQ(expected, outcomeOf([&] {
                      std::istringstream in(text);
                      json::UnknownElement element;
                      json::Reader::Read(element, in);
                      return element;
                  }))
            << text.substr(0, 60);
    }
    // The loop only proves that both paths agree; these fixed strings would catch both changing
    // together. Here b is repeated inside a, before the second c is reached, so b is reported.
    EXPECT_EQ("error Object member already exists: b",
              outcomeOf([] {
                  json::UnknownElement element;
                  json::Reader::Read(element, std::string("{\"a\":{\"b\":1,\"b\":2},\"c\":3,\"c\":4}"));
                  return element;
              }));
    // The text is 17 characters long and ends where the value of b should begin, so the error lies
    // at offset 17 and the repeated a goes unreported.
    EXPECT_EQ("error JSON parse error at offset 17: Invalid value.", outcomeOf([] {
                  json::UnknownElement element;
                  json::Reader::Read(element, std::string("{\"a\":1,\"a\":2,\"b\":"));
                  return element;
              }));
}

TEST(DeserializableTest, ReaderResultAndExceptionsBecomeTheAnswer) {
    Recorder recorder;
    recorder.answer = false;
    EXPECT_FALSE(recorder.initWithJson("{\"x\":1}"));
    EXPECT_EQ(1, recorder.calls);

    // A std::runtime_error from the reader must come back as false; if it escaped initWithJson,
    // the test would fail.
    recorder.throwing = true;
    EXPECT_FALSE(recorder.initWithJson("{\"x\":1}"));
}

// Number text takes RapidJSON's own kinds: integers that fit 32 or 64 bits keep an integer
// kind, anything else is a double.
TEST(DeserializableTest, NumberTextTakesRapidJsonsKinds) {
    enum Kind { kInt, kUint, kInt64, kUint64, kDouble };
    const struct {
        const char* text;
        Kind kind;
        double value;
    } cases[] = {
        {"0", kInt, 0},
        {"-0", kInt, 0},
        {"7", kInt, 7},
        {"-2147483648", kInt, -2147483648.0},
        {"2147483648", kUint, 2147483648.0},
        {"4294967295", kUint, 4294967295.0},
        {"4294967296", kInt64, 4294967296.0},
        {"-2147483649", kInt64, -2147483649.0},
        {"999999999999999999", kInt64, 999999999999999999.0},
        {"-999999999999999999", kInt64, -999999999999999999.0},
        {"9223372036854775807", kInt64, 9223372036854775807.0},
        {"9223372036854775808", kUint64, 9223372036854775808.0},
        {"18446744073709551615", kUint64, 18446744073709551615.0},
        {"-9223372036854775809", kDouble, -9223372036854775809.0},
        {"18446744073709551616", kDouble, 18446744073709551616.0},
        {"1.0", kDouble, 1},
        {"-0.0", kDouble, -0.0},
        {"1e2", kDouble, 100},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        ASSERT_FALSE(ZT::parseJsonDocument(document, std::string(c.text)).IsError()) << c.text;
        // RapidJSON sets the flags of several kinds at once, for 7 those of all four integer
        // kinds, so the narrowest is asked first and each later test excludes the ones before it.
        const bool isInt = document.IsInt();
        const bool isUint = !isInt && document.IsUint();
        const bool isInt64 = !isInt && !isUint && document.IsInt64();
        const bool isUint64 = !isInt && !isUint && !isInt64 && document.IsUint64();
        const Kind kind = isInt      ? kInt
                          : isUint   ? kUint
                          : isInt64  ? kInt64
                          : isUint64 ? kUint64
                                     : kDouble;
        EXPECT_EQ(c.kind, kind) << c.text;
        EXPECT_EQ(c.value, document.GetDouble()) << c.text;
        // -0.0 equals 0.0, so only the sign bit tells them apart: "-0" is the integer 0 without a
        // sign, while "-0.0" is a double that keeps it.
        EXPECT_EQ(std::signbit(c.value), std::signbit(document.GetDouble())) << c.text;
    }
}

// Goes through the Cajun model, where a number is held as a double. Integers beyond 64 bits are
// rounded to the nearest double, and 1e-400 underflows to 0 and is accepted, unlike 1e400 in the
// acceptance test.
TEST(DeserializableTest, NumbersReadAsWritten) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"184467440737095516159332", 184467440737095516159332.0},
        {"123456789.123456789", 123456789.123456789},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1e-400", 0.0},
        {"-0.0", -0.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        ASSERT_TRUE(recorder.initWithJson(std::string("{\"n\":") + c.text + "}")) << c.text;
        // Starts at 1, which no case expects, so a read that leaves the variable alone is noticed.
        double value = 1;
        ASSERT_TRUE((GetJsonType<json::Number, double>("n", value, recorder.seen)));
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(std::signbit(c.value), std::signbit(value)) << c.text;
    }
}

// Writes doubles that lose their value if too few digits are printed, among them the largest
// finite one and the smallest subnormal, and wants them equal after reading the text again.
TEST(DeserializableTest, NumbersComeBackExactly) {
    const double values[] = {0.1,
                             123456789.123456789,
                             DBL_MAX,
                             -DBL_MIN,
                             4.9406564584124654e-324,
                             1e19,
                             18446744073709551615.0,
                             -9223372036854775808.0};
    json::Object written;
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        written[std::to_string(i)] = json::Number(values[i]);
    }
    std::ostringstream text;
    json::Writer::Write(written, text);

    Recorder recorder;
    ASSERT_TRUE(recorder.initWithJson(text.str()));
    EXPECT_EQ(written, recorder.seen);
}

TEST(DeserializableTest, ReadsFiles) {
    const std::string folder = ZT::test::TestRoot::makeFolder("files");
    const std::string good = folder + "/good.json";
    const std::string bad = folder + "/bad.json";
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before it is read.
    std::ofstream(good) << "{\"name\": \"disk\"}";
    std::ofstream(bad) << "{\"name\": ";

    Recorder recorder;
    EXPECT_TRUE(recorder.initWithContentsOfFile(good));
    EXPECT_FALSE(recorder.initWithContentsOfFile(bad));
    EXPECT_FALSE(recorder.initWithContentsOfFile(folder + "/missing.json"));
    EXPECT_FALSE(recorder.initWithContentsOfFile(folder));
    // Only the good file got as far as the reader; the broken text, the missing file and the
    // folder failed earlier.
    EXPECT_EQ(1, recorder.calls);

    RapidRecorder rapid;
    // rapidAnswer is still false, so success here has to come from the Cajun side.
    EXPECT_TRUE(rapid.initWithContentsOfFile(good));
    EXPECT_EQ(1, rapid.rapidCalls);
    EXPECT_EQ(1, rapid.cajunCalls);  // offered the same content on the Cajun side
    EXPECT_EQ("disk", rapid.name);
    EXPECT_FALSE(rapid.initWithContentsOfFile(bad));
    EXPECT_FALSE(rapid.initWithContentsOfFile(folder + "/missing.json"));
}

TEST(DeserializableRapidJsonTest, RapidSideFirstThenCajunSide) {
    RapidRecorder rapid;
    rapid.rapidAnswer = true;
    // A RapidJSON document can hold the same name twice, so the text is accepted as long as the
    // RapidJSON side answers true and nothing is converted.
    EXPECT_TRUE(rapid.initWithJson("{\"name\":\"a\",\"name\":\"b\"}"));
    EXPECT_EQ(0, rapid.cajunCalls);

    // Falling back to the Cajun side fails on the duplicate name, without an exception.
    rapid.rapidAnswer = false;
    EXPECT_FALSE(rapid.initWithJson("{\"name\":\"a\",\"name\":\"b\"}"));
    EXPECT_TRUE(rapid.initWithJson("{\"name\":\"c\"}"));
    EXPECT_EQ("c", rapid.name);
    EXPECT_FALSE(rapid.initWithJson(""));
    EXPECT_FALSE(rapid.initWithJson("[1]"));

    // A Cajun object handed in goes to the RapidJSON side.
    json::Object object;
    object["name"] = json::String("d");
    rapid.rapidAnswer = true;
    const int before = rapid.rapidCalls;
    // The qualified call bypasses RapidRecorder's own override and runs the base class version,
    // which passes the object on to _initWithRapidJsonObject. An unqualified call would only raise
    // cajunCalls.
    EXPECT_TRUE(rapid.DeserializableRapidJson::initWithJsonObject(object));
    EXPECT_EQ(before + 1, rapid.rapidCalls);
}

TEST(DeserializableRapidJsonTest, ParseJsonStringWantsAnObject) {
    rapidjson::Document document;
    EXPECT_TRUE(DeserializableRapidJson::parseJsonString("{\"a\":[1]}", document));
    EXPECT_TRUE(document["a"].IsArray());
    EXPECT_FALSE(DeserializableRapidJson::parseJsonString("[1]", document));

    // Numbers get RapidJSON's own kinds.
    ASSERT_TRUE(DeserializableRapidJson::parseJsonString(
        "{\"i\":-5,\"u\":3000000000,\"l\":-3000000000,\"b\":18446744073709551615,"
        "\"d\":1.0,\"h\":18446744073709551616}",
        document));
    EXPECT_TRUE(document["i"].IsInt());
    EXPECT_EQ(-5, document["i"].GetInt());
    // 3000000000 is above INT32_MAX but fits 32 unsigned bits; its negative, checked next, fits no
    // 32-bit kind and needs Int64.
    EXPECT_TRUE(document["u"].IsUint() && !document["u"].IsInt());
    EXPECT_TRUE(document["l"].IsInt64() && !document["l"].IsInt());
    EXPECT_EQ(-3000000000LL, document["l"].GetInt64());
    EXPECT_TRUE(document["b"].IsUint64() && !document["b"].IsInt64());
    EXPECT_EQ(UINT64_MAX, document["b"].GetUint64());
    EXPECT_TRUE(document["d"].IsDouble());
    // One more than UINT64_MAX fits no integer kind and becomes the double 2^64, and "1.0" is a
    // double because of its fraction, although its value is whole.
    EXPECT_TRUE(document["h"].IsDouble());
    EXPECT_EQ(18446744073709551616.0, document["h"].GetDouble());
    EXPECT_FALSE(DeserializableRapidJson::parseJsonString("{", document));
    EXPECT_FALSE(DeserializableRapidJson::parseJsonString("", document));
}

}  // namespace
