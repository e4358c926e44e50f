/*
 * Checks the JSON value types both as built by hand and as the reader builds them: member order,
 * lookup by name, reads by kind, copies, moves and the refusal of duplicate names. The first tests
 * use small literal values; the parameterised ones repeat the object checks over sizes around the
 * one from which an index by name is kept. There numbered() builds an object through Insert and
 * objectText() writes the same members as text, so expectedNames() and expectEveryMemberFound()
 * can judge both. The tests share only these helpers and the constant list of sizes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"

namespace {

// The names go in as b, a, c, which is not alphabetical, so a container that sorted by name would
// fail the order checks. The three elements are of three different kinds.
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
    // A sorting container would give a, b, c here, and one that appended again on assignment would
    // give a, c, b.
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), names);
    EXPECT_EQ(3u, object.Size());
    EXPECT_EQ(2.0, static_cast<const json::Number&>(object.Find("b")->element).Value());
}

TEST(JsonObjectTest, InsertRefusesADuplicateName) {
    json::Object object = sample();
    try {
        // The message is checked too, hence the try block instead of EXPECT_THROW. FAIL() leaves
        // the test at once if nothing is thrown.
        object.Insert(json::Object::Member("a", json::Number(5)));
        FAIL() << "duplicate accepted";
    } catch (const json::Exception& e) {
        EXPECT_STREQ("Object member already exists: a", e.what());
    }
    // A refused insert changes nothing: the size is still 3 and "a" still holds "x", not 5.
    EXPECT_EQ(3u, object.Size());
    EXPECT_EQ(json::UnknownElement(json::String("x")), object.Find("a")->element);

    // The optional second argument is the place to insert before; without it a member goes last.
    object.Insert(json::Object::Member("first", json::Null()), object.Begin());
    EXPECT_EQ("first", object.Begin()->name);
}

TEST(JsonObjectTest, ConstAccessThrowsWhereNonConstAccessCreates) {
    json::Object object = sample();
    const json::Object& view = object;
    // The const reference selects the operator that only looks up. The size check after it shows
    // that the failed lookup added no member.
    EXPECT_THROW(view["missing"], json::Exception);
    EXPECT_EQ(3u, object.Size());

    // Reading through a non-const object appends a Null and turns it into the asked kind.
    json::String created = object["missing"];
    EXPECT_EQ("", created.Value());
    EXPECT_EQ(4u, object.Size());
    // Find never creates a member, even on a non-const object, so it is the way to ask whether a
    // name exists.
    EXPECT_EQ(object.End(), object.Find("absent"));
}

TEST(JsonElementTest, ReadingAsAnotherKindIsABadCast) {
    // Both elements are const so that the reads below are checked ones. Reading a non-const
    // element as another kind may change it instead of throwing.
    const json::UnknownElement number = json::Number(3);
    const json::UnknownElement text = json::String("3");
    // The element is held by reference, so the two values above must outlive the table. The read
    // is a function because each case converts to a different type.
    struct Case {
        const json::UnknownElement& element;
        std::function<void(const json::UnknownElement&)> read;
    };
    // Kinds are never converted into each other, even where the value would allow it: the string
    // "3" is not readable as a Number. Indexing by name or by position counts as reading an Object
    // or an Array.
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
            // The conversion must throw inside this call. ADD_FAILURE only records a missing
            // exception, so the remaining cases still run.
            c.read(c.element);
            ADD_FAILURE() << "read succeeded";
        } catch (const json::Exception& e) {
            EXPECT_STREQ("Bad cast", e.what());
        }
    }
    // The matching kind still reads, first as a Number and then from that as a plain double.
    json::Number n = number;
    EXPECT_EQ(3.0, n.Value());
    double d = n;
    EXPECT_EQ(3.0, d);
}

TEST(JsonElementTest, WriteAccessBuildsNestedValues) {
    json::UnknownElement root;
    // Each step turns a fresh Null into what the access needs: root becomes an object, "list" an
    // array. Writing position 2 of the empty array makes it three long, with Nulls at 0 and 1.
    root["list"][size_t(2)] = json::String("third");
    root["flag"] = json::Boolean(false);

    // From here on the reads go through const references, so a wrong name or position throws
    // instead of adding to the value under test.
    const json::Object& object = root;
    const json::Array& list = object["list"];
    ASSERT_EQ(3u, list.Size());
    EXPECT_EQ(json::UnknownElement(json::Null()), list[0]);
    EXPECT_EQ(json::UnknownElement(json::String("third")), list[2]);
    // Position 3 is one past the end; a const array refuses it where the write above made an array
    // grow.
    EXPECT_THROW(list[3], json::Exception);
}

TEST(JsonElementTest, AssigningAChildToItsParentKeepsTheChild) {
    json::UnknownElement root;
    root["child"]["leaf"] = json::Number(7);
    // Taken before root is overwritten, so the move half of the test starts from the same nested
    // value.
    const json::UnknownElement copy = root;

    // The source lives inside the destination. Releasing the old value of root before the child is
    // copied would destroy what is being assigned.
    root = root["child"];
    // The const cast makes a missing "leaf" throw. Had root stayed the outer object, it would hold
    // only "child" and this lookup would fail.
    EXPECT_EQ(json::UnknownElement(json::Number(7)),
              static_cast<const json::Object&>(root)["leaf"]);

    json::UnknownElement moved = copy;
    // Same overlap with a move: the child has to be taken out of its parent before the parent's
    // old content goes away.
    moved = std::move(moved["child"]);
    EXPECT_EQ(json::UnknownElement(json::Number(7)),
              static_cast<const json::Object&>(moved)["leaf"]);
}

TEST(JsonElementTest, EqualityComparesKindThenValue) {
    EXPECT_EQ(json::UnknownElement(sample()), json::UnknownElement(sample()));
    // Values that look alike differ when their kinds do: 1 is not "1", and 0 is not false. A
    // default element, however, equals an explicit Null.
    EXPECT_NE(json::UnknownElement(json::Number(1)), json::UnknownElement(json::String("1")));
    EXPECT_NE(json::UnknownElement(json::Number(0)), json::UnknownElement(json::Boolean(false)));
    EXPECT_EQ(json::UnknownElement(), json::UnknownElement(json::Null()));

    // The same three members and values as sample(), but in the order a, b, c instead of b, a, c.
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
    // Begin() + 1 is the place of the 3, so the 2 lands before it and the array reads 1, 2, 3.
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

namespace elements_test {

// Objects of every size around the one from which they keep an index by name.
const size_t kSizes[] = {0, 1, json::Object::kIndexFromSize - 1, json::Object::kIndexFromSize,
                         json::Object::kIndexFromSize + 1, 1000};

// As text these names sort differently than by number, member10 coming before member2. In the
// larger objects an order by name is therefore told apart from insertion order.
std::string nameOf(size_t i) {
    return "member" + std::to_string(i);
}

// Member i holds the number i, so a lookup that lands on the wrong member shows in the value as
// well as in the name.
json::Object numbered(size_t count) {
    json::Object object;
    for (size_t i = 0; i < count; ++i) {
        object.Insert(json::Object::Member(nameOf(i), json::Number(static_cast<double>(i))));
    }
    return object;
}

// Walks the members without any lookup by name, so the order is checked independently of Find.
std::vector<std::string> namesOf(const json::Object& object) {
    std::vector<std::string> names;
    for (const json::Object::Member& member : object) {
        names.push_back(member.name);
    }
    return names;
}

std::vector<std::string> expectedNames(size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        names.push_back(nameOf(i));
    }
    return names;
}

// Every member is found by its name and holds its own value; absent names are not found.
void expectEveryMemberFound(const json::Object& object, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto found = object.Find(nameOf(i));
        // A fatal assertion returns only from the function it stands in: it ends this helper,
        // while the calling test runs on.
        ASSERT_NE(object.End(), found) << nameOf(i);
        EXPECT_EQ(nameOf(i), found->name);
        EXPECT_EQ(json::UnknownElement(json::Number(static_cast<double>(i))), found->element);
    }
    // With a count of 3 this asks for member3. Callers may add members under other names, since
    // the size is not checked here, but not one with this name.
    EXPECT_EQ(object.End(), object.Find(nameOf(count)));
    EXPECT_EQ(object.End(), object.Find(""));
}

// The parameter is the number of members to start from; the fixture itself holds no state.
class JsonObjectBySizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(JsonObjectBySizeTest, KeepsOrderAndFindsEachNameOnce) {
    const size_t count = GetParam();
    json::Object object = numbered(count);
    EXPECT_EQ(expectedNames(count), namesOf(object));
    expectEveryMemberFound(object, count);

    // Through the non-const access an existing name keeps its place; a new one goes last.
    if (count > 0) {
        object[nameOf(count / 2)] = json::String("replaced");
        EXPECT_EQ(json::UnknownElement(json::String("replaced")),
                  object.Find(nameOf(count / 2))->element);
    }
    // Starting from kIndexFromSize - 1 members, this append brings the object to the size from
    // which it keeps an index, so the switch happens during the test.
    object["appended"] = json::Boolean(true);
    std::vector<std::string> names = expectedNames(count);
    names.push_back("appended");
    EXPECT_EQ(names, namesOf(object));
}

TEST_P(JsonObjectBySizeTest, InsertRefusesEveryNameTakenWhereverItSits) {
    const size_t count = GetParam();
    json::Object object = numbered(count);
    // For a count of 0, count - 1 wraps round to the largest size_t, and the check below skips it
    // along with the two zeros. For a count of 1 the three values are all 0 and the same name is
    // tried three times.
    for (const size_t i : {size_t{0}, count / 2, count - 1}) {
        if (i >= count) {
            continue;
        }
        try {
            // The new member is aimed at the front while the taken name may sit anywhere, so the
            // refusal has to search the whole object and not just the place given.
            object.Insert(json::Object::Member(nameOf(i), json::Null()), object.Begin());
            ADD_FAILURE() << "duplicate " << nameOf(i) << " accepted";
        } catch (const json::Exception& e) {
            EXPECT_EQ("Object member already exists: " + nameOf(i), std::string(e.what()));
        }
    }
    // After the refused inserts both the order and the numbers are intact; none of the Nulls was
    // stored.
    EXPECT_EQ(expectedNames(count), namesOf(object));
    expectEveryMemberFound(object, count);
}

TEST_P(JsonObjectBySizeTest, ErasedNamesAreGoneAndFreeToInsertAgain) {
    const size_t count = GetParam();
    json::Object object = numbered(count);
    if (count == 0) {
        // Nothing to erase: an empty object finds no name.
        EXPECT_EQ(object.End(), object.Find(nameOf(0)));
        return;
    }
    // Removing the first member moves every later one down a place, so anything that remembers
    // positions has to follow.
    object.Erase(object.Find(nameOf(0)));
    EXPECT_EQ(object.End(), object.Find(nameOf(0)));
    EXPECT_EQ(count - 1, object.Size());
    // Placed before the first member, it is first again and found.
    object.Insert(json::Object::Member(nameOf(0), json::Number(0)), object.Begin());
    EXPECT_EQ(expectedNames(count), namesOf(object));
    expectEveryMemberFound(object, count);

    // Clearing must forget the names too. Otherwise member0 would still be found, or refused when
    // it is inserted again below.
    object.Clear();
    EXPECT_TRUE(object.Empty());
    EXPECT_EQ(object.End(), object.Find(nameOf(0)));
    object.Insert(json::Object::Member(nameOf(0), json::Number(0)));
    expectEveryMemberFound(object, 1);
}

// Erasing fills the index's gaps from later entries: whatever was erased before, every member
// left is still found and every erased one is not.
TEST_P(JsonObjectBySizeTest, ManyErasuresLeaveTheRestFound) {
    const size_t count = GetParam();
    json::Object object = numbered(count);
    // Erases the odd members, leaving about half. An object that starts at kIndexFromSize falls
    // below that size on the way, and lookups must stay right across the change.
    for (size_t i = 1; i < count; i += 2) {
        object.Erase(object.Find(nameOf(i)));
    }
    for (size_t i = 0; i < count; ++i) {
        const auto found = object.Find(nameOf(i));
        if (i % 2 == 1) {
            EXPECT_EQ(object.End(), found) << nameOf(i);
        } else {
            ASSERT_NE(object.End(), found) << nameOf(i);
            EXPECT_EQ(json::UnknownElement(json::Number(static_cast<double>(i))), found->element);
        }
    }
    // The rest, from the last down, then everything back again.
    for (size_t i = count; i-- > 0;) {
        if (i % 2 == 0) {
            object.Erase(object.Find(nameOf(i)));
            EXPECT_EQ(object.End(), object.Find(nameOf(i)));
        }
    }
    EXPECT_TRUE(object.Empty());
    // The emptied object grows through the same sizes again, and no trace of the erased names may
    // refuse an insert or change the order.
    for (size_t i = 0; i < count; ++i) {
        object.Insert(json::Object::Member(nameOf(i), json::Number(static_cast<double>(i))));
    }
    EXPECT_EQ(expectedNames(count), namesOf(object));
    expectEveryMemberFound(object, count);
}

TEST_P(JsonObjectBySizeTest, CopiesAndMovesFindTheirOwnMembers) {
    const size_t count = GetParam();
    const json::Object original = numbered(count);

    json::Object copy(original);
    copy["extra"] = json::Null();
    expectEveryMemberFound(copy, count);
    EXPECT_EQ(original.End(), original.Find("extra"));  // the copy's index is its own
    if (count > 0) {
        // Writes through the iterator into the copy; the original must still hold 0, so the two
        // share no elements.
        copy.Find(nameOf(0))->element = json::String("changed");
        EXPECT_EQ(json::UnknownElement(json::Number(0)), original.Find(nameOf(0))->element);
    }

    json::Object assigned;
    // Gives the target a member of its own first, which the assignment has to drop from both the
    // members and the lookup.
    assigned["stale"] = json::Null();
    assigned = original;
    EXPECT_EQ(original, assigned);
    EXPECT_EQ(assigned.End(), assigned.Find("stale"));
    expectEveryMemberFound(assigned, count);

    json::Object moved(std::move(assigned));
    expectEveryMemberFound(moved, count);
    json::Object moveAssigned;
    // The target starts empty here; moving into an object that already has members is covered by
    // the test of reads between changes.
    moveAssigned = std::move(moved);
    expectEveryMemberFound(moveAssigned, count);
    EXPECT_EQ(expectedNames(count), namesOf(moveAssigned));

    // An object inside an element, copied and moved with it.
    json::UnknownElement holder = original;
    json::UnknownElement holderCopy = holder;
    expectEveryMemberFound(static_cast<const json::Object&>(holderCopy), count);
    json::UnknownElement holderMoved = std::move(holderCopy);
    expectEveryMemberFound(static_cast<const json::Object&>(holderMoved), count);
}

TEST_P(JsonObjectBySizeTest, AssigningAMemberItsOwnParentKeepsBoth) {
    const size_t count = GetParam();
    json::Object outer;
    outer["inner"] = numbered(count);
    // The inner object replaces the outer one that holds it: copy, then move.
    json::Object replaced = outer;
    // The cast yields a reference into the very object being assigned to. The inner members must
    // be copied before the outer ones are released.
    replaced = static_cast<const json::Object&>(replaced["inner"]);
    expectEveryMemberFound(replaced, count);
    json::Object movedInto = outer;
    movedInto = std::move(static_cast<json::Object&>(movedInto["inner"]));
    expectEveryMemberFound(movedInto, count);
}

// Reads in the members' own order, with members erased, inserted and moved between the reads:
// each read answers from the object as it is at that moment.
TEST_P(JsonObjectBySizeTest, ReadsInOrderFollowChangesBetweenThem) {
    const size_t count = GetParam();
    json::Object object = numbered(count);
    // Each even member is read, then the one after it is erased before it is asked for.
    for (size_t i = 0; i < count; i += 2) {
        const auto found = object.Find(nameOf(i));
        ASSERT_NE(object.End(), found) << nameOf(i);
        if (std::next(found) != object.End()) {
            // The iterator is not used again after this call; each pass looks up a new one.
            object.Erase(std::next(found));
        }
        EXPECT_EQ(object.End(), object.Find(nameOf(i + 1)));
    }
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(i % 2 == 1, object.Find(nameOf(i)) == object.End()) << nameOf(i);
    }

    // A member placed just after the one read is the next one found.
    object = numbered(count);
    for (size_t i = 0; i < count; ++i) {
        const auto found = object.Find(nameOf(i));
        ASSERT_NE(object.End(), found) << nameOf(i);
        if (i == count / 2) {
            // With 4 members, "placed" goes between member2 and member3. The loop then goes on and
            // must find member3 one place further than before.
            object.Insert(json::Object::Member("placed", json::Boolean(true)), std::next(found));
            ASSERT_NE(object.End(), object.Find("placed"));
            EXPECT_EQ(json::UnknownElement(json::Boolean(true)), object.Find("placed")->element);
        }
    }

    // Read to the end, then moved, cleared or refilled: nothing is found that is not there.
    object = numbered(count);
    expectEveryMemberFound(object, count);
    json::Object moved(std::move(object));
    EXPECT_EQ(moved.End(), moved.Find(nameOf(count)));
    // A moved-from object answers as an empty one and, as the next lines show, takes new members
    // without disturbing those that moved away.
    EXPECT_EQ(object.End(), object.Find(nameOf(0)));
    object["after"] = json::Null();
    EXPECT_NE(object.End(), object.Find("after"));
    expectEveryMemberFound(moved, count);
    // One member more than the object moved in below, so a leftover lookup entry for nameOf(count)
    // would be noticed.
    json::Object assigned = numbered(count + 1);
    expectEveryMemberFound(assigned, count + 1);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.End(), assigned.Find(nameOf(count)));
    expectEveryMemberFound(assigned, count);
    assigned.Clear();
    EXPECT_EQ(assigned.End(), assigned.Find(nameOf(0)));
    // This member now takes the first place, where member0 used to be. A lookup that trusted the
    // old position without comparing names would wrongly find member0.
    assigned["again"] = json::Null();
    EXPECT_NE(assigned.End(), assigned.Find("again"));
    EXPECT_EQ(assigned.End(), assigned.Find(nameOf(0)));
}

// Members read in another order than their own: backwards, and striding through.
TEST_P(JsonObjectBySizeTest, ReadsInAnyOrderFindEachMember) {
    const size_t count = GetParam();
    const json::Object object = numbered(count);
    for (size_t i = count; i-- > 0;) {
        ASSERT_NE(object.End(), object.Find(nameOf(i))) << nameOf(i);
        EXPECT_EQ(nameOf(i), object.Find(nameOf(i))->name);
    }
    for (size_t stride = 0; stride < count; ++stride) {
        // With 1000 members the order is 0, 7, 14 up to 994, then 1. As 7 and 1000 share no
        // factor, each member is visited once; a count divisible by 7 would revisit a few of them.
        // A count of 0 never gets here, so there is no division by zero.
        const size_t i = (stride * 7) % count;
        const auto found = object.Find(nameOf(i));
        ASSERT_NE(object.End(), found) << nameOf(i);
        EXPECT_EQ(json::UnknownElement(json::Number(static_cast<double>(i))), found->element);
        // A miss between two hits: the name continues an existing one by a letter, so matching
        // only the beginning would find it wrongly.
        EXPECT_EQ(object.End(), object.Find(nameOf(i) + "x"));
    }
}

// Runs each test of this suite once per listed size; a TEST_P added to the suite gets the same
// sizes.
INSTANTIATE_TEST_SUITE_P(Sizes, JsonObjectBySizeTest, ::testing::ValuesIn(kSizes));

TEST(JsonElementTest, NullsFromEveryWayAreOneKind) {
    json::UnknownElement fresh;
    json::UnknownElement explicitNull = json::Null();
    json::UnknownElement number = json::Number(1);
    json::UnknownElement taken = std::move(number);
    EXPECT_EQ(fresh, explicitNull);
    EXPECT_EQ(fresh, number);  // a moved-from element is a usable Null
    EXPECT_NE(fresh, taken);
    // std::as_const selects the conversion that only checks the kind. On a non-const element a
    // cast can replace the value, as happens further down, and would then prove nothing.
    EXPECT_NO_THROW(static_cast<const json::Null&>(std::as_const(number)));
    EXPECT_THROW(static_cast<const json::Number&>(std::as_const(fresh)), json::Exception);

    json::UnknownElement turned = json::String("x");
    static_cast<json::Null&>(turned);  // write access as Null replaces the string
    EXPECT_EQ(fresh, turned);
    // The cast first turns the Null into a Number, then the assignment writes 4 through the
    // returned reference into the element itself.
    static_cast<json::Number&>(turned) = json::Number(4);
    EXPECT_EQ(json::UnknownElement(json::Number(4)), turned);
}

// Text of `count` members named as numbered() names them, with member `duplicateOf` named
// again at the end when it is below count.
std::string objectText(size_t count, size_t duplicateOf) {
    // For a count of 2 and duplicateOf 0 the result is {"member0":0,"member1":1,"member0":null}.
    // Passing count as duplicateOf gives text without a duplicate, and a count of 0 gives {}.
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"" : "\"") + nameOf(i) + "\":" + std::to_string(i);
    }
    if (duplicateOf < count) {
        text += ",\"" + nameOf(duplicateOf) + "\":null";
    }
    return text + "}";
}

TEST(JsonReaderTest, ReadsLargeObjectsInOrderAndRefusesEveryDuplicate) {
    for (const size_t count : kSizes) {
        json::Object read;
        json::Reader::Read(read, objectText(count, count));
        EXPECT_EQ(expectedNames(count), namesOf(read)) << count;
        expectEveryMemberFound(read, count);

        // The repeated name stands last in the text, while its first occurrence is at the start,
        // in the middle or right before it. For a count of 0 the wrapped count - 1 and the zeros
        // are skipped.
        for (const size_t duplicate : {size_t{0}, count / 2, count - 1}) {
            if (duplicate >= count) {
                continue;
            }
            json::Object refused;
            try {
                json::Reader::Read(refused, objectText(count, duplicate));
                ADD_FAILURE() << "duplicate " << nameOf(duplicate) << " of " << count;
            } catch (const json::Exception& e) {
                EXPECT_EQ("Object member already exists: " + nameOf(duplicate),
                          std::string(e.what()));
            }
            // A name given twice is no object: the caller's stays as it was.
            json::Object kept = numbered(2);
            // Failure comes back as false here, where Reader::Read throws. The comparison after it
            // covers names, order and values, so a partial merge would show.
            EXPECT_FALSE(ZT::ParseJsonObject(objectText(count, duplicate), kept));
            EXPECT_EQ(numbered(2), kept);
        }
    }
}

// Of several names given twice in one object, the one given twice first in the text is reported,
// whatever the places of their first occurrences.
TEST(JsonReaderTest, ReportsTheFirstNameGivenTwiceInTheText) {
    struct Case {
        size_t count;
        std::vector<size_t> repeated;  // members named again after the count, in this order
        // The member whose second occurrence comes first in the text. In the case {3, {2, 0}, 2}
        // the text names 0, 1, 2, 2, 0: member2 is reported although member0 first appears
        // earlier.
        size_t reported;
    };
    const size_t large = json::Object::kIndexFromSize + 3;
    // One name given many times, before or after another given twice.
    const std::vector<size_t> many(40, 7);
    // Forty repeats of member7 followed by one of member3 still report 7; with the 3 in front, 3
    // is reported.
    std::vector<size_t> manyThenOther = many;
    manyThenOther.push_back(3);
    std::vector<size_t> otherThenMany = many;
    otherThenMany.insert(otherThenMany.begin(), 3);
    const Case cases[] = {
        {3, {2, 0}, 2},
        {3, {0, 2}, 0},
        {large, {large - 1, 0}, large - 1},
        {large, {0, large - 1}, 0},
        {1000, {999, 1, 500}, 999},
        {1000, {500, 500, 1}, 500},
        {1000, many, 7},
        {1000, manyThenOther, 7},
        {1000, otherThenMany, 3},
    };
    for (const Case& c : cases) {
        std::string text = objectText(c.count, c.count);
        // Takes off the closing brace so that more members can follow; it is put back after the
        // loop. The leading commas need at least one member before them, so no case may have a
        // count of 0.
        text.pop_back();
        for (const size_t i : c.repeated) {
            text += ",\"" + nameOf(i) + "\":true";
        }
        text += "}";
        json::Object refused;
        try {
            json::Reader::Read(refused, text);
            ADD_FAILURE() << "accepted " << c.count;
        } catch (const json::Exception& e) {
            EXPECT_EQ("Object member already exists: " + nameOf(c.reported), std::string(e.what()))
                << c.count;
        }
    }
}

// Before any read by name, a parsed object refuses its taken names and erases and finds the
// others.
TEST(JsonReaderTest, ParsedObjectsAnswerChangesBeforeAnyRead) {
    for (const size_t count : kSizes) {
        if (count == 0) {
            continue;
        }
        json::Object read;
        json::Reader::Read(read, objectText(count, count));
        // No Find has run on this object yet, so the refusal must work on what parsing alone left
        // behind.
        EXPECT_THROW(read.Insert(json::Object::Member(nameOf(count - 1))), json::Exception);

        json::Object erased;
        json::Reader::Read(erased, objectText(count, count));
        erased.Erase(erased.Begin());
        EXPECT_EQ(erased.End(), erased.Find(nameOf(0)));
        erased["appended"] = json::Null();
        // With a single member the erase empties the object and "appended" comes first; otherwise
        // member1 has moved up to the front.
        EXPECT_EQ(count == 1 ? std::string("appended") : nameOf(1), erased.Begin()->name);
        for (size_t i = 1; i < count; ++i) {
            EXPECT_NE(erased.End(), erased.Find(nameOf(i))) << nameOf(i);
        }
        json::Object copied;
        {
            json::Object parsed;
            json::Reader::Read(parsed, objectText(count, count));
            // The parsed object is destroyed at the end of this block, before the copy is first
            // used, so the copy may not depend on it for its names.
            copied = parsed;
        }
        EXPECT_THROW(copied.Insert(json::Object::Member(nameOf(0))), json::Exception);
        expectEveryMemberFound(copied, count);
    }
}

// A parsed object is indexed in one pass at its end; from then on it answers as one built member
// by member: erased names are gone and free again, taken ones are refused, nested ones are found.
TEST(JsonReaderTest, ParsedObjectsChangeAsBuiltOnesDo) {
    for (const size_t count : kSizes) {
        json::Object read;
        // For a count of 1 the text is {"inner":{"member0":0},"member0":0}. substr(1) drops the
        // second opening brace but keeps its closing one, which ends the outer object; a count of
        // 0 leaves {"inner":{}}.
        json::Reader::Read(read, "{\"inner\":" + objectText(count, count) +
                                     (count > 0 ? "," : "") + objectText(count, count).substr(1));
        json::Object& inner = read["inner"];
        // Both levels get the same changes. In the outer object "inner" comes first, so its
        // numbered members sit one place further than in the nested one.
        for (json::Object* object : {&read, &inner}) {
            for (size_t i = 1; i < count; i += 2) {
                object->Erase(object->Find(nameOf(i)));
            }
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(i % 2 == 1, object->Find(nameOf(i)) == object->End()) << nameOf(i);
            }
            if (count > 0) {
                EXPECT_THROW(object->Insert(json::Object::Member(nameOf(0))), json::Exception);
            }
            if (count > 1) {
                // member1 was erased above, so its name is free again, but it returns at the end
                // and not at its old place.
                object->Insert(json::Object::Member(nameOf(1), json::String("back")));
                EXPECT_EQ(json::UnknownElement(json::String("back")),
                          object->Find(nameOf(1))->element);
                EXPECT_EQ(nameOf(1), std::prev(object->End())->name);
            }
        }
        EXPECT_EQ("inner", read.Begin()->name);
        // The two levels share the numbered names, but "inner" belongs to the outer one alone;
        // finding it here would mean their lookups were mixed.
        EXPECT_EQ(inner.End(), inner.Find("inner"));
    }
}

TEST(JsonReaderTest, ParsedMembersTakeTheirPlacesInAnExistingObject) {
    json::Object object = numbered(json::Object::kIndexFromSize + 2);
    // A successful parse into a filled object merges: member1 gets its new value where it stands,
    // "later" is appended, and the members not named in the text remain.
    ASSERT_TRUE(ZT::ParseJsonObject("{\"member1\":\"new\",\"later\":true}", object));
    std::vector<std::string> names = expectedNames(json::Object::kIndexFromSize + 2);
    names.push_back("later");
    EXPECT_EQ(names, namesOf(object));
    EXPECT_EQ(json::UnknownElement(json::String("new")), object.Find("member1")->element);
}

}  // namespace elements_test
