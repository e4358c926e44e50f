/*
 * Checks the memory-file surfaces, the record reader and the socket link that joins them. The
 * surface tests create and adopt real descriptors, among them a table of crafted files that each
 * get one thing wrong. The reader is fed byte chunks with invented descriptor numbers and a
 * recording close function, so no real descriptor is involved. The link tests run both ends in one
 * process over a socket pair, where the receiving side sees a record only when it is asked for
 * something.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/surface/MemfdSurface.h"
#include "platform/surface/MemfdSurfaceProvider.h"
#include "platform/surface/SurfaceLink.h"

namespace ZT {
namespace {

// F_GETFD fails on a closed number. The answer holds only while nothing else has been opened in
// between, since the system reuses the lowest free number.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(MemfdSurface, HoldsHeaderThenRowsOfFourBytesAPixelAtAPageBoundary) {
    RefPtr<MemfdSurface> surface = MemfdSurface::create(9, 52, 40);
    ASSERT_FALSE(surface.isNull());
    EXPECT_EQ(surface->getId(), 9u);
    EXPECT_EQ(surface->getStride(), 208);
    // 52 pixels of 4 bytes make a row of 208, and 40 rows make 8320, so the whole file is 12416
    // bytes with its leading page.
    EXPECT_EQ(MemfdSurface::fileSize(52, 40), 4096u + 208u * 40u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(surface->getPixels()) % 4096, 0u);
    const int seals = fcntl(surface->fd(), F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_SHRINK | F_SEAL_GROW);
    // Tries the seal out as well as reading its flag.
    EXPECT_NE(ftruncate(surface->fd(), 1), 0) << "sealed against shrinking";

    EXPECT_FALSE(surface->isInUse());
    surface->decrementUseCount();  // never below 0
    EXPECT_EQ(surface->getUseCount(), 0u);
    EXPECT_TRUE(MemfdSurface::create(1, 0, 40).isNull());
    EXPECT_TRUE(MemfdSurface::create(1, MemfdSurface::kMaxSurfaceDimension + 1, 4).isNull());
}

TEST(MemfdSurface, PixelsAndUseCountAreSharedWithEveryMapping) {
    RefPtr<MemfdSurface> mine = MemfdSurface::create(3, 8, 2);
    ASSERT_FALSE(mine.isNull());
    // adopt takes over the descriptor it is given, so it gets a duplicate and the first surface
    // keeps its own.
    RefPtr<MemfdSurface> theirs = MemfdSurface::adopt(dup(mine->fd()), 3, 8, 2);
    ASSERT_FALSE(theirs.isNull());
    theirs->incrementUseCount();
    EXPECT_TRUE(mine->isInUse());
    theirs->decrementUseCount();
    EXPECT_FALSE(mine->isInUse());
    // 8 by 2 pixels at 4 bytes each is 64 bytes, so index 63 is the last one.
    mine->getPixels()[63] = 0x5a;
    EXPECT_EQ(theirs->getPixels()[63], 0x5a);
}

TEST(MemfdSurface, OffersItsPixelsToCairoAsBgraInMemory) {
    RefPtr<MemfdSurface> surface = MemfdSurface::create(1, 4, 1);
    ASSERT_FALSE(surface.isNull());
    cairo_surface_t* image = surface->createCairoSurface();
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1.0, 0.5, 0.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo may hold drawing back, so it must be flushed before the memory is read directly.
    cairo_surface_flush(image);
    cairo_surface_destroy(image);
    // Opaque 1.0, 0.5, 0.0 is the word 0xffff8000, which a little-endian machine stores as 00 80
    // ff ff.
    const uint8_t* pixel = surface->getPixels();
    EXPECT_EQ(pixel[0], 0x00);  // blue
    EXPECT_EQ(pixel[1], 0x80);  // green
    EXPECT_EQ(pixel[2], 0xff);  // red
    EXPECT_EQ(pixel[3], 0xff);  // alpha
}

// A memory file made to order: its size, its seals, and a header that may lie.
int craft(size_t size, unsigned seals, const std::function<void(uint32_t*)>& patchHeader) {
    // A genuine surface with id 5, 8 by 4 pixels, lends its header, so a case that patches nothing
    // has a valid one.
    RefPtr<MemfdSurface> model = MemfdSurface::create(5, 8, 4);
    const int fd = memfd_create("crafted", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    uint32_t header[8];
    std::memcpy(header, mmap(nullptr, 4096, PROT_READ, MAP_SHARED, model->fd(), 0), sizeof header);
    if (patchHeader) {
        patchHeader(header);
    }
    if (size >= sizeof header) {
        EXPECT_EQ(pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    }
    // Seals come last: F_SEAL_GROW would make the ftruncate above fail.
    if (seals != 0) {
        EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
    }
    return fd;
}

constexpr unsigned kSealed = F_SEAL_SHRINK | F_SEAL_GROW;
const size_t kRightSize = MemfdSurface::fileSize(8, 4);

// The width and height are what the announcement claims, separate from what the file holds. make
// is a function so that each file is created only when its case runs.
struct AdoptCase {
    const char* name;
    std::function<int()> make;
    int width;
    int height;
    bool accepted;
};

// Each refused row is meant to fail for its own reason. RecordSaysAnotherSize is the subtle one: 4
// by 8 needs 16 * 8 = 128 pixel bytes, just as 8 by 4 needs 32 * 4, so the file size fits and only
// the header can give the mismatch away.
const AdoptCase kAdoptCases[] = {
    {"SealedWithItsOwnHeader", [] { return craft(kRightSize, kSealed, nullptr); }, 8, 4, true},
    {"NotSealed", [] { return craft(kRightSize, 0, nullptr); }, 8, 4, false},
    {"MayStillGrow", [] { return craft(kRightSize, F_SEAL_SHRINK, nullptr); }, 8, 4, false},
    {"Short", [] { return craft(kRightSize - 1, kSealed, nullptr); }, 8, 4, false},
    {"Long", [] { return craft(kRightSize + 4096, kSealed, nullptr); }, 8, 4, false},
    {"HeaderNamesAnotherId", [] { return craft(kRightSize, kSealed, [](uint32_t* h) { h[1] = 6; }); },
     8, 4, false},
    {"HeaderHasAnotherStride",
     [] { return craft(kRightSize, kSealed, [](uint32_t* h) { h[4] = 36; }); }, 8, 4, false},
    {"HeaderWithoutMagic", [] { return craft(kRightSize, kSealed, [](uint32_t* h) { h[0] = 0; }); },
     8, 4, false},
    {"RecordSaysAnotherSize", [] { return craft(kRightSize, kSealed, nullptr); }, 4, 8, false},
    {"OverTheLargestDimension", [] { return craft(kRightSize, kSealed, nullptr); },
     MemfdSurface::kMaxSurfaceDimension + 4, 4, false},
    {"RegularFile",
     [] {
         FILE* file = tmpfile();
         // The duplicate outlives fclose, which closes only the stream's own descriptor.
         const int fd = dup(fileno(file));
         fclose(file);
         EXPECT_EQ(ftruncate(fd, static_cast<off_t>(kRightSize)), 0);
         return fd;
     },
     8, 4, false},
};

class AdoptTest : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(AdoptTest, AcceptsOnlyASealedSurfaceOfTheAnnouncedShape) {
    const int fd = GetParam().make();
    ASSERT_NE(fd, -1);
    // Id 5 is the one craft puts in the header. The surface is still in scope at the last check,
    // so an accepted descriptor must still be open there.
    RefPtr<MemfdSurface> surface = MemfdSurface::adopt(fd, 5, GetParam().width, GetParam().height);
    EXPECT_EQ(!surface.isNull(), GetParam().accepted);
    EXPECT_EQ(isOpen(fd), GetParam().accepted) << "a refused descriptor is closed";
}

INSTANTIATE_TEST_SUITE_P(Descriptors, AdoptTest, ::testing::ValuesIn(kAdoptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- link records ------------------------------------------------------------------------------

std::string record(uint32_t kind, uint32_t id, uint32_t width = 0, uint32_t height = 0) {
    // Same layout as the link's own records: four words in host order, 16 bytes.
    uint32_t words[4] = {kind, id, width, height};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

// What one call of feed receives.
struct Chunk {
    std::string bytes;
    std::vector<int> fds;
};

// closed lists what must be closed before the reader is destroyed, in order, and broken is judged
// by the last call of feed.
struct ReaderCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::string> records;  // "p<id>:<fd>" or "r<id>"
    std::vector<int> closed;
    bool broken;
};

// In TooManyDescriptorsAreClosed the three bytes begin a record, so descriptors 1 to 4 may wait
// for it while 5 and 6 exceed the limit. In UnknownKindBreaksAndClosesWhatWaits, 100 is closed by
// the break and 101 as it arrives on the broken link.
const ReaderCase kReaderCases[] = {
    {"PublishThenRelease", {{record(1, 7, 8, 4) + record(2, 7), {100}}}, {"p7:100", "r7"}, {}, false},
    {"RecordSplitWithItsDescriptorInTheFirstPart",
     {{record(1, 7, 8, 4).substr(0, 5), {100}}, {record(1, 7, 8, 4).substr(5), {}}},
     {"p7:100"},
     {},
     false},
    {"PublishWithoutDescriptorIsSkipped", {{record(1, 7, 8, 4) + record(1, 8, 8, 4), {100}}},
     {"p7:100"}, {}, false},
    {"DescriptorWithAReleaseIsClosed", {{record(2, 7), {100}}}, {"r7"}, {100}, false},
    {"TooManyDescriptorsAreClosed", {{record(2, 1).substr(0, 3), {1, 2, 3, 4, 5, 6}}}, {}, {5, 6},
     false},
    {"UnknownKindBreaksAndClosesWhatWaits",
     {{record(9, 1) + record(1, 2, 8, 4), {100}}, {record(2, 2), {101}}},
     {},
     {100, 101},
     true},
};

class LinkReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LinkReaderTest, TurnsBytesAndDescriptorsIntoRecords) {
    std::vector<int> closed;
    std::vector<std::string> records;
    bool ok = true;
    {
        SurfaceLinkReader reader([&](int fd) { closed.push_back(fd); });
        for (const Chunk& chunk : GetParam().chunks) {
            ok = reader.feed(reinterpret_cast<const uint8_t*>(chunk.bytes.data()), chunk.bytes.size(),
                             chunk.fds, [&](const SurfaceLinkRecord& r) {
                                 records.push_back(r.kind == SurfaceLinkRecord::kPublish
                                                       ? "p" + std::to_string(r.id) + ":" +
                                                             std::to_string(r.fd)
                                                       : "r" + std::to_string(r.id));
                             });
        }
        // Must be checked inside this block: the reader's destructor closes what still waits,
        // which would add 1 to 4 in the case with too many descriptors.
        EXPECT_EQ(closed, GetParam().closed);
    }
    EXPECT_EQ(records, GetParam().records);
    EXPECT_EQ(!ok, GetParam().broken);
}

INSTANTIATE_TEST_SUITE_P(Streams, LinkReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SurfaceLinkTest : public ::testing::Test {
  protected:
    // A new pair for each test, so every test starts with an empty table.
    void SetUp() override { ASSERT_TRUE(SurfaceLink::CreatePair(sending, receiving)); }
    RefPtr<SurfaceLink> sending;
    RefPtr<SurfaceLink> receiving;
};

TEST_F(SurfaceLinkTest, PublishedSurfaceIsFoundByItsIdUntilReleased) {
    MemfdSurfaceProvider provider;
    provider.setLink(sending);
    RefPtr<SharedSurface> made = provider.create(52, 40);
    ASSERT_FALSE(made.isNull());
    // Neighbouring rows differ by 208 * 7 = 1456, which is 176 modulo 256, so a mapping that is
    // off by a row would not compare equal.
    for (int i = 0; i < 208 * 40; ++i) {
        made->getPixels()[i] = static_cast<uint8_t>(i * 7);
    }
    RefPtr<MemfdSurface> found = receiving->find(made->getId());
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found->getWidth(), 52);
    EXPECT_EQ(std::memcmp(found->getPixels(), made->getPixels(), 208 * 40), 0);
    EXPECT_TRUE(receiving->find(made->getId() + 1).isNull());
    provider.release(made->getId());
    // This lookup reads the release record and drops the table's reference, while found still
    // holds its own.
    EXPECT_TRUE(receiving->find(made->getId()).isNull());
    EXPECT_FALSE(found.isNull()) << "a handle taken earlier keeps its mapping";
}

TEST_F(SurfaceLinkTest, AcceptsAtMostTheLimitOfSurfacesFromOnePeer) {
    MemfdSurfaceProvider provider;
    provider.setLink(sending);
    std::vector<RefPtr<SharedSurface>> made;
    // Creating the three surfaces beyond the limit still succeeds on the sending side; it is the
    // receiver that turns them away.
    for (size_t i = 0; i < SurfaceLink::kMaxReceivedSurfaces + 3; ++i) {
        made.push_back(provider.create(4, 4));
        ASSERT_FALSE(made.back().isNull());
    }
    EXPECT_EQ(receiving->receivedCount(), SurfaceLink::kMaxReceivedSurfaces);
    EXPECT_TRUE(receiving->find(made.back()->getId()).isNull());
    provider.release(made.front()->getId());
    // 64 held less one released is 63: the surfaces refused earlier do not move up into the free
    // place.
    EXPECT_EQ(receiving->receivedCount(), SurfaceLink::kMaxReceivedSurfaces - 1);
}

TEST_F(SurfaceLinkTest, StrayDescriptorsAreClosed) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // A release record that carries the write end of a pipe: the receiver must not keep it.
    const std::string bytes = record(SurfaceLinkRecord::kRelease, 1);
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pipeFds[1], sizeof(int));
    // Written straight to the socket, because publishRelease has no way to attach a descriptor.
    ASSERT_EQ(sendmsg(sending->socketFd(), &message, 0), static_cast<ssize_t>(bytes.size()));
    // With this end closed, the only write end left is the one travelling in the message.
    close(pipeFds[1]);
    // Asking for the count is what makes the receiver read the record and close the descriptor
    // beside it.
    EXPECT_EQ(receiving->receivedCount(), 0u);
    char byte;
    // A pipe reports end of file only when no write end is open; if one were left, this read would
    // block.
    EXPECT_EQ(read(pipeFds[0], &byte, 1), 0) << "no write end left open";
    close(pipeFds[0]);
}

}  // namespace
}  // namespace ZT
