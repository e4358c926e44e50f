/*
 * Checks how records and builders become JSON text on two sides, the Cajun-style json::Object and
 * RapidJSON. A record fills an object through a populate method, and toJson, serializeToJson,
 * operator<< and clone are then tried on the result. The sides differ in layout, in how they treat
 * repeated names and in how exactly they keep large integers. A failed record must leave the
 * output stream untouched, whichever side it was written for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include <rapidjson/document.h>

#include "foundation/json/Serializable.h"
#include "foundation/json/SerializableRapidJsonObject.h"

namespace {

// Overrides nothing, so it shows the defaults of the base: it has no JSON form and cannot be
// cloned.
class FailingRecord : public Serializable {};

class CajunRecord : public Serializable {
  public:
    double value = 1;
    // Returning true is what tells the caller that the object is usable; the value itself is
    // checked when the text is written.
    bool populateJsonObject(json::Object& object) const override {
        object["value"] = json::Number(value);
        return true;
    }
};

// Written against RapidJSON; offers nothing there when `rapidSide` is false.
class RapidRecord : public SerializableRapidJson {
  public:
    bool rapidSide = true;
    // Read only by the override of populateJsonObject. With both switches false the record has
    // nothing to offer on either side.
    bool cajunSide = false;
    double number = 2;

    bool _populateRapidJsonObject(rapidjson::Value& target, Allocator& allocator) const override {
        if (!rapidSide) {
            return false;
        }
        target.AddMember("n", rapidjson::Value(number), allocator);
        // The string is given the allocator, which makes RapidJSON copy its characters into the
        // target's memory.
        target.AddMember("s", rapidjson::Value("a/b", allocator), allocator);
        return true;
    }
    bool populateJsonObject(json::Object& object) const override {
        if (cajunSide) {
            object["cajun"] = json::Boolean(true);
            return true;
        }
        // The base turns the RapidJSON members into Cajun ones, so a record written for one side
        // also works where the other is expected.
        return SerializableRapidJson::populateJsonObject(object);
    }
};

TEST(SerializableTest, BuilderSetsEachNameOnce) {
    json::Array list;
    list.Insert(json::Number(1));
    json::Object inner;
    inner["i"] = json::Null();

    // The second "k" replaces the value but keeps the first one's place, so k still leads the text
    // with "b". The value 2^53 + 1 is held as a double here and comes out as 9007199254740992. A
    // nested record that fails is left out: no "nothing" member appears, and the chain goes on.
    const std::string text = _JSON_BUILDER()
                                 .string("k", "a")
                                 .int32("n", -5)
                                 .string("k", "b")
                                 .int64("big", (int64_t(1) << 53) + 1)
                                 .number("d", 0.5)
                                 .boolean("yes", true)
                                 .object("inner", inner)
                                 .object("record", CajunRecord())
                                 .object("nothing", FailingRecord())
                                 .object("builder", _JSON_BUILDER().int32("x", 1))
                                 .array("list", list)
                                 .toJson();
    EXPECT_EQ(
        "{\n"
        "\t\"k\" : \"b\",\n"
        "\t\"n\" : -5,\n"
        "\t\"big\" : 9007199254740992,\n"
        "\t\"d\" : 0.5,\n"
        "\t\"yes\" : true,\n"
        "\t\"inner\" : {\n\t\t\"i\" : null\n\t},\n"
        "\t\"record\" : {\n\t\t\"value\" : 1\n\t},\n"
        "\t\"builder\" : {\n\t\t\"x\" : 1\n\t},\n"
        "\t\"list\" : [\n\t\t1\n\t]\n"
        "}",
        text);
}

TEST(SerializableTest, BuilderCopiesItselfIntoAnObject) {
    SerializableJsonObject builder;
    builder.string("a", "1");
    json::Object target;
    // This member must be gone afterwards: the builder replaces the target's content instead of
    // adding to it.
    target["old"] = json::Null();
    ASSERT_TRUE(builder.populateJsonObject(target));
    EXPECT_EQ(static_cast<const json::Object&>(builder), target);
    // Source and target are the same object here, so clearing the target before copying would lose
    // the member.
    ASSERT_TRUE(builder.populateJsonObject(builder));  // itself: unchanged
    EXPECT_EQ(1u, builder.Size());

    // clone hands over a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<Serializable> copy(builder.clone());
    EXPECT_EQ(builder.toJson(), copy->toJson());
}

TEST(SerializableTest, FailuresWriteNothing) {
    FailingRecord failing;
    std::ostringstream out;
    EXPECT_FALSE(failing.serializeToJson(out));
    // Both stream forms, by reference and by pointer, write nothing for a failed record and do not
    // throw, whereas toJson throws.
    out << failing << &failing;
    EXPECT_EQ("", out.str());
    try {
        failing.toJson();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Could not serialize object", e.what());
    }
    EXPECT_THROW(failing.clone(), std::logic_error);

    // A number that is not finite cannot be written as JSON.
    CajunRecord record;
    // Populating succeeds with this value; the failure comes while writing, and still no part of
    // the text may reach the stream.
    record.value = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(record.serializeToJson(out));
    EXPECT_EQ("", out.str());
    EXPECT_THROW(record.toJson(), std::runtime_error);

    // The same record works again once its value is finite, and the stream, still empty, receives
    // the whole text.
    record.value = 3;
    out << record;
    EXPECT_EQ("{\n\t\"value\" : 3\n}", out.str());
}

TEST(SerializableRapidJsonTest, WritesThePrettyFormOrFallsBackToCajun) {
    RapidRecord record;
    // The RapidJSON layout differs from the Cajun one: four spaces, no space before the colon, and
    // a whole double written as 2.0.
    EXPECT_EQ("{\n    \"n\": 2.0,\n    \"s\": \"a/b\"\n}", record.toJson());

    json::Object converted;
    // Unlike the builder's populateJsonObject, this conversion adds to what the object holds:
    // "first" stays in front, and n and s make three.
    converted["first"] = json::Null();
    ASSERT_TRUE(record.populateJsonObject(converted));
    EXPECT_EQ(3u, converted.Size());
    EXPECT_EQ("first", converted.Begin()->name);

    record.rapidSide = false;
    record.cajunSide = true;
    EXPECT_EQ("{\n\t\"cajun\" : true\n}", record.toJson());
    rapidjson::Document document;
    document.SetObject();
    // The RapidJSON side is filled from the Cajun members when the record's own RapidJSON method
    // returns false, so the fallback works in both directions.
    ASSERT_TRUE(record.populateRapidJsonObject(document, document.GetAllocator()));
    ASSERT_TRUE(document.HasMember("cajun"));
    EXPECT_TRUE(document["cajun"].GetBool());

    // With neither side on offer, the stream form reports false and the string form throws.
    record.cajunSide = false;
    std::ostringstream out;
    EXPECT_FALSE(record.serializeToJson(out));
    EXPECT_THROW(record.toJson(), std::runtime_error);
}

// The NaN passes through AddMember and is refused when the text is written. By then the opening
// brace could already be out, so the empty stream shows that output is held back until it is
// complete.
TEST(SerializableRapidJsonTest, NonFiniteNumbersFailWithoutPartialOutput) {
    RapidRecord record;
    record.number = std::nan("");
    std::ostringstream out;
    EXPECT_FALSE(record.serializeToJson(out));
    EXPECT_EQ("", out.str());
    EXPECT_THROW(record.toJson(), std::runtime_error);
}

TEST(SerializableRapidJsonObjectTest, BuilderAppendsEveryCall) {
    rapidjson::Document source;
    source.Parse("{\"list\":[1,2],\"obj\":{\"x\":true}}");
    json::Object cajun;
    cajun["c"] = json::Number(3);

    SerializableRapidJsonObject builder;
    // Calls append without looking for an earlier name, so both k members stay. Integers keep
    // their own type on this side: 2^53 + 1 is written exactly, where the Cajun builder rounds it
    // to an even number.
    builder.string("k", "a")
        .string("k", "b")
        .int64("big", (int64_t(1) << 53) + 1)
        .int32("i", -1)
        .number("d", 0.25)
        .boolean("f", false)
        .array("list", source["list"])
        .object("obj", source["obj"])
        .jsonObject("cajun", cajun);
    EXPECT_EQ(
        "{\n"
        "    \"k\": \"a\",\n"
        "    \"k\": \"b\",\n"
        "    \"big\": 9007199254740993,\n"
        "    \"i\": -1,\n"
        "    \"d\": 0.25,\n"
        "    \"f\": false,\n"
        "    \"list\": [\n        1,\n        2\n    ],\n"
        "    \"obj\": {\n        \"x\": true\n    },\n"
        "    \"cajun\": {\n        \"c\": 3\n    }\n"
        "}",
        builder.toJson());

    // Copies: the source may go away.
    source.SetNull();
    // Made after the source was set to null, so the list and obj members in both texts must come
    // from the builders' own copies.
    std::unique_ptr<Serializable> copy(builder.clone());
    EXPECT_EQ(builder.toJson(), static_cast<SerializableRapidJsonObject&>(*copy).toJson());

    // The Cajun side cannot hold the duplicate name.
    json::Object object;
    EXPECT_THROW(builder.populateJsonObject(object), json::Exception);
}

}  // namespace
