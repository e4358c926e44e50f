/*
 * Checks how the header decoder turns a byte stream into a header record, and how a reply header
 * is built from such a record. The tests build header bytes, pass them through accept in pieces of
 * various sizes, and then look at the version, the ready state, the decoded fields and the count
 * of bytes left as body. Two layouts are covered, a current one of 24 bytes and a legacy one of
 * 16, told apart by their first four bytes. A decoder keeps its state between accept calls, so it
 * needs a reset before it can read another header.
 */
#include "messaging/DSHeaderDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using ZT::DSHeaderDecoder;

namespace {

std::string bytesOf(const kx_ipc_hdr_s& header) {
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

// Lays out the 16-byte legacy header by hand: preamble at 0, kind at 4, status at 6, length at 8.
// Byte 5 stays zero, and the numbers are copied in host byte order.
std::string legacyBytes(uint8_t kind, uint16_t status, uint64_t length) {
    std::string out(16, '\0');
    std::memcpy(&out[0], "SXNC", 4);
    out[4] = static_cast<char>(kind);
    std::memcpy(&out[6], &status, 2);
    std::memcpy(&out[8], &length, 8);
    return out;
}

// Feeds `stream` in pieces of `chunk` bytes (0 = whole) and returns how many bytes the decoder
// left as body.
size_t feed(DSHeaderDecoder& decoder, const std::string& stream, size_t chunk) {
    size_t bodyBytes = 0;
    const size_t step = chunk == 0 ? stream.size() : chunk;
    for (size_t at = 0; at < stream.size(); at += step) {
        const size_t n = std::min(step, stream.size() - at);
        // Starts at a value larger than the short pieces used here, so an accept that fails to set
        // it trips the check below.
        size_t consumed = 99;
        decoder.accept(reinterpret_cast<const uint8_t*>(stream.data()) + at, n, consumed);
        EXPECT_LE(consumed, n);
        bodyBytes += n - consumed;
    }
    return bodyBytes;
}

struct SplitCase {
    size_t chunk;
    size_t trailingBody;
};

class HeaderSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HeaderSplits, AnySplitDecodesToTheSameRecord) {
    // The id has eight different bytes, so a piece stored at the wrong offset changes the record.
    // Status and reserved are set for the same reason: zeros could hide a lost field.
    kx_ipc_hdr_s sent = ZT::MakeIpcHeader(ZT::kIpcKindEncrypted, 0x0102030405060708ull, 77);
    sent.status = 404;
    sent.reserved = 9;
    const std::string stream = bytesOf(sent) + std::string(GetParam().trailingBody, 'b');

    DSHeaderDecoder decoder;
    EXPECT_EQ(feed(decoder, stream, GetParam().chunk), GetParam().trailingBody);
    ASSERT_TRUE(decoder.ready());
    EXPECT_EQ(decoder.getHeaderVersion(), DSHeaderDecoder::kCurrent);
    kx_ipc_hdr_s got;
    ASSERT_TRUE(decoder.getHeader(got));
    EXPECT_EQ(bytesOf(got), bytesOf(sent));
}

// With {7, 10} the 34 bytes arrive as 7, 7, 7, 7, 6: the fourth piece gives 3 bytes to the header
// and 4 to the body, and the last adds 6, making 10. {24, 1} ends a piece exactly on the header's
// end.
INSTANTIATE_TEST_SUITE_P(Table, HeaderSplits,
                         ::testing::Values(SplitCase{0, 0}, SplitCase{1, 0}, SplitCase{3, 0},
                                           SplitCase{5, 0}, SplitCase{0, 10}, SplitCase{7, 10},
                                           SplitCase{24, 1}, SplitCase{25, 40}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DSHeaderDecoder, ReadWithHeaderAndBodyConsumesOnlyTheHeader) {
    const std::string stream = bytesOf(ZT::MakeIpcHeader(ZT::kIpcKindPlain, 0, 5)) + "hello";
    DSHeaderDecoder decoder;
    size_t consumed = 0;
    decoder.accept(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), consumed);
    EXPECT_EQ(consumed, 24u);
    // Once ready, further bytes are all body.
    decoder.accept(reinterpret_cast<const uint8_t*>(stream.data()), 4, consumed);
    EXPECT_EQ(consumed, 0u);
}

TEST(DSHeaderDecoder, NothingToReadConsumesNothing) {
    DSHeaderDecoder decoder;
    size_t consumed = 5;
    decoder.accept(nullptr, 10, consumed);
    EXPECT_EQ(consumed, 0u);
    const uint8_t byte = 'A';
    decoder.accept(&byte, 0, consumed);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(decoder.getHeaderVersion(), DSHeaderDecoder::kPreambleIncomplete);
}

TEST(DSHeaderDecoder, LegacyHeaderHasNoConnectionIdAndRepliesInItsOwnForm) {
    for (size_t chunk : {0, 1, 6}) {
        DSHeaderDecoder decoder;
        EXPECT_EQ(feed(decoder, legacyBytes(4, 0, 321) + "xyz", chunk), 3u);
        ASSERT_TRUE(decoder.ready());
        EXPECT_EQ(decoder.getHeaderVersion(), DSHeaderDecoder::kLegacy);
        kx_ipc_hdr_s header;
        // Filled with a non-zero pattern so that the zero connection id below must have been
        // written by getHeader.
        std::memset(&header, 0xEE, sizeof(header));
        ASSERT_TRUE(decoder.getHeader(header));
        EXPECT_EQ(std::string(header.preamble, 4), "SXNC");
        EXPECT_EQ(header.kind, 4);
        EXPECT_EQ(header.connectionId, 0u);
        EXPECT_EQ(header.bodyLength, 321u);

        // The record still carries the legacy preamble, which is what selects the 16-byte reply
        // form.
        header.status = 500;
        header.bodyLength = 12;
        EXPECT_EQ(DSHeaderDecoder::CreateReplyBuffer(header), legacyBytes(4, 500, 12));
    }
}

TEST(DSHeaderDecoder, UnknownPreambleNeverBecomesReady) {
    DSHeaderDecoder decoder;
    const std::string stream = "AAAB" + std::string(100, 'A');
    feed(decoder, stream, 1);
    EXPECT_EQ(decoder.getHeaderVersion(), DSHeaderDecoder::kUnrecognised);
    EXPECT_FALSE(decoder.ready());
    kx_ipc_hdr_s header;
    EXPECT_FALSE(decoder.getHeader(header));

    // Reset makes the next bytes a fresh header.
    decoder.reset();
    feed(decoder, bytesOf(ZT::MakeIpcHeader(ZT::kIpcKindPlain, 3, 0)), 0);
    EXPECT_TRUE(decoder.ready());
    ASSERT_TRUE(decoder.getHeader(header));
    EXPECT_EQ(header.connectionId, 3u);
    EXPECT_EQ(header.bodyLength, 0u);
}

TEST(DSHeaderDecoder, ReplyBufferKeepsKindAndConnection) {
    kx_ipc_hdr_s header = ZT::MakeIpcHeader(ZT::kIpcKindEncrypted, 7, 100);
    header.status = 401;
    const std::string reply = DSHeaderDecoder::CreateReplyBuffer(header);
    ASSERT_EQ(reply.size(), 24u);
    kx_ipc_hdr_s back;
    std::memcpy(&back, reply.data(), 24);
    EXPECT_EQ(back.kind, ZT::kIpcKindEncrypted);
    EXPECT_EQ(back.connectionId, 7u);
    EXPECT_EQ(back.status, 401);

    // With a preamble of neither layout there is no form to reply in, so the buffer comes back
    // empty.
    std::memcpy(header.preamble, "ZZZZ", 4);
    EXPECT_TRUE(DSHeaderDecoder::CreateReplyBuffer(header).empty());
}

}  // namespace
