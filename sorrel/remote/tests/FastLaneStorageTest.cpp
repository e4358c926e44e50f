/*
 * Tests the storage that carries large payloads beside the normal messages of a channel. A writer
 * collects bytes in a buffer and, on closing it, sends an announcement with the entry followed by
 * the bytes as one raw block. The reader remembers the announced entry and files the next raw
 * block under its id. When the reader drops a copy it has taken out, a remove notice lets the
 * writer drop its own. The fixture's channel sends into a recorder, so the tests hand incoming
 * traffic to the storage directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/Reader.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxFastLaneStorageChannel.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"

namespace SX_2_3 {
namespace {

using test::RecordingSender;

// A send-only channel whose traffic is recorded, and a storage on it.
class FastLaneStorageTest : public ::testing::Test {
  public:
    // Builds an announcement as a writer would send it. With valid false the action stays the same
    // but a string stands where the entry object belongs, which tests a message that is addressed
    // correctly and has unusable content.
    static SxChannel::Msg add(int64_t id, bool valid = true) {
        SxFastLane::Entry entry;
        entry.ownerId = "fl-server";
        entry.entryId = id;
        entry.written = entry.complete = true;
        SxChannel::Msg message(SxFastLaneStorageChannel::kAddAction);
        if (valid) {
            message.object("entry", entry);
        } else {
            message.string("entry", "not an entry");
        }
        return message;
    }
    // Unlike an announcement, which nests its id in the entry object, a remove notice has the id
    // at the top level. sentMessages shows the difference.
    static SxChannel::Msg remove(int64_t id) {
        SxChannel::Msg message(SxFastLaneStorageChannel::kRemoveAction);
        message.int64("entryId", id);
        return message;
    }

  protected:
    void SetUp() override {
        sender = RefPtr<RecordingSender>(new RecordingSender());
        SxChannelFactory::CreateChannel(channel);
        SxChannel::Config config;
        config.sender = sender;
        // With sendOnly the channel works without a receiver, so a sender is enough to initialize
        // it.
        config.sendOnly = true;
        ASSERT_TRUE(channel->initWithConfig(config));
    }
    // Turns the recorded traffic into short texts that can be compared as a list. A payload
    // message becomes its action, plus its top-level entryId if there is one: a notice for entry 1
    // reads "sxFLSC-remove:1", while an announcement reads just "sxFLSC-add". Other blocks read
    // "raw:" and their bytes.
    std::vector<std::string> sentMessages() {
        std::vector<std::string> texts;
        for (const auto& sent : sender->sent()) {
            if (sent.first == SxChannel::ePayloadMessage) {
                SxChannel::Msg message;
                ZT::ParseJsonObject(sent.second, message);
                // Stays -1 when the message has no such member. Real ids start at 1, so -1 cannot
                // be mistaken for one.
                int64_t id = -1;
                GetJsonType<json::Number, int64_t>("entryId", id, message);
                texts.push_back(message.getAction() + (id >= 0 ? ":" + std::to_string(id) : ""));
            } else {
                texts.push_back("raw:" + sent.second);
            }
        }
        return texts;
    }
    RefPtr<RecordingSender> sender;
    RefPtr<SxChannel> channel;
};

// Both ends create entries without asking each other. Odd ids on one side and even ids on the
// other keep them from choosing the same id.
TEST_F(FastLaneStorageTest, ServerTakesOddIdsAndClientEvenOnes) {
    const struct {
        SxFastLane::eFastLaneType type;
        std::vector<int64_t> ids;
    } cases[] = {{SxFastLane::eFastLaneServer, {1, 3, 5}}, {SxFastLane::eFastLaneClient, {2, 4, 6}}};
    for (const auto& c : cases) {
        // A new lane for each case starts counting afresh, although both use the same channel: 1,
        // 3, 5 and then 2, 4, 6.
        SxFastLane lane(c.type, channel);
        ASSERT_TRUE(lane.hasStorage());
        std::vector<int64_t> ids;
        for (int i = 0; i < 3; ++i) {
            SxFastLane::Entry entry;
            ASSERT_TRUE(lane.storeString("payload", entry, nullptr));
            ids.push_back(entry.entryId);
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(FastLaneStorageTest, ClosedPayloadIsAnnouncedThenSentRawAndTheWriterKeepsItsCopy) {
    SxFastLane lane(SxFastLane::eFastLaneClient, channel);
    SxFastLane::Entry entry;
    ASSERT_TRUE(lane.accumulationBegin(entry, "text/plain"));
    ASSERT_TRUE(lane.accumulationAppend("a:b|", 4, entry));
    ASSERT_TRUE(lane.accumulationAppend("c", 1, entry));
    // Accumulating is local. Nothing may go out before the end, since the entry is announced as
    // complete.
    EXPECT_EQ(sentMessages(), std::vector<std::string>{});
    ASSERT_TRUE(lane.accumulationEnd(entry));
    // The order matters: a raw block carries no id, so the announcement has to arrive before it.
    // The separators in "a:b|c" must pass through unchanged.
    EXPECT_EQ(sentMessages(), (std::vector<std::string>{"sxFLSC-add", "raw:a:b|c"}));
    SxChannel::Msg announced;
    ZT::ParseJsonObject(sender->sent()[0].second, announced);
    json::Object entryObject;
    ASSERT_TRUE((GetJsonType<json::Object, json::Object>("entry", entryObject, announced)));
    SxFastLane::Entry sentEntry;
    ASSERT_TRUE(sentEntry.initWithJsonObject(entryObject));
    EXPECT_EQ(sentEntry.entryId, 2);
    EXPECT_TRUE(sentEntry.complete);
    EXPECT_EQ(sentEntry.mimeType, "text/plain");
    // Sending does not use up the writer's buffer, which can still be retrieved under the same
    // entry.
    EXPECT_FALSE(lane.retrieve(entry, false).isNull());
}

TEST_F(FastLaneStorageTest, LaneWithoutChannelHasNoStorage) {
    SxFastLane lane(SxFastLane::eFastLaneServer, RefPtr<SxChannel>());
    SxFastLane::Entry entry;
    EXPECT_FALSE(lane.hasStorage());
    EXPECT_FALSE(lane.storeString("x", entry, nullptr));
}

// Creating and filling a buffer need no channel. Closing does, because that is the step that
// sends, so it reports failure here.
TEST_F(FastLaneStorageTest, StorageWithoutChannelCannotCloseAndSendsNothing) {
    SxFastLaneStorageChannel storage(RefPtr<SxChannel>(), true);
    SxFastLane::Entry entry;
    ASSERT_TRUE(storage.createBuffer(entry, nullptr));
    ASSERT_TRUE(storage.appendToBuffer("x", 1, entry));
    EXPECT_FALSE(storage.closeBuffer(entry));
    storage.dispose(entry);
    EXPECT_TRUE(sender->sent().empty());
}

// Traffic that reaches the reading side, and what its storage holds afterwards.
struct TrafficCase {
    const char* name;
    std::vector<SxChannel::Msg> messages;  // before the raw block
    // One result for each message, in the same order.
    std::vector<bool> handled;
    bool rawTaken;
    // 0 is free to mean this because real ids start at 1.
    int64_t storedUnder;  // 0: nothing stored
};

// The table is built outside any fixture object, which is why add and remove are public and
// static. A malformed announcement still counts as handled, since its action belongs to the
// storage, but it leaves nothing pending for a block. The bare "sxFLSC" shows that sharing the
// beginning of an action is not enough.
const TrafficCase kTrafficCases[] = {
    {"AnnouncedBlockIsStoredUnderItsId", {FastLaneStorageTest::add(7)}, {true}, true, 7},
    {"SecondAnnouncementWins",
     {FastLaneStorageTest::add(7), FastLaneStorageTest::add(9)},
     {true, true},
     true,
     9},
    {"BadAnnouncementLeavesTheBlockToOthers", {FastLaneStorageTest::add(7, false)}, {true}, false, 0},
    {"BlockWithoutAnnouncementIsLeftToOthers", {}, {}, false, 0},
    {"RemoveOfAnUnknownIdIsHandled", {FastLaneStorageTest::remove(12)}, {true}, false, 0},
    {"OtherActionsAreNotHandled", {SxChannel::Msg("paint"), SxChannel::Msg("sxFLSC")}, {false, false},
     false, 0},
};

class ChannelTrafficTest : public FastLaneStorageTest,
                           public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(ChannelTrafficTest, IsHandledAsTheProtocolSays) {
    SxFastLaneStorageChannel storage(channel, false);
    std::vector<bool> handled;
    for (const SxChannel::Msg& message : GetParam().messages) {
        handled.push_back(storage.onChannelMessage(message));
    }
    EXPECT_EQ(handled, GetParam().handled);
    // False tells the channel that the block is not for this storage, so another handler may have
    // it.
    EXPECT_EQ(storage.onRawChannelMessage("bytes", 5), GetParam().rawTaken);
    EXPECT_EQ(storage.size(), GetParam().storedUnder != 0 ? 1u : 0u);
    if (GetParam().storedUnder != 0) {
        SxFastLane::Entry entry;
        // The id alone finds the buffer; the other fields of the entry are left at their defaults.
        entry.entryId = GetParam().storedUnder;
        RefPtr<SxScopedBuffer> stored = storage.getBuffer(entry, false);
        ASSERT_FALSE(stored.isNull());
        std::string text;
        stored->toString(text);
        EXPECT_EQ(text, "bytes");
    }
    EXPECT_FALSE(storage.onRawChannelMessage("again", 5)) << "one announcement, one block";
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Messages, ChannelTrafficTest, ::testing::ValuesIn(kTrafficCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastLaneStorageTest, ReaderDroppingItsCopyTellsTheWriterWhoDropsHisWithoutEcho) {
    // Both sides in one process, on one recorded channel.
    SxFastLaneStorageChannel writer(channel, true);
    // Constructed with true, the storage hands out odd ids. This first entry gets 1, the id seen
    // in the notice below.
    SxFastLane::Entry entry;
    ASSERT_TRUE(writer.createBuffer(entry, nullptr));
    ASSERT_TRUE(writer.appendToBuffer("xyz", 3, entry));
    EXPECT_EQ(writer.size(), 1u);

    // The reader's copy arrives, is read and dropped: one notice goes out.
    SxChannel::Msg announced = add(entry.entryId);
    SxFastLane::Entry readerEntry;
    readerEntry.ownerId = "fl-server";
    readerEntry.entryId = entry.entryId;
    readerEntry.written = readerEntry.complete = true;
    // Goes out before the reader acts. As it comes first in the recorded list, creating and
    // filling the writer's buffer sent nothing.
    channel->send(SxChannel::Msg("marker"));
    {
        SxFastLaneStorageChannel readerSide(channel, false);
        ASSERT_TRUE(readerSide.onChannelMessage(announced));
        ASSERT_TRUE(readerSide.onRawChannelMessage("xyz", 3));
        // The copy is declared after the storage and so is destroyed before it at the end of this
        // block. That order produces the notice: a copy that outlives its storage sends none.
        RefPtr<SxScopedBuffer> copy = readerSide.getBuffer(readerEntry, true);
        ASSERT_FALSE(copy.isNull());
    }
    EXPECT_EQ(sentMessages(), (std::vector<std::string>{"marker", "sxFLSC-remove:1"}));

    // The writer takes the notice and drops its copy without answering.
    EXPECT_TRUE(writer.onChannelMessage(remove(entry.entryId)));
    EXPECT_EQ(writer.size(), 0u);
    // Still the marker and one notice. If the writer answered a notice with its own, the two sides
    // would keep telling each other about an entry that is gone.
    EXPECT_EQ(sentMessages().size(), 2u);
}

// Tearing down a storage is not the same as a reader finishing with its copies, so the three
// entries still held go without a notice.
TEST_F(FastLaneStorageTest, DestroyedStorageSendsNoNoticeForTheCopiesItHeld) {
    {
        SxFastLaneStorageChannel storage(channel, false);
        for (int64_t id : {1, 3, 5}) {
            storage.onChannelMessage(add(id));
            storage.onRawChannelMessage("copy", 4);
        }
        EXPECT_EQ(storage.size(), 3u);
    }
    EXPECT_TRUE(sender->sent().empty());
}

TEST_F(FastLaneStorageTest, CopyOutlivingItsStorageSendsNoNotice) {
    // Declared outside the block so that it survives the storage.
    RefPtr<SxScopedBuffer> kept;
    {
        SxFastLaneStorageChannel storage(channel, false);
        storage.onChannelMessage(add(3));
        storage.onRawChannelMessage("copy", 4);
        SxFastLane::Entry entry;
        entry.entryId = 3;
        kept = storage.getBuffer(entry, true);
    }
    // The last reference goes when the storage no longer exists, so releasing the buffer must not
    // reach back to it.
    kept.reset();
    EXPECT_TRUE(sender->sent().empty());
}

}  // namespace
}  // namespace SX_2_3
