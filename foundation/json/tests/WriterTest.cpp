/*
 * Fixes the layout, number format and escapes of the json writer, and checks that the reader takes
 * back what was written. One nested sample object serves the layout, piecewise writing, refusal
 * and round-trip tests, so a change to it reaches all of them. StreamWriter appends to a string
 * that the caller owns and has to give the same text as Writer does for a whole object. Numbers
 * that are not finite must be refused before any output appears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "foundation/json/Reader.h"
#include "foundation/json/Writer.h"

namespace {

std::string write(const json::UnknownElement& element) {
    std::ostringstream out;
    json::Writer::Write(element, out);
    return out.str();
}

// Covers the layout cases in one object: nesting, several items, an empty object and an empty
// array inside an array, and a null. The names are not in alphabetical order, so the expected text
// also shows that insertion order is kept.
json::Object nested() {
    json::Object inner;
    inner["x"] = json::Number(1);
    json::Array list;
    list.Insert(json::Number(42));
    list.Insert(json::String("s"));
    list.Insert(json::Object());
    list.Insert(json::Array());
    list.Insert(json::Null());
    json::Object object;
    object["name"] = json::String("value");
    object["inner"] = inner;
    object["list"] = list;
    object["ok"] = json::Boolean(true);
    return object;
}

TEST(JsonWriterTest, LayoutIsTabsAndSpacedColons) {
    EXPECT_EQ("{}", write(json::Object()));
    EXPECT_EQ("[]", write(json::Array()));
    EXPECT_EQ(
        "{\n"
        "\t\"name\" : \"value\",\n"
        "\t\"inner\" : {\n"
        "\t\t\"x\" : 1\n"
        "\t},\n"
        "\t\"list\" : [\n"
        "\t\t42,\n"
        "\t\t\"s\",\n"
        "\t\t{},\n"
        "\t\t[],\n"
        "\t\tnull\n"
        "\t],\n"
        "\t\"ok\" : true\n"
        "}",
        write(nested()));
}

// Twenty digits are more than a double needs to read back, so the tail of its binary value shows,
// as in 0.1. 1e19 has exactly 20 digits and is written in full; 1e20 has 21 and turns to exponent
// form. The float 0.1f shows its own rounding once widened to double.
TEST(JsonWriterTest, NumbersHaveTwentySignificantDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {42, "42"},
        {-7, "-7"},
        {0, "0"},
        {0.1, "0.10000000000000000555"},
        {0.5, "0.5"},
        {1e19, "10000000000000000000"},
        {1e20, "1e+20"},
        {9007199254740993.0, "9007199254740992"},
        {1.5e-7, "1.4999999999999999321e-07"},
        {0.1f, "0.10000000149011611938"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, write(json::Number(c.value))) << c.value;
    }
}

// Differs from the picojson writer: the slash is not escaped and 0x7f is written as it is. Strings
// with a zero byte are built with an explicit length, since the const char* form would stop at
// that byte.
TEST(JsonWriterTest, StringEscapes) {
    const struct {
        std::string value;
        const char* text;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"a/b", "\"a/b\""},                            // slash stays
        {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},  // bytes above 0x7f unchanged
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, write(json::String(c.value)));
    }
    json::Object object;
    object["a\"b"] = json::Null();
    // Names go through the same escaping as string values.
    EXPECT_EQ("{\n\t\"a\\\"b\" : null\n}", write(object));
}

// Both ways of writing control bytes, each byte after every other kind, appended to what the
// text already holds.
TEST(JsonWriterTest, QuotedTextsAppendEscapesForEitherWayOfWritingControlBytes) {
    // Holds a zero byte in the middle, so the cases take the length from sizeof, less one for the
    // terminator. The quote, the backslash and the short escapes look the same in both ways of
    // writing; only the other control bytes differ.
    const char kEvery[] = "\"\\\b\f\n\r\t\x01\x1f\0 \x7f\xe2\x80\xa8";
    const char kEveryRaw[] = "x\"\\\"\\\\\\b\\f\\n\\r\\t\x01\x1f\0 \x7f\xe2\x80\xa8\"";
    const struct {
        std::string value;
        std::string escaped;
        std::string raw;
    } cases[] = {
        {"", "x\"\"", "x\"\""},
        {"plain text", "x\"plain text\"", "x\"plain text\""},
        {std::string(kEvery, sizeof(kEvery) - 1),
         "x\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000 \x7f\xe2\x80\xa8\"",
         std::string(kEveryRaw, sizeof(kEveryRaw) - 1)},
        {"a\x1b"
         "b\"",
         "x\"a\\u001bb\\\"\"",
         "x\"a\x1b"
         "b\\\"\""},
    };
    for (const auto& c : cases) {
        // Starts with a character, so that a version which assigned instead of appending would
        // lose it and fail.
        std::string escaped = "x";
        json::AppendQuoted(escaped, c.value);
        EXPECT_EQ(escaped, c.escaped);
        std::string raw = "x";
        // Raw mode leaves bytes such as 0x1b and zero as they are, so its output is not strict
        // JSON whenever the text holds one.
        json::AppendQuoted(raw, c.value, json::ControlBytes::kRaw);
        EXPECT_EQ(raw, c.raw);
    }
}

TEST(JsonWriterTest, NonFiniteNumbersAreRefusedAndNothingIsWritten) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        json::Object object = nested();
        // The bad number sits deep inside, after members that could already have been written. The
        // size_t index picks the second item of the list, and the empty stream below shows that
        // nothing was sent ahead of the error.
        object["list"][size_t(1)] = json::Number(bad);
        std::ostringstream out;
        EXPECT_THROW(json::Writer::Write(object, out), json::Exception);
        EXPECT_EQ("", out.str());
    }
}

TEST(JsonStreamWriterTest, PiecesWriteTheSameLayoutAsTheWholeObject) {
    std::string text = "prefix:";
    // The writer works on the caller's string, which must outlive it, and leaves what was there in
    // place: "prefix:" stays in front.
    json::StreamWriter writer(text);
    writer.BeginObject();
    writer.Name("name");
    writer.String("value");
    writer.Name("inner");
    // A finished element can stand where a value is due. The writer indents it to the current
    // depth, and the next Name still gets its comma and line break.
    writer.Element(nested()["inner"]);
    writer.Name("list");
    writer.BeginArray();
    writer.Number(42);
    writer.String("s");
    // Begin followed at once by End must give {} or [] with no line break inside, as for whole
    // objects.
    writer.BeginObject();
    writer.EndObject();
    writer.BeginArray();
    writer.EndArray();
    writer.Null();
    writer.EndArray();
    writer.Name("ok");
    writer.Boolean(true);
    writer.EndObject();
    EXPECT_EQ("prefix:" + write(nested()), text);

    std::string empty;
    // Without an enclosing object or array, one element is a complete text.
    json::StreamWriter(empty).Element(json::Array());
    EXPECT_EQ("[]", empty);
    // The refusal comes before the string changes, so it still holds just the [] from above.
    EXPECT_THROW(json::StreamWriter(empty).Number(std::nan("")), json::Exception);
    EXPECT_EQ("[]", empty);
}

// A whole number written as one is the text of the same value written as a number, in an array
// and after a name alike.
TEST(JsonStreamWriterTest, IntegersWriteAsTheSameNumbers) {
    // Up to 2^53 in either direction a double holds whole numbers exactly, so the casts below lose
    // nothing and the two texts can be compared. The values include both signs, changes in digit
    // count and the 32-bit limits.
    const int64_t kLimit = int64_t(1) << 53;
    const int64_t values[] = {0,          -1,         1,         9,
                              10,         -10,        4242,      INT32_MIN,
                              INT32_MAX,  UINT32_MAX, kLimit,    -kLimit,
                              kLimit - 1, 1000000000000000, 1234567890123456};
    for (const int64_t value : values) {
        SCOPED_TRACE(value);
        std::string asInteger;
        std::string asNumber;
        json::StreamWriter integers(asInteger);
        json::StreamWriter numbers(asNumber);
        for (json::StreamWriter* writer : {&integers, &numbers}) {
            writer->BeginArray();
        }
        // Written twice per value: first directly in the array, then as the member n of an object
        // in it, because the text before a value differs between the two places.
        integers.Integer(value);
        numbers.Number(static_cast<double>(value));
        for (json::StreamWriter* writer : {&integers, &numbers}) {
            writer->BeginObject();
            writer->Name("n");
        }
        integers.Integer(value);
        numbers.Number(static_cast<double>(value));
        for (json::StreamWriter* writer : {&integers, &numbers}) {
            writer->EndObject();
            writer->EndArray();
        }
        EXPECT_EQ(asNumber, asInteger);
    }
}

TEST(JsonReaderTest, ReadsBackWhatTheWriterWrote) {
    json::Object back;
    json::Reader::Read(back, write(nested()));
    // Equality covers the nested containers too, including the empty ones.
    EXPECT_EQ(nested(), back);

    std::istringstream in("[1, {\"a\": null}]");
    json::Array array;
    json::Reader::Read(array, in);
    EXPECT_EQ(2u, array.Size());

    json::UnknownElement element;
    // An UnknownElement takes a root of any kind, while Object and Array accept only their own, as
    // the [1] case below shows.
    json::Reader::Read(element, std::string("\"text\""));
    EXPECT_EQ(json::UnknownElement(json::String("text")), element);

    EXPECT_THROW(json::Reader::Read(back, std::string("[1]")), json::Exception);  // Bad cast
    EXPECT_THROW(json::Reader::Read(back, std::string("{\"a\":")), json::Exception);
    // A repeated name is an error here even when both values are equal, unlike in picojson, where
    // the last one wins.
    EXPECT_THROW(json::Reader::Read(back, std::string("{\"a\":1,\"a\":1}")), json::Exception);
}

}  // namespace
