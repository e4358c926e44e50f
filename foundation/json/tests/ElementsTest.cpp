#include <gtest/gtest.h>

#include <functional>

#include "foundation/json/Elements.h"

namespace {

json::Object sample() {
    json::Object object;
    object["b"] = json::Number(1);
    object["a"] = json::String("x");
    object["c"] = json::Boolean(true);
    return object;
}

TEST(JsonObjectTest, KeepsInsertionOrderAndReplacesInPlace) {
    json::Object object = sample();
    object["b"] = json::Number(2);  // an existing name keeps its place

    std::vector<std::string> names;
    for (const json::Object::Member& member : object) {
        names.push_back(member.name);
    }
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), names);
    EXPECT_EQ(3u, object.Size());
    EXPECT_EQ(2.0, static_cast<const json::Number&>(object.Find("b")->element).Value());
}

TEST(JsonObjectTest, InsertRefusesADuplicateName) {
    json::Object object = sample();
    try {
        object.Insert(json::Object::Member("a", json::Number(5)));
        FAIL() << "duplicate accepted";
    } catch (const json::Exception& e) {
        EXPECT_STREQ("Object member already exists: a", e.what());
    }
    EXPECT_EQ(3u, object.Size());
    EXPECT_EQ(json::UnknownElement(json::String("x")), object.Find("a")->element);

    object.Insert(json::Object::Member("first", json::Null()), object.Begin());
    EXPECT_EQ("first", object.Begin()->name);
}

TEST(JsonObjectTest, ConstAccessThrowsWhereNonConstAccessCreates) {
    json::Object object = sample();
    const json::Object& view = object;
    EXPECT_THROW(view["missing"], json::Exception);
    EXPECT_EQ(3u, object.Size());

    // Reading through a non-const object appends a Null and turns it into the asked kind.
    json::String created = object["missing"];
    EXPECT_EQ("", created.Value());
    EXPECT_EQ(4u, object.Size());
    EXPECT_EQ(object.End(), object.Find("absent"));
}

TEST(JsonElementTest, ReadingAsAnotherKindIsABadCast) {
    const json::UnknownElement number = json::Number(3);
    const json::UnknownElement text = json::String("3");
    struct Case {
        const json::UnknownElement& element;
        std::function<void(const json::UnknownElement&)> read;
    };
    const Case cases[] = {
        {number,
         [](const json::UnknownElement& e) {
             json::String s = e;
             (void)s;
         }},
        {number,
         [](const json::UnknownElement& e) {
             json::Boolean b = e;
             (void)b;
         }},
        {number,
         [](const json::UnknownElement& e) {
             const json::Object& o = e;
             (void)o;
         }},
        {text,
         [](const json::UnknownElement& e) {
             json::Number n = e;
             (void)n;
         }},
        {text,
         [](const json::UnknownElement& e) {
             const json::Array& a = e;
             (void)a;
         }},
        {text, [](const json::UnknownElement& e) { e["key"]; }},
        {text, [](const json::UnknownElement& e) { e[size_t(0)]; }},
    };
    for (const Case& c : cases) {
        try {
            c.read(c.element);
            ADD_FAILURE() << "read succeeded";
        } catch (const json::Exception& e) {
            EXPECT_STREQ("Bad cast", e.what());
        }
    }
    json::Number n = number;
    EXPECT_EQ(3.0, n.Value());
    double d = n;
    EXPECT_EQ(3.0, d);
}

TEST(JsonElementTest, WriteAccessBuildsNestedValues) {
    json::UnknownElement root;
    root["list"][size_t(2)] = json::String("third");
    root["flag"] = json::Boolean(false);

    const json::Object& object = root;
    const json::Array& list = object["list"];
    ASSERT_EQ(3u, list.Size());
    EXPECT_EQ(json::UnknownElement(json::Null()), list[0]);
    EXPECT_EQ(json::UnknownElement(json::String("third")), list[2]);
    EXPECT_THROW(list[3], json::Exception);
}

TEST(JsonElementTest, AssigningAChildToItsParentKeepsTheChild) {
    json::UnknownElement root;
    root["child"]["leaf"] = json::Number(7);
    const json::UnknownElement copy = root;

    root = root["child"];
    EXPECT_EQ(json::UnknownElement(json::Number(7)),
              static_cast<const json::Object&>(root)["leaf"]);

    json::UnknownElement moved = copy;
    moved = std::move(moved["child"]);
    EXPECT_EQ(json::UnknownElement(json::Number(7)),
              static_cast<const json::Object&>(moved)["leaf"]);
}

TEST(JsonElementTest, EqualityComparesKindThenValue) {
    EXPECT_EQ(json::UnknownElement(sample()), json::UnknownElement(sample()));
    EXPECT_NE(json::UnknownElement(json::Number(1)), json::UnknownElement(json::String("1")));
    EXPECT_NE(json::UnknownElement(json::Number(0)), json::UnknownElement(json::Boolean(false)));
    EXPECT_EQ(json::UnknownElement(), json::UnknownElement(json::Null()));

    json::Object reordered;
    reordered["a"] = json::String("x");
    reordered["b"] = json::Number(1);
    reordered["c"] = json::Boolean(true);
    EXPECT_NE(sample(), reordered);  // order is part of the value
}

TEST(JsonArrayTest, InsertAppendsOrPlacesBefore) {
    json::Array array;
    array.Insert(json::Number(1));
    array.Insert(json::Number(3));
    array.Insert(json::Number(2), array.Begin() + 1);
    std::vector<double> values;
    for (const json::UnknownElement& element : array) {
        values.push_back(static_cast<const json::Number&>(element).Value());
    }
    EXPECT_EQ((std::vector<double>{1, 2, 3}), values);
    array.Erase(array.Begin());
    EXPECT_EQ(2u, array.Size());
    array.Clear();
    EXPECT_TRUE(array.Empty());
}

}  // namespace
