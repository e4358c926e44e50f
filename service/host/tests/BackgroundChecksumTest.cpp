/*
 * Feeds the same bytes to a checksum that takes queued pieces and to the plain algorithm, and
 * expects equal text from both. sample makes repeatable input and oneShot computes the reference
 * value in a single call, so no digest is written down here. The tests also cover the two ways a
 * checksum ends: finish, after which add throws, and destruction with data still queued.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "service/host/BackgroundChecksum.h"
#include "service/host/Checksum.h"

namespace ZT {
namespace {

std::string sample(size_t size) {
    std::string data(size, '\0');
    uint32_t state = 12345;
    for (char& c : data) {
        // Unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits of such
        // a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

std::string oneShot(int type, const std::string& data) {
    std::unique_ptr<ChecksumAlgorithm> algorithm = ChecksumAlgorithm::create(type);
    std::unique_ptr<ChecksumPrivateData> state = algorithm->createPrivateData();
    algorithm->process(*state, data.data(), data.size());
    return state->finalize()->toString();
}

TEST(BackgroundChecksum, PiecesOfAnySizeGiveTheValueOfTheWholeThroughASmallQueue) {
    const std::string data = sample(300000);
    for (const int type : {kChecksumMD5, kChecksumCRC32, kChecksumXXHash}) {
        SCOPED_TRACE(type);
        // A queue of 1 KiB: the producer waits often, and some pieces are larger than it.
        BackgroundChecksum checksum(type, 1024);
        size_t offset = 0;
        // The sizes run 0, 13, 104, 741, 200, 1413, 4904 and so on, so the first add carries no
        // bytes.
        for (size_t piece = 0; offset < data.size(); piece = (piece * 7 + 13) % 5000) {
            const size_t length = std::min(piece, data.size() - offset);
            checksum.add(data.data() + offset, length);
            offset += length;
        }
        const RefPtr<ChecksumValueBase> value = checksum.finish();
        ASSERT_TRUE(value);
        EXPECT_EQ(value->toString(), oneShot(type, data));
        EXPECT_EQ(checksum.finish()->toString(), value->toString());
        EXPECT_THROW(checksum.add("x", 1), std::logic_error);
    }
}

TEST(BackgroundChecksum, AnAbandonedChecksumStopsWithDataStillQueued) {
    const std::string data = sample(1 << 20);
    {
        // Four pieces of 1 MiB fit into 4 MiB, so add need not wait for room.
        BackgroundChecksum checksum(kChecksumMD5, 4 << 20);
        for (int i = 0; i < 4; ++i) {
            checksum.add(data.data(), data.size());
        }
    }  // returns without computing what was left
    EXPECT_THROW(BackgroundChecksum(99), std::invalid_argument);
    BackgroundChecksum empty(kChecksumMD5);
    EXPECT_EQ(empty.finish()->toString(), oneShot(kChecksumMD5, ""));
}

}  // namespace
}  // namespace ZT
