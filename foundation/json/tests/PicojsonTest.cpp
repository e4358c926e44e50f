/*
 * Fixes the exact text that picojson writes for values built by hand, and the values and errors it
 * gives for texts it reads. The writer tests compare whole strings, so number format, escapes,
 * member order and indentation are all part of the contract. Most parse tests go through the
 * writer or a std::map to compare what was read, so a change in the writer can break them as well.
 * Failed parses matter as much as good ones: the output value then holds what was read up to the
 * error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/json/picojson.h"

namespace {

// Turns integer arguments such as 0 or 42 into double before a constructor is chosen, so the value
// is a number whatever the literal's type. A NaN or an infinity throws here, at construction.
picojson::value num(double n) {
    return picojson::value(n);
}

TEST(PicojsonWriterTest, CompactFormRules) {
    const struct {
        picojson::value value;
        const char* text;
    } cases[] = {
        {picojson::value(), "null"},
        {picojson::value(true), "true"},
        {num(0), "0"},
        {num(-0.0), "-0"},
        {num(42), "42"},
        {num(-1234567), "-1234567"},
        {num(9007199254740991.0), "9007199254740991"},
        {num(9007199254740992.0), "9007199254740992"},  // 2^53 itself: 17 digits
        {num(1e20), "1e+20"},
        {num(0.1), "0.10000000000000001"},
        {num(2.5), "2.5"},
        {num(-1.5e-7), "-1.4999999999999999e-07"},
        {picojson::value("/tessel/v1/session"), "\"\\/tessel\\/v1\\/session\""},
        {picojson::value("q\"b\\\b\f\n\r\t"), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\""},
        {picojson::value(std::string("\x01\x1f\x7f\xc3\xa9", 5)),
         "\"\\u0001\\u001f\\u007f\xc3\xa9\""},
        {picojson::value(picojson::array{num(1), picojson::value("a"), picojson::value()}),
         "[1,\"a\",null]"},
        {picojson::value(picojson::object_type, false), "{}"},
        {picojson::value(picojson::array_type, false), "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.value.serialize());
    }
}

// Members go in as b, B and resource, content, actionType, and come out sorted by byte value: B
// (0x42) stands before b (0x62). Code that compares or signs the serialized text depends on this
// order.
TEST(PicojsonWriterTest, EnvelopeMembersAreInByteOrder) {
    picojson::object content;
    content["b"] = picojson::value(true);
    content["B"] = num(1);
    picojson::object envelope;
    envelope["resource"] = picojson::value("/tessel/v1/session");
    envelope["content"] = picojson::value(content);
    envelope["actionType"] = num(1);
    EXPECT_EQ(
        "{\"actionType\":1,\"content\":{\"B\":1,\"b\":true},\"resource\":\"\\/tessel\\/v1\\/"
        "session\"}",
        picojson::value(envelope).serialize());
}

TEST(PicojsonWriterTest, PrettyFormIndentsTwoSpacesAndEndsWithALineFeed) {
    picojson::object inner;
    inner["x"] = picojson::value(picojson::array{num(1), num(2)});
    // An empty array stays on one line as [], while a filled one puts each item on its own line.
    inner["e"] = picojson::value(picojson::array());
    picojson::object outer;
    outer["key"] = picojson::value("v");
    outer["inner"] = picojson::value(inner);
    EXPECT_EQ(
        "{\n"
        "  \"inner\": {\n"
        "    \"e\": [],\n"
        "    \"x\": [\n"
        "      1,\n"
        "      2\n"
        "    ]\n"
        "  },\n"
        "  \"key\": \"v\"\n"
        "}\n",
        picojson::value(outer).serialize(true));
    // The closing line feed belongs to the whole text, not to objects: a bare number gets it too.
    EXPECT_EQ("3\n", num(3).serialize(true));
}

TEST(PicojsonValueTest, KindsAndAccess) {
    // Refused when the value is made, so the writer does not meet a number that JSON cannot
    // express.
    EXPECT_THROW(num(std::nan("")), std::overflow_error);
    EXPECT_THROW(num(std::numeric_limits<double>::infinity()), std::overflow_error);

    picojson::value v;
    ASSERT_TRUE(picojson::parse(v, "{\"n\":1.5,\"s\":\"x\",\"a\":[true]}").empty());
    EXPECT_TRUE(v.is<picojson::object>());
    EXPECT_TRUE(v.contains("n"));
    EXPECT_FALSE(v.contains("missing"));
    EXPECT_EQ(1.5, v.get("n").get<double>());
    // A missing name reads as null instead of throwing, and so does index 5 of a one-item array
    // below. Callers that must tell a missing member from a null one have to ask contains first.
    EXPECT_TRUE(v.get("missing").is<picojson::null>());
    EXPECT_TRUE(v.get("a").get(0).get<bool>());
    EXPECT_TRUE(v.get("a").get(5).is<picojson::null>());
    // Asking for the wrong kind throws, unlike asking for a missing member. The next line does so
    // with an index into an object.
    EXPECT_THROW(v.get("s").get<double>(), std::runtime_error);
    EXPECT_THROW(v.get(0), std::runtime_error);
    // For a string, to_str gives the bare characters, without the quotes that serialize adds.
    EXPECT_EQ("x", v.get("s").to_str());

    // Setting through the reference returned by get changes the member in place, and may change
    // its kind: n was the number 1.5 and is now text.
    v.get<picojson::object>()["n"].set<std::string>("now text");
    EXPECT_TRUE(v.get("n").is<std::string>());
    picojson::value copy = v;
    EXPECT_EQ(v, copy);
    // Erasing from the copy must leave v with its s member. If the two shared their members, they
    // would still be equal on the next line.
    copy.get<picojson::object>().erase("s");
    EXPECT_NE(v, copy);
}

TEST(PicojsonParseTest, Results) {
    // A repeated name keeps its last value. On an error, a member whose value was not reached is
    // left out: in the case ending in "a": the names b and c stay and a does not. A repeated name
    // whose new value is a bad number keeps the earlier one, so b stays 1 before 1e999, but an
    // array cut short does replace the earlier value. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it reads back as 9007199254740992.
    const struct {
        std::string text;
        bool ok;
        // Null means that only success or failure is checked, as for the thousand open brackets.
        const char* reserialized;  // what `out` holds afterwards
    } cases[] = {
        {"{\"b\":1,\"a\":[1,2]}", true, "{\"a\":[1,2],\"b\":1}"},
        {"  [1] trailing", true, "[1]"},  // only the first value is read
        {"{\"k\":1,\"k\":2}", true, "{\"k\":2}"},
        {"-0", true, "-0"},
        {"[0,-1,999999999999999,-999999999999999,9007199254740993,12345678901234567890]", true,
         "[0,-1,999999999999999,-999999999999999,9007199254740992,1.2345678901234567e+19]"},
        {"123456789.123456789", true, "123456789.12345679"},
        {"\"a\\/b\\u00e9\"", true, "\"a\\/b\xc3\xa9\""},
        {"", false, "null"},
        {"nul", false, "null"},
        {"1e400", false, "null"},
        {"[1,2,", false, "[1,2]"},  // what was read before the error stays
        {"{\"a\":{\"b\":[true,", false, "{\"a\":{\"b\":[true]}}"},
        {std::string(1000, '['), false, nullptr},
        // Members out of order, repeated around nested objects, and cut short.
        {"{\"b\":{\"y\":1,\"x\":2,\"y\":3},\"a\":0,\"b\":{\"z\":[{\"q\":1,\"p\":2}]},\"c\":1}", true,
         "{\"a\":0,\"b\":{\"z\":[{\"p\":2,\"q\":1}]},\"c\":1}"},
        {"{\"k\":1,\"j\":{\"c\":1,\"b\":2,\"c\":3,\"a\":", false,
         "{\"j\":{\"b\":2,\"c\":3},\"k\":1}"},
        {"{\"k\":1,\"k\":[1,{\"m\":2,\"l\":", false, "{\"k\":[1,{\"m\":2}]}"},
        {"{\"b\":1,\"a\":2,\"b\"", false, "{\"a\":2,\"b\":1}"},
        {"{\"b\":1,\"a\":2,\"b\":1e999}", false, "{\"a\":2,\"b\":1}"},
    };
    for (const auto& c : cases) {
        // Starts as true, so that a failed parse is seen to replace the old value: "nul" has to
        // leave null behind, not true.
        picojson::value out(true);
        const std::string error = picojson::parse(out, c.text);
        EXPECT_EQ(c.ok, error.empty()) << c.text.substr(0, 40) << ": " << error;
        if (c.reserialized != nullptr) {
            EXPECT_EQ(c.reserialized, out.serialize()) << c.text.substr(0, 40);
        }
    }
}

// A large object in no order, with repeated names, reads as a map holding each name once with
// its last value.
TEST(PicojsonParseTest, LargeObjectsInAnyOrderKeepEachNamesLastValue) {
    const int count = 5000;
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        // 7919 and 5000 share no factor, so the remainders cover 0 to 4999 without a repeat: i = 1
        // gives 2919 and i = 2 gives 838. The largest product, 4999 * 7919, still fits an int.
        const int n = (i * 7919) % count;  // every number once, scattered
        text += "\"n" + std::to_string(n) + "\":" + std::to_string(-n) + ",";
    }
    // Repeats every third name with the opposite sign, long after its first appearance, so that
    // the later value can be told from the earlier.
    for (int n = 0; n < count; n += 3) {
        text += "\"n" + std::to_string(n) + "\":" + std::to_string(n) + ",";
    }
    // The members before this one all end in a comma, so the last one closes the list without a
    // stray comma.
    text += "\"last\":null}";
    picojson::value v;
    ASSERT_EQ("", picojson::parse(v, text));
    const picojson::object& members = v.get<picojson::object>();
    // The repeats add no members; the one extra is "last".
    EXPECT_EQ(static_cast<size_t>(count + 1), members.size());
    for (int n = 0; n < count; ++n) {
        const picojson::value& member = v.get("n" + std::to_string(n));
        ASSERT_TRUE(member.is<double>()) << n;
        // Name n3 was repeated and reads 3, while n4 was not and reads -4.
        EXPECT_EQ(n % 3 == 0 ? n : -n, member.get<double>()) << n;
    }
    EXPECT_TRUE(v.get("last").is<picojson::null>());
    // Iteration over the members must follow byte order, so that n10 comes before n9.
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
}

// Names in the orders that texts come in (sorted as this writer sorts them, backwards, numbered
// as people number them, repeated at once or later): the map holds each name once, in byte
// order, with its last value.
TEST(PicojsonParseTest, ObjectsInEveryOrderReadAsTheirSortedMap) {
    const int count = 300;
    std::vector<std::vector<std::string>> orders(5);
    for (int i = 0; i < count; ++i) {
        orders[2].push_back("key" + std::to_string(i));  // numbered: key9 < key10 is false
    }
    orders[0] = orders[2];
    std::sort(orders[0].begin(), orders[0].end());
    orders[1] = orders[0];
    std::reverse(orders[1].begin(), orders[1].end());
    for (const std::string& name : orders[2]) {
        orders[3].push_back(name);
        orders[3].push_back(name);  // at once
    }
    orders[4] = orders[0];
    // The sorted run of 300 names is followed by key0 to key149 again and then by key0 a third
    // time. The value of key0 is therefore its last position, 450.
    orders[4].insert(orders[4].end(), orders[2].begin(), orders[2].begin() + count / 2);
    orders[4].push_back(orders[0].front());
    for (const std::vector<std::string>& order : orders) {
        std::map<std::string, double> expected;
        std::string text = "{";
        for (size_t i = 0; i < order.size(); ++i) {
            text += (i > 0 ? ",\"" : "\"") + order[i] + "\":" + std::to_string(i);
            // A member's value is its position in the text, so overwriting leaves the last
            // position: with names doubled at once, key0 stands at 0 and 1 and must read 1.
            expected[order[i]] = static_cast<double>(i);
        }
        text += "}";
        picojson::value v;
        ASSERT_EQ("", picojson::parse(v, text));
        const picojson::object& members = v.get<picojson::object>();
        std::map<std::string, double> read;
        for (const auto& member : members) {
            read[member.first] = member.second.get<double>();
        }
        EXPECT_EQ(expected, read) << text.substr(0, 60);
        // The copy into a std::map would merge a name held twice, so the size of the parsed object
        // is compared separately.
        EXPECT_EQ(expected.size(), members.size());
    }
}

TEST(PicojsonParseTest, IteratorAndStreamForms) {
    const std::string text = "{\"a\":1} rest";
    picojson::value v;
    std::string error;
    // The iterator form returns the place where reading stopped, just past the closing brace, so a
    // caller can go on with the rest.
    const auto stop = picojson::parse(v, text.begin(), text.end(), &error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(" rest", std::string(stop, text.end()));

    // Each extraction takes one value and leaves the stream before the next. The third finds no
    // value, which sets the stream's fail state and leaves a message in get_last_error.
    std::istringstream in("[true] [false]");
    picojson::value first;
    picojson::value second;
    in >> first >> second;
    EXPECT_EQ("[true]", first.serialize());
    EXPECT_EQ("[false]", second.serialize());
    in >> first;
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(picojson::get_last_error().empty());

    std::ostringstream out;
    out << second;
    EXPECT_EQ("[false]", out.str());
}

}  // namespace
