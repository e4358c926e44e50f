/*
 * These tests store byte payloads in an SxFastLane and take them back through the Entry that each
 * store fills in. An entry is the ticket for its payload: it names the owning lane, carries the id
 * and says whether the payload is complete. Bytes go in whole, or piece by piece between a begin
 * and an end. The later tests turn an entry into JSON and back, and list the JSON texts that
 * reading must refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "sorrel/api/SxFastLane.h"

using SX_2_3::SxFastLane;
using Entry = SX_2_3::SxFastLane::Entry;

namespace {

std::string read(SxFastLane& lane, const Entry& entry, bool remove = true) {
    RefPtr<SX_2_3::SxScopedBuffer> buffer = lane.retrieve(entry, remove);
    if (buffer.isNull()) {
        return "<none>";
    }
    std::string text;
    buffer->toString(text);
    return text;
}

// The state a refused store leaves behind: no owner, id 0, both flags off and the generic MIME
// type.
void expectDefault(const Entry& entry) {
    EXPECT_EQ(entry.ownerId, "");
    EXPECT_EQ(entry.entryId, 0);
    EXPECT_FALSE(entry.written);
    EXPECT_FALSE(entry.complete);
    EXPECT_EQ(entry.mimeType, "application/octet-stream");
}

}  // namespace

TEST(FastLane, IdsCountUpAndAreNotReused) {
    SxFastLane lane(SxFastLane::eFastLaneLocal);
    Entry first;
    Entry second;
    ASSERT_TRUE(lane.storeString("one", first, "text/plain"));
    ASSERT_TRUE(lane.storeString("two", second, nullptr));
    EXPECT_EQ(first.entryId, 1);
    EXPECT_EQ(second.entryId, 2);
    EXPECT_EQ(first.ownerId, "fl-local");
    EXPECT_TRUE(first.written && first.complete);
    EXPECT_EQ(first.mimeType, "text/plain");
    EXPECT_EQ(second.mimeType, "application/octet-stream");

    // Both reads remove their payload, so the lane is empty before the third store. Id 3 then
    // shows that the counter does not depend on what is still held.
    EXPECT_EQ(read(lane, first), "one");
    EXPECT_EQ(read(lane, second), "two");
    Entry third;
    ASSERT_TRUE(lane.storeString("three", third, nullptr));
    EXPECT_EQ(third.entryId, 3);
}

TEST(FastLane, PiecesBecomeReadableOnlyWhenComplete) {
    SxFastLane lane(SxFastLane::eFastLaneLocal);
    Entry entry;
    ASSERT_TRUE(lane.accumulationBegin(entry, nullptr));
    EXPECT_EQ(entry.mimeType, "application/octet-stream");
    ASSERT_TRUE(lane.accumulationAppend("ab", 2, entry));
    ASSERT_TRUE(lane.accumulationAppend("cd", 2, entry));
    // A null pointer with a length, or a pointer with length 0, is refused without ending the
    // accumulation: the payload read later is exactly "abcd".
    EXPECT_FALSE(lane.accumulationAppend(nullptr, 2, entry));
    EXPECT_FALSE(lane.accumulationAppend("x", 0, entry));
    EXPECT_EQ(read(lane, entry, false), "<none>");  // incomplete

    ASSERT_TRUE(lane.accumulationEnd(entry));
    EXPECT_FALSE(lane.accumulationAppend("ef", 2, entry));  // after the end
    EXPECT_FALSE(lane.accumulationEnd(entry));
    EXPECT_EQ(read(lane, entry, false), "abcd");  // kept
    EXPECT_EQ(read(lane, entry), "abcd");
    EXPECT_EQ(read(lane, entry), "<none>");  // a second retrieve finds nothing
}

TEST(FastLane, EmptyStoresLeaveTheDefaultEntry) {
    SxFastLane lane(SxFastLane::eFastLaneLocal);
    Entry entry;
    // A leftover value, so that the check below shows the failed store resetting the entry and not
    // just leaving it alone.
    entry.ownerId = "stale";
    EXPECT_FALSE(lane.storeBuffer(nullptr, 3, entry, "text/plain"));
    expectDefault(entry);
    EXPECT_FALSE(lane.storeString("", entry, "text/plain"));
    expectDefault(entry);

    // Ending without bytes drops the buffer and leaves the entry incomplete.
    ASSERT_TRUE(lane.accumulationBegin(entry, "text/plain"));
    EXPECT_FALSE(lane.accumulationEnd(entry));
    EXPECT_FALSE(entry.complete);
    // Set by hand so that the flag cannot be the reason for the empty read: the buffer itself has
    // to be gone.
    entry.complete = true;
    EXPECT_EQ(read(lane, entry), "<none>");
}

TEST(FastLane, AppendingToACompletePayloadMovesItToANewId) {
    SxFastLane lane(SxFastLane::eFastLaneLocal);
    Entry entry;
    ASSERT_TRUE(lane.storeString("head", entry, "text/plain"));
    // Copied first, because the append rewrites the entry in place with the new id.
    const Entry old = entry;
    ASSERT_TRUE(lane.appendStringToBuffer("+tail", entry));
    EXPECT_NE(entry.entryId, old.entryId);
    EXPECT_EQ(entry.mimeType, "text/plain");
    EXPECT_EQ(read(lane, old), "<none>");
    EXPECT_EQ(read(lane, entry), "head+tail");
    EXPECT_FALSE(lane.appendStringToBuffer("more", entry));  // read and gone
}

TEST(FastLane, EntriesBelongToTheirLaneAndItsPeer) {
    SxFastLane local(SxFastLane::eFastLaneLocal);
    Entry entry;
    ASSERT_TRUE(local.storeString("bytes", entry, nullptr));

    Entry foreign = entry;
    // The id still matches a stored payload, so the owner's name alone has to make the difference.
    foreign.ownerId = "fl-client";
    EXPECT_EQ(read(local, foreign, false), "<none>");
    local.dispose(foreign);                     // not ours: the payload stays
    EXPECT_EQ(read(local, entry, false), "bytes");
    local.dispose(entry);
    EXPECT_EQ(read(local, entry), "<none>");

    // Without a registered channel storage, client and server lanes have no storage at all.
    for (auto type : {SxFastLane::eFastLaneClient, SxFastLane::eFastLaneServer}) {
        SxFastLane lane(type);
        EXPECT_FALSE(lane.hasStorage());
        Entry mine;
        EXPECT_FALSE(lane.storeString("x", mine, nullptr));
        EXPECT_FALSE(lane.accumulationBegin(mine, nullptr));
        Entry peer;
        peer.ownerId = "fl-client";
        // Marked complete, so that an unfinished payload is not what makes the read come back
        // empty.
        peer.complete = true;
        EXPECT_EQ(read(lane, peer), "<none>");
    }
    EXPECT_EQ(SxFastLane(SxFastLane::eFastLaneClient).getPeerName(), "fl-server");
    // 7 is not one of the lane types used here; the lane then takes the local name.
    EXPECT_EQ(SxFastLane(static_cast<SxFastLane::eFastLaneType>(7)).getName(), "fl-local");
}

TEST(FastLaneEntry, JsonKeepsKeysInOrderAndLargeIds) {
    Entry entry;
    entry.ownerId = "fl-local";
    // From this value on, a double cannot tell each integer from the next, so the id is compared
    // exactly after the round trip.
    entry.entryId = 9007199254740992LL;  // 2^53
    entry.written = true;
    entry.complete = true;
    entry.mimeType = "text/html";
    json::Object object;
    ASSERT_TRUE(entry.populateJsonObject(object));
    std::string names;
    for (const auto& member : object) {
        names += member.name + ",";
    }
    EXPECT_EQ(names, "ownerId,entryId,written,complete,mimeType,");

    Entry back;
    ASSERT_TRUE(back.initWithJson(entry.toJson()));
    EXPECT_EQ(back.entryId, 9007199254740992LL);
    EXPECT_EQ(back.ownerId, "fl-local");
    EXPECT_TRUE(back.written && back.complete);
    EXPECT_EQ(back.mimeType, "text/html");
}

TEST(FastLaneEntry, ReadingRefusesMissingMistypedAndUnrepresentableFields) {
    // The id and MIME type are compared for accepted rows only, so refused rows carry fillers. A
    // missing or mistyped mimeType falls back to the default, while the other four fields are
    // required with the right type. The smallest 64-bit id is accepted, but 9223372036854775808 is
    // one above the largest and is refused, as are 1.5 and 1e300.
    struct Case {
        const char* json;
        bool accepted;
        int64_t id;
        const char* mimeType;
    } cases[] = {
        {R"({"ownerId":"fl-local","entryId":5,"written":true,"complete":true})", true, 5,
         "application/octet-stream"},
        {R"({"ownerId":"a","entryId":-7,"written":false,"complete":false,"mimeType":3})", true,
         -7, "application/octet-stream"},
        {R"({"ownerId":"a","entryId":1,"written":true,"complete":true,"mimeType":"x/y"})", true,
         1, "x/y"},
        {R"({"ownerId":"a","entryId":-9223372036854775808,"written":true,"complete":true})",
         true, INT64_MIN, "application/octet-stream"},
        {R"({"entryId":1,"written":true,"complete":true})", false, 0, ""},
        {R"({"ownerId":1,"entryId":1,"written":true,"complete":true})", false, 0, ""},
        {R"({"ownerId":"a","entryId":"1","written":true,"complete":true})", false, 0, ""},
        {R"({"ownerId":"a","entryId":1.5,"written":true,"complete":true})", false, 0, ""},
        {R"({"ownerId":"a","entryId":9223372036854775808,"written":true,"complete":true})",
         false, 0, ""},
        {R"({"ownerId":"a","entryId":1e300,"written":true,"complete":true})", false, 0, ""},
        {R"({"ownerId":"a","entryId":1,"written":1,"complete":true})", false, 0, ""},
        {R"({"ownerId":"a","entryId":1,"written":true})", false, 0, ""},
    };
    for (const auto& c : cases) {
        Entry entry;
        // A value no row uses, so an accepted id must have been written by the read.
        entry.entryId = 42;
        EXPECT_EQ(entry.initWithJson(c.json), c.accepted) << c.json;
        if (c.accepted) {
            EXPECT_EQ(entry.entryId, c.id) << c.json;
            EXPECT_EQ(entry.mimeType, c.mimeType) << c.json;
        }
    }
}
