/*
 * Runs a channel, a fast lane and a surface pool against a real child program, over a pair of
 * FIFOs and a Unix socket. SetUp listens on the socket, starts the child, accepts its connection
 * and waits for its ready line before it builds the channel. Each test then sends a request
 * message, waits in the inbox for the named answer and checks the bytes that crossed against a
 * formula or a checksum worked out on this side.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/surface/SharedSurface.h"
#include "platform/surface/SurfaceLink.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/remote/SxSharedIOSurfacePool.h"
#include "sorrel/remote/tests/ChannelTestSupport.h"
#include "testing/FifoPair.h"
#include "testing/RunProgram.h"

namespace SX_2_3 {
namespace {

using test::Inbox;

// Checksum of a payload in 32-bit FNV-1a: XOR first, then multiply, with unsigned wrap-around. The
// peer has to compute it the same way for the sums to match. The cast to uint8_t keeps a negative
// char from setting the upper 24 bits.
uint32_t fnv1a(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

// Gives -1 when the lookup leaves the value untouched, which no size, id or checksum expected here
// can equal.
int64_t number(const SxChannel::Msg& message, const char* name) {
    int64_t value = -1;
    GetJsonType<json::Number, int64_t>(name, value, message);
    return value;
}

SxFastLane::Entry entryOf(const SxChannel::Msg& message) {
    json::Object object;
    SxFastLane::Entry entry;
    GetJsonType<json::Object, json::Object>("entry", object, message);
    entry.initWithJsonObject(object);
    return entry;
}

// tarnby-channel-peer at the other end of a channel and of a surface link.
class RemotePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pair.isValid());
        const std::string linkPath = pair.path("link");
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back, so the path stays terminated. It has to
        // fit in sun_path, because the peer is given the whole linkPath.
        std::strncpy(address.sun_path, linkPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening before the child starts means its connect finds the socket, however fast it
        // is.
        ASSERT_EQ(listen(listener, 1), 0);
        peer.reset(new ZT::test::ChildProgram(
            {TARNBY_CHANNEL_PEER, pair.toPeer(), pair.fromPeer(), linkPath}));
        ASSERT_TRUE(peer->start());
        // The poll bounds the wait to 60 seconds; accept4 alone would block for good if the child
        // never connected.
        pollfd ready{listener, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 60000), 1);
        const int linkFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_NE(linkFd, -1);
        link = RefPtr<ZT::SurfaceLink>(new ZT::SurfaceLink(linkFd));
        ASSERT_TRUE(peer->waitForOutput("ready"));
        channel = test::makeChannel(pair.toPeer(), pair.fromPeer());
    }
    // Drops the fixture's channel reference while the inbox still exists. The link, the child and
    // the FIFO pair follow as members, in reverse order of declaration. The listener is still -1
    // if SetUp stopped before making the socket.
    void TearDown() override {
        channel.reset();
        if (listener != -1) {
            close(listener);
        }
    }

    ZT::test::FifoPair pair;
    int listener = -1;
    std::unique_ptr<ZT::test::ChildProgram> peer;
    RefPtr<ZT::SurfaceLink> link;
    RefPtr<SxChannel> channel;
    Inbox inbox;
};

SxChannel::Msg surfaceRequest(int width, int height, int seed) {
    SxChannel::Msg request("surface");
    request.int32("w", width);
    request.int32("h", height);
    request.int32("seed", seed);
    return request;
}

TEST_F(RemotePeerTest, SurfaceMadeInThePeerIsReadHereByteForByteUntilReleased) {
    inbox.attach(*channel);
    SxSharedIOSurfacePool pool(SxSharedIOSurfacePool::kReuseDelayMs, SxSharedIOSurfacePool::kExpiryMs);
    pool.setSurfaceLink(link);

    channel->send(surfaceRequest(50, 40, 7));
    const SxChannel::Msg made = inbox.waitFor("surface-made");
    EXPECT_EQ(number(made, "w"), 52);
    EXPECT_EQ(number(made, "h"), 40);
    // The width 50 is rounded up to a multiple of four, 52, and 52 pixels of 4 bytes give a stride
    // of 208.
    EXPECT_EQ(number(made, "stride"), 208);
    const uint32_t id = static_cast<uint32_t>(number(made, "id"));
    RefPtr<SxSurfaceWrapper> received = pool.getIOSurface(id);
    ASSERT_FALSE(received.isNull());
    EXPECT_EQ(received->getWidth(), 52);
    EXPECT_EQ(received->getSurface()->getStride(), 208);
    std::vector<uint8_t> expected(208 * 40);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Same fill as the peer's for seed 7, cut to a byte: byte 0 is 7, byte 8 is 255, and byte
        // 9 is 286 - 256 = 30.
        expected[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    EXPECT_EQ(std::memcmp(received->getSurface()->getPixels(), expected.data(), expected.size()), 0);

    // Held here, the surface is in use over there: the next frame of that size gets another.
    channel->send(surfaceRequest(52, 40, 8));
    // Both replies have the same name, so the count must reach 2 before the lookup, or the first
    // reply could be read again.
    ASSERT_TRUE(test::eventually([&] { return inbox.size() == 2; }));
    const uint32_t second = static_cast<uint32_t>(number(inbox.waitFor("surface-made"), "id"));
    EXPECT_NE(second, id);
    EXPECT_EQ(received->getSurface()->getUseCount(), 1u);

    received.reset();
    channel->send(SxChannel::Msg("surfaces-drop"));
    inbox.waitFor("surfaces-dropped");
    EXPECT_TRUE(pool.getIOSurface(id).isNull());
    EXPECT_TRUE(pool.getIOSurface(second).isNull());
}

TEST_F(RemotePeerTest, FastLanePayloadsCrossBothWaysWithIdsOfTheirSide) {
    // The lane's storage takes announced payloads before the inbox sees raw blocks.
    SxFastLane lane(SxFastLane::eFastLaneClient, channel);
    ASSERT_TRUE(lane.hasStorage());
    inbox.attach(*channel);

    std::string payload(10u * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // Spreads the index over the byte values so that shifted or swapped blocks change the
        // checksum; byte 1, for example, is 239.
        payload[i] = static_cast<char>((i * 2654435761u) >> 11);
    }
    SxFastLane::Entry entry;
    ASSERT_TRUE(lane.storeString(payload, entry, "application/x-test"));
    EXPECT_EQ(entry.entryId, 2);
    SxChannel::Msg read("fl-read");
    read.object("entry", entry);
    channel->send(read);
    const SxChannel::Msg result = inbox.waitFor("fl-read-result");
    EXPECT_EQ(number(result, "size"), static_cast<int64_t>(payload.size()));
    EXPECT_EQ(number(result, "sum"), static_cast<int64_t>(fnv1a(payload)));
    // The peer dropped its copy, and told us: ours goes too.
    EXPECT_TRUE(test::eventually([&] { return lane.retrieve(entry, false).isNull(); }));

    std::vector<int64_t> ours;
    std::vector<int64_t> theirs;
    for (int i = 0; i < 3; ++i) {
        SxFastLane::Entry mine;
        ASSERT_TRUE(lane.storeString("mine", mine, nullptr));
        ours.push_back(mine.entryId);
        SxChannel::Msg write("fl-write");
        write.int32("size", 1000 + i);
        write.int32("seed", i);
        channel->send(write);
        // The fl-read-result already counts as one message, so round i waits for 2 + i of them: 2,
        // 3, then 4.
        ASSERT_TRUE(test::eventually([&] { return inbox.size() == static_cast<size_t>(2 + i); }));
        const SxFastLane::Entry written = entryOf(inbox.waitFor("fl-written"));
        theirs.push_back(written.entryId);
        EXPECT_EQ(written.ownerId, "fl-server");
        RefPtr<SxScopedBuffer> copy = lane.retrieve(written, true);
        ASSERT_FALSE(copy.isNull());
        ASSERT_EQ(copy->getBufferSize(), static_cast<size_t>(1000 + i));
        for (size_t b = 0; b < copy->getBufferSize(); ++b) {
            ASSERT_EQ(static_cast<uint8_t>(copy->getBuffer()[b]), static_cast<uint8_t>(b * 7 + i));
        }
    }
    // Each side numbers its own entries in steps of two, even here and odd in the peer, so ids
    // never clash though both store in turn. The large payload took 2, so this side goes on from
    // 4.
    EXPECT_EQ(ours, (std::vector<int64_t>{4, 6, 8}));
    EXPECT_EQ(theirs, (std::vector<int64_t>{1, 3, 5}));
}

}  // namespace
}  // namespace SX_2_3
