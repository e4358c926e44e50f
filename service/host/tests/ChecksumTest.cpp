/*
 * Checks the printed checksum values, how values compare, and what a file calculation does when it
 * is cancelled or cannot read. The tests on files write them under the test root, run
 * calculateForFile and compare the text with a known digest or with a second calculation; the
 * piecewise CRC is compared with zlib. The progress callback gets a pointer to a small struct,
 * which either records the calls or breaks the descriptor being read, so that a cancel or a read
 * error happens right after a known chunk.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "service/host/Checksum.h"
#include "testing/TestRoot.h"

using ZT::ChecksumAlgorithm;
using ZT::ChecksumValueBase;

namespace {

std::string writeChecksumFile(const std::string& name, const std::string& content) {
    const std::string path = ZT::test::TestRoot::makeFolder("checksums") + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader gets its path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string checksumText(int type, const std::string& path) {
    return ChecksumAlgorithm::create(type)->calculateForFile(path, 0, nullptr, nullptr)->toString();
}

// Records every progress call and answers with `answer`.
struct ProgressLog {
    // What record returns to the calculation: false asks it to stop.
    bool answer = true;
    std::vector<std::pair<int64_t, int64_t>> calls;
    int32_t tag = 0;

    // Static, because the callback is a plain function with a user pointer. The log passed as that
    // pointer must live until the calculation returns.
    static bool record(int64_t read, int64_t total, int32_t tag, void* user) {
        auto* log = static_cast<ProgressLog*>(user);
        log->calls.emplace_back(read, total);
        log->tag = tag;
        return log->answer;
    }
};

TEST(Checksum, FileValuesPrintAsTheAlgorithmsDefine) {
    struct Case {
        const char* content;
        int type;
        const char* expected;
        const char* name;
    } cases[] = {
        {"123456789", ZT::kChecksumCRC32, "cbf43926", "CRC32"},
        {"x31", ZT::kChecksumCRC32, "1685f0", "CRC32"},  // no leading zeros
        {"", ZT::kChecksumCRC32, "0", "CRC32"},
        {"", ZT::kChecksumMD5, "d41d8cd98f00b204e9800998ecf8427e", "MD5"},
        {"abc", ZT::kChecksumMD5, "900150983cd24fb0d6963f7d28e17f72", "MD5"},
        {"", ZT::kChecksumXXHash, "ef46db3751d8e999", "xxHash"},
        {"abc", ZT::kChecksumXXHash, "44bc2cf5ad770999", "xxHash"},
    };
    for (const Case& c : cases) {
        const std::string path = writeChecksumFile("f", c.content);
        auto algorithm = ChecksumAlgorithm::create(c.type);
        ASSERT_TRUE(algorithm);
        EXPECT_EQ(algorithm->getName(), c.name);
        RefPtr<ChecksumValueBase> value = algorithm->calculateForFile(path, 0, nullptr, nullptr);
        EXPECT_EQ(value->toString(), c.expected) << c.name << " of '" << c.content << "'";
        EXPECT_EQ(value->getType(), c.type);
        EXPECT_EQ(value->getName(), c.name);
    }
    // Numbers outside the known kinds give an empty pointer, not an exception.
    EXPECT_FALSE(ChecksumAlgorithm::create(0));
    EXPECT_FALSE(ChecksumAlgorithm::create(4));
}

TEST(Checksum, FileThatCannotBeReadRaisesAnErrorNamingIt) {
    const std::string missing = ZT::test::TestRoot::path() + "/no-such-file";
    // On Linux a folder can be opened for reading, but reading from it fails. The two paths
    // therefore cover a failure at the open and one at the first read.
    const std::string folder = ZT::test::TestRoot::makeFolder("a-folder");
    for (int type : {ZT::kChecksumCRC32, ZT::kChecksumMD5, ZT::kChecksumXXHash}) {
        for (const std::string& path : {missing, folder}) {
            try {
                checksumText(type, path);
                ADD_FAILURE() << "no error for " << path;
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
            }
        }
    }
}

// After the first chunk, the descriptor that reads `path` is made to fail its next read (a
// folder's descriptor takes its place), as a disk error in the middle of a file would.
struct BreakAfterFirstChunk {
    std::string path;
    bool broken = false;

    static bool progress(int64_t, int64_t, int32_t, void* user) {
        auto* self = static_cast<BreakAfterFirstChunk*>(user);
        // Each entry here is a link from an open descriptor number to the path it was opened with,
        // which is how the callback finds a descriptor it was not given.
        DIR* fds = ::opendir("/proc/self/fd");
        while (dirent* entry = ::readdir(fds)) {
            char target[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink writes no terminator, so the zeroed buffer and the spare byte keep target a
            // valid string. The entries "." and ".." are not links and fail here. The comparison
            // is exact, so path must be absolute and free of links.
            if (::readlink(link.c_str(), target, sizeof(target) - 1) > 0 && self->path == target) {
                const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                // dup2 closes the file and gives its number to the folder in one step. The
                // calculation keeps using the same number, and its next read fails because a
                // folder has no bytes to read.
                self->broken = ::dup2(folder, std::atoi(entry->d_name)) >= 0;
                ::close(folder);
            }
        }
        ::closedir(fds);
        return true;
    }
};

TEST(Checksum, AReadErrorInTheMiddleOfAFileRaisesAnErrorNamingIt) {
    // Ten bytes more than a chunk force a second read, which is the one that meets the folder.
    const std::string path = writeChecksumFile(
        "two-chunks.bin", std::string(ChecksumAlgorithm::kReadChunkBytes + 10, 'x'));
    for (int type : {ZT::kChecksumCRC32, ZT::kChecksumMD5, ZT::kChecksumXXHash}) {
        // A new struct for each algorithm, since broken would otherwise stay true from the round
        // before.
        BreakAfterFirstChunk breaker{path};
        try {
            ChecksumAlgorithm::create(type)->calculateForFile(
                path, 0, &BreakAfterFirstChunk::progress, &breaker);
            ADD_FAILURE() << "a value over part of the file";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
        // Shows that the error came from the replaced descriptor and not from some earlier
        // failure.
        EXPECT_TRUE(breaker.broken);
    }
}

TEST(Checksum, CancelTakesEffectOnlyWhileBytesRemain) {
    const size_t chunk = ChecksumAlgorithm::kReadChunkBytes;
    // With chunks of 4 MiB this file takes three reads, of 4, 4 and 2 MiB, so 6 MiB remain when
    // the first progress call answers false.
    const std::string tenMiB = writeChecksumFile("ten", std::string(10 * 1024 * 1024, 'q'));
    const std::string oneChunk = writeChecksumFile("one", std::string(chunk, 'q'));

    ProgressLog cancel;
    cancel.answer = false;
    RefPtr<ChecksumValueBase> cancelled =
        ZT::ChecksumMD5().calculateForFile(tenMiB, 42, &ProgressLog::record, &cancel);
    // A cancel gives a value of the "none" kind, which prints as "0"; it is neither null nor an
    // exception.
    EXPECT_EQ(cancelled->getType(), ZT::kChecksumNone);
    EXPECT_EQ(cancelled->getName(), "CHK_OFF");
    EXPECT_EQ(cancelled->toString(), "0");
    ASSERT_EQ(cancel.calls.size(), 1u);
    EXPECT_EQ(cancel.calls[0], std::make_pair(static_cast<int64_t>(chunk), int64_t{10 << 20}));
    EXPECT_EQ(cancel.tag, 42);

    // A cancel after the last chunk comes too late: the finished value stands.
    ProgressLog late;
    late.answer = false;
    RefPtr<ChecksumValueBase> finished =
        ZT::ChecksumMD5().calculateForFile(oneChunk, 0, &ProgressLog::record, &late);
    EXPECT_EQ(finished->toString(), checksumText(ZT::kChecksumMD5, oneChunk));
    EXPECT_EQ(late.calls.size(), 1u);

    // A file of exactly one chunk reports once, with its size.
    ProgressLog log;
    ZT::ChecksumCRC32().calculateForFile(oneChunk, 0, &ProgressLog::record, &log);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(int64_t{4194304}, int64_t{4194304}));
}

TEST(Checksum, ValuesEqualOnlyTheirOwnKindAndDigest) {
    const std::string path = writeChecksumFile("same", "some bytes");
    ZT::ChecksumMD5 md5;
    RefPtr<ChecksumValueBase> first = md5.calculateForFile(path, 0, nullptr, nullptr);
    RefPtr<ChecksumValueBase> second = md5.calculateForFile(path, 0, nullptr, nullptr);
    RefPtr<ChecksumValueBase> crc = ZT::ChecksumCRC32().calculateForFile(path, 0, nullptr, nullptr);
    RefPtr<ChecksumValueBase> xxh =
        ZT::ChecksumXXHash().calculateForFile(path, 0, nullptr, nullptr);
    RefPtr<ChecksumValueBase> none(new ZT::NoChecksumValue());

    EXPECT_TRUE(md5.checksumsMatch(first, second));
    EXPECT_FALSE(md5.checksumsMatch(first, crc));
    EXPECT_FALSE(md5.checksumsMatch(first, xxh));
    // Both values are of other kinds than the algorithm asked, and they still must not match each
    // other.
    EXPECT_FALSE(md5.checksumsMatch(crc, xxh));
    EXPECT_FALSE(md5.checksumsMatch(first, none));
    EXPECT_TRUE(md5.checksumsMatch(none, RefPtr<ChecksumValueBase>(new ZT::NoChecksumValue())));
    // An empty reference on the right is a mismatch, not an error.
    EXPECT_FALSE(md5.checksumsMatch(first, RefPtr<ChecksumValueBase>()));
    // Same number, different kinds.
    EXPECT_FALSE(ZT::CRC32ChecksumValue(5).isEqual(ZT::XXHashChecksumValue(5)));
    EXPECT_TRUE(ZT::XXHashChecksumValue(5).isEqual(ZT::XXHashChecksumValue(5)));
}

TEST(Checksum, PiecewiseCrcMatchesZlibAtEveryLengthAndAlignment) {
    // The third argument is the value so far, so the result for "a" continues into "bc" and equals
    // that of "abc".
    EXPECT_EQ(ZT::ComputeCRC32("abc", 3, 0),
              ZT::ComputeCRC32("bc", 2, ZT::ComputeCRC32("a", 1, 0)));

    std::mt19937 random(7);
    std::string data(300, '\0');
    for (char& byte : data) {
        byte = static_cast<char>(random());
    }
    // Offsets 0 to 7 give every alignment within an eight-byte word, and lengths up to 80 cover
    // short tails as well as runs of several words.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length + offset <= 80; ++length) {
            const auto* bytes = reinterpret_cast<const Bytef*>(data.data() + offset);
            const uint32_t expected = static_cast<uint32_t>(crc32(0, bytes, length));
            ASSERT_EQ(ZT::ComputeCRC32(data.data() + offset, length, 0), expected)
                << offset << "+" << length;
            // For length 80 the pieces are 26 and 54 bytes. For lengths below 3 the first piece is
            // empty, so the value 0 must pass through unchanged.
            const size_t cut = length / 3;
            ASSERT_EQ(ZT::ComputeCRC32(data.data() + offset + cut, length - cut,
                                       ZT::ComputeCRC32(data.data() + offset, cut, 0)),
                      expected);
        }
    }
}

TEST(Checksum, RunningStatesGiveTheFileValueAndRefuseAnotherAlgorithmsState) {
    const std::string content = "data that arrives in pieces";
    const std::string path = writeChecksumFile("pieces", content);
    for (int type : {ZT::kChecksumCRC32, ZT::kChecksumMD5, ZT::kChecksumXXHash}) {
        auto algorithm = ChecksumAlgorithm::create(type);
        auto state = algorithm->createPrivateData();
        EXPECT_EQ(state->getType(), type);
        // Bytes taken in before reset must leave no trace in the final value.
        algorithm->process(*state, "junk", 4);
        state->reset();
        // The 27 bytes of content arrive as 10 and 17.
        algorithm->process(*state, content.data(), 10);
        algorithm->process(*state, content.data() + 10, content.size() - 10);
        EXPECT_EQ(state->finalize()->toString(), checksumText(type, path));

        // For MD5 the foreign state comes from kind 1, for the other two from kind 2. process must
        // reject it by its type instead of treating it as its own.
        auto other = ChecksumAlgorithm::create(type == ZT::kChecksumMD5 ? 1 : 2);
        auto foreign = other->createPrivateData();
        EXPECT_THROW(algorithm->process(*foreign, "x", 1), std::invalid_argument);
    }
}

}  // namespace
