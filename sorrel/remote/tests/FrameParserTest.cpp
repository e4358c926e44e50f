/*
 * Tests the parser that cuts a byte stream into frames of the form length|type:payload, where the
 * length counts the payload's bytes. Input arrives either through feed or by filling appendSpace
 * and calling commit with the number of bytes written. Whole frames go to a callback in order, a
 * partial one waits in the buffer, and a broken header makes the call return false. The last test
 * covers how a channel message reads and caches its action.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxChannelFrameParser.h"

namespace SX_2_3 {
namespace {

struct Frame {
    int type;
    std::string payload;
    bool operator==(const Frame& other) const {
        return type == other.type && payload == other.payload;
    }
};

// GoogleTest finds this by argument lookup and uses it to show frames in failure messages.
void PrintTo(const Frame& frame, std::ostream* out) {
    *out << frame.type << ":\"" << frame.payload << "\"";
}

struct ParserCase {
    const char* name;
    std::vector<std::string> reads;  // the stream as it arrives, read by read
    std::vector<Frame> frames;       // delivered, in order
    bool broken;                     // the stream is refused after those frames
};

// Once the header is read, the length alone decides where a payload ends: in "5|0:|:|::" the five
// bytes after the first colon are payload, separators included. In "12:abc" the colon comes before
// a bar, so the header is refused. A lone "1" can still become a header and waits, but forty
// digits without a colon are refused, or a header could grow without end.
const ParserCase kParserCases[] = {
    {"OneMessage", {"7|0:{\"a\":1}"}, {{0, "{\"a\":1}"}}, false},
    {"TwoFramesInOneRead", {"2|0:ab3|1:xyz"}, {{0, "ab"}, {1, "xyz"}}, false},
    {"OneFrameInThreeReads", {"1", "1|1:hello", " world"}, {{1, "hello world"}}, false},
    {"HeaderSplitAtEveryByte", {"5", "|", "1", ":", "12345"}, {{1, "12345"}}, false},
    {"ColonInRawPayload", {"5|1:a:b:c"}, {{1, "a:b:c"}}, false},
    {"BarAndColonInMessage", {"5|0:|:|::"}, {{0, "|:|::"}}, false},
    {"EmptyPayload", {"0|0:0|1:"}, {{0, ""}, {1, ""}}, false},
    {"PartialFrameWaits", {"9|0:abc"}, {}, false},
    {"UnknownTypeIsAMessage", {"2|7:ok"}, {{7, "ok"}}, false},
    {"LengthThatIsNoNumberIsZero", {"x|0:"}, {{0, ""}}, false},
    {"ColonWithoutBarBreaks", {"12:abc"}, {}, true},
    {"BarAfterColonBreaks", {"1:2|0"}, {}, true},
    {"FrameThenBrokenHeader", {"1|1:a", ":"}, {{1, "a"}}, true},
    {"NoColonInAHeaderLengthBreaks", {std::string(40, '7')}, {}, true},
    {"LengthAboveTheLimitBreaks", {"268435457|1:"}, {}, true},
    {"LengthThatWouldOverflowBreaks", {"99999999999999999999999|1:"}, {}, true},
};

class FrameParserTest : public ::testing::TestWithParam<ParserCase> {};

TEST_P(FrameParserTest, DeliversCompleteFramesInOrder) {
    const ParserCase& c = GetParam();
    SxChannelFrameParser parser;
    std::vector<Frame> frames;
    bool ok = true;
    // One parser sees the reads in turn, because what is left over from one belongs to the next.
    // Feeding stops at the first refusal.
    for (const std::string& read : c.reads) {
        ok = parser.feed(read.data(), read.size(), [&](int type, const char* data, size_t size) {
            frames.push_back({type, std::string(data, size)});
        });
        if (!ok) {
            break;
        }
    }
    // Checked for broken streams too: "1|1:a" followed by ":" must still deliver "a" before the
    // refusal.
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(!ok, c.broken);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameParserTest, ::testing::ValuesIn(kParserCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameParser, LargeFrameReadInPlaceAndBufferEmptiesAfterwards) {
    SxChannelFrameParser parser;
    const std::string payload(3 * 1024 * 1024 + 17, 'p');
    // The header takes 10 bytes, the payload 3145745 and the small frame 6, so 3145761 in all.
    // That makes 48 chunks of 65536 and one of 33, which holds the large frame's last 27 bytes and
    // the whole small frame.
    const std::string stream = std::to_string(payload.size()) + "|1:" + payload + "2|0:{}";
    size_t offset = 0;
    std::vector<size_t> sizes;
    while (offset < stream.size()) {
        const size_t chunk = std::min<size_t>(65536, stream.size() - offset);
        // Asks for a full chunk even when fewer bytes remain; commit is then told how many were
        // really written.
        char* space = parser.appendSpace(65536);
        stream.copy(space, chunk, offset);
        offset += chunk;
        ASSERT_TRUE(parser.commit(chunk, [&](int, const char* data, size_t size) {
            sizes.push_back(size);
            if (size == payload.size()) {
                EXPECT_EQ(std::string(data, size), payload);
            }
        }));
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{payload.size(), 2}));
    EXPECT_EQ(parser.buffered(), 0u);
}

TEST(FrameParser, StopsBetweenFramesWhenToldAndResumesWithTheNextBytes) {
    SxChannelFrameParser parser;
    std::vector<std::string> seen;
    const std::string stream = "1|0:a1|0:b";
    stream.copy(parser.appendSpace(stream.size()), stream.size());
    bool go = true;
    ASSERT_TRUE(parser.commit(
        stream.size(),
        [&](int, const char* data, size_t size) {
            seen.emplace_back(data, size);
            go = false;
        },
        [&] { return go; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
    EXPECT_EQ(parser.buffered(), 5u);
}

TEST(ChannelMsg, ActionIsReadOnceAndCachedWhileMembersStayAsBuilt) {
    SxChannel::Msg fromAction("paint");
    EXPECT_EQ(fromAction.getAction(), "paint");
    fromAction.setAction("resize");  // the cache keeps the first answer
    EXPECT_EQ(fromAction.getAction(), "paint");
    // The cast selects the constructor that takes a plain object. It brings the members along
    // without the cached answer, so the action is read anew as "resize".
    SxChannel::Msg reread(static_cast<const json::Object&>(fromAction));
    EXPECT_EQ(reread.getAction(), "resize");

    json::Object object;
    // "a" is the member that holds the action. A number there gives an empty action, and the
    // member itself stays in the JSON.
    object.Insert(json::Object::Member("a", json::Number(3)));
    object.Insert(json::Object::Member("w", json::Number(640)));
    SxChannel::Msg notAString(object);
    EXPECT_EQ(notAString.getAction(), "");
    EXPECT_EQ(notAString.toJson(), "{\n\t\"a\" : 3,\n\t\"w\" : 640\n}");
}

}  // namespace
}  // namespace SX_2_3
