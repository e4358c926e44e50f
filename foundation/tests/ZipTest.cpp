/*
 * Builds archives, well-formed and hostile, and checks what extraction, listing, reading into
 * memory and writing make of them, then checks how the OS version is parsed. The extraction tests
 * describe entries with ZipBuilder, hand them to extract(), which writes zipPath and unpacks it
 * into target, and inspect the disk through the small helpers. The archive lies beside the sandbox
 * and the target inside it, so a listing of the sandbox shows just what an extraction left behind.
 * Other tests use ziputils::unzipper and ziputils::zipper directly for limits, streaming and
 * appending.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "foundation/OSUtils.h"
#include "foundation/Zip.h"
#include "foundation/ZipUtils.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

namespace {
namespace zip_test {

namespace fs = std::filesystem;
using ZT::Zip;
using ZT::test::TestRoot;
using ZT::test::ZipBuilder;
using ZT::test::ZipEntrySpec;

// The same size and seed give the same bytes on each call, so a test can build its expected
// content again instead of keeping it.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat looks at a link itself, not at what it points to. The mask 07777 keeps the set-uid,
// set-gid and sticky bits, so 04755 does not pass for 0755.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

time_t mtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// Everything below the folder, as relative paths.
std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> out;
    // A folder that is not there lists as empty; the iterator would throw on it.
    if (!fs::exists(folder)) {
        return out;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        out.push_back(fs::relative(entry.path(), folder).string());
    }
    // The order of a directory walk is unspecified, so the names are sorted before tests compare
    // them.
    std::sort(out.begin(), out.end());
    return out;
}

class ZipTest : public ::testing::Test {
  protected:
    // The target is named but not created: a successful extraction has to make it, and a failed
    // one can be checked for having left no such folder.
    void SetUp() override {
        sandbox = TestRoot::makeFolder("sandbox");
        zipPath = TestRoot::path() + "/archive.zip";
        target = sandbox + "/target";
    }
    // A failed write is recorded but does not stop the test here; callers compare the returned
    // code themselves.
    int extract(const ZipBuilder& builder) {
        EXPECT_TRUE(builder.write(zipPath));
        return Zip::Extract(zipPath, target);
    }

    std::string sandbox;
    std::string zipPath;
    std::string target;
};

TEST_F(ZipTest, GoodArchiveRoundTrips) {
    const std::string big = randomBytes(3 << 20, 7);
    const std::string text(200000, 'x');
    ZipEntrySpec stored;
    stored.name = "data/stored.bin";
    stored.data = big;
    stored.deflate = false;
    ZipEntrySpec dosOnly;
    dosOnly.name = "data/dos-time.txt";
    dosOnly.data = "old";
    dosOnly.unixTime = false;
    // DOS times count in steps of two seconds, so an odd value could not come back exactly.
    dosOnly.mtime = 1500000000;
    ZipEntrySpec fat;
    fat.name = "fat.txt";
    fat.data = "no unix attributes";
    // With no Unix mode to apply, the file is expected to get the default 0644.
    fat.unixMode = 0;

    ZipBuilder builder;
    // Modes carry the file type as well: 040750 is a folder with 0750, and 0104755 is a regular
    // file (0100000) with set-uid (04000) and 0755. For text.txt, 0666 without the write bits for
    // group and others (022) leaves 0644.
    builder.folder("bin/", 040750)
        .file("bin/tool", "#!/bin/sh\n", 0104755)  // set-uid bit must go
        .file("data/text.txt", text, 0100666)      // world-writable must go
        .add(stored)
        .add(dosOnly)
        .add(fat)
        .file("data/empty", "")
        .folder("lib\\v1\\")  // a "\" divides too
        .file("lib/v1/libx.so", big.substr(0, 1000), 0100755)
        .symlink("lib/current", "v1")
        .symlink("bin/libx", "../lib/current/libx.so");
    ASSERT_EQ(extract(builder), Zip::kExtractOk);

    EXPECT_EQ(readFile(target + "/data/stored.bin"), big);
    EXPECT_EQ(readFile(target + "/data/text.txt"), text);
    EXPECT_EQ(readFile(target + "/data/empty"), "");
    // bin/libx leads to lib/current/libx.so, and lib/current leads to v1, so the bytes come from
    // lib/v1/libx.so, which was stored under a folder entry spelled with backslashes.
    EXPECT_EQ(readFile(target + "/bin/libx"), big.substr(0, 1000));  // through both links
    EXPECT_EQ(fs::read_symlink(target + "/lib/current"), "v1");

    EXPECT_EQ(modeOf(target + "/bin/tool"), 0755u);
    EXPECT_EQ(modeOf(target + "/data/text.txt"), 0644u);
    EXPECT_EQ(modeOf(target + "/fat.txt"), 0644u);
    EXPECT_EQ(modeOf(target + "/bin"), 0750u);
    EXPECT_EQ(modeOf(target + "/data"), 0755u);  // implied by its files

    EXPECT_EQ(mtimeOf(target + "/data/text.txt"), ZipEntrySpec::kDefaultTime);
    // Creating bin/tool and the link bin/libx changes the folder's own time, so this holds only if
    // folder times are set after their contents are in place.
    EXPECT_EQ(mtimeOf(target + "/bin"), ZipEntrySpec::kDefaultTime);
    EXPECT_EQ(mtimeOf(target + "/lib/current"), ZipEntrySpec::kDefaultTime);
    EXPECT_EQ(mtimeOf(target + "/data/dos-time.txt"), 1500000000);  // even second, local time
}

TEST_F(ZipTest, Zip64ArchivesRead) {
    ZipBuilder builder;
    builder.zip64().folder("f/").file("f/a.txt", "alpha").file("b.bin", randomBytes(70000, 3));
    ASSERT_EQ(extract(builder), Zip::kExtractOk);
    EXPECT_EQ(readFile(target + "/f/a.txt"), "alpha");
    EXPECT_EQ(readFile(target + "/b.bin"), randomBytes(70000, 3));

    std::vector<std::string> files;
    std::vector<std::string> folders;
    ASSERT_EQ(Zip::ReadZipEntries(zipPath, files, folders), 0);
    // Names come back in archive order, unsorted, and a folder keeps its closing slash.
    EXPECT_EQ(files, (std::vector<std::string>{"f/a.txt", "b.bin"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"f/"}));

    // Sizes of 4 GiB and more come from the zip64 field whole.
    ZipEntrySpec huge;
    huge.name = "huge";
    huge.data = "tiny";
    // This is 5368709127, too large for 32 bits; cut to 32 bits it would read as 1073741831.
    huge.statedSize = (5ull << 30) + 7;
    const std::string image = ZipBuilder().zip64().add(huge).bytes();
    ziputils::unzipper archive;
    ASSERT_TRUE(archive.openMemory(image.data(), image.size()));
    ASSERT_TRUE(archive.openEntry("huge"));
    EXPECT_EQ(archive.getEntrySize(), (5ull << 30) + 7);
    std::vector<char> bytes;
    // The limit of 10 GiB lies above the stated size, so the limit is not a reason to refuse this
    // entry.
    EXPECT_EQ(archive.writeToVector(bytes, 10ull << 30), -1);  // four bytes are not 5 GiB
}

// Every hostile archive fails, and leaves nothing outside the target and nothing inside it.
TEST_F(ZipTest, HostileArchivesLeaveNothing) {
    ZipEntrySpec huge;  // a header that states 5 GiB over a few bytes
    huge.name = "huge.bin";
    huge.data = "tiny";
    huge.statedSize = 5ull << 30;
    // Where less than that is free, the space check refuses the archive before its sizes are read.
    struct statvfs disk {};
    ASSERT_EQ(statvfs(TestRoot::path().c_str(), &disk), 0);
    // The margin of 1 MiB keeps a disk with barely 5 GiB free on the no-space side. The cast makes
    // the product 64 bits wide whatever the width of the statvfs fields.
    const bool hugeFits = uint64_t(disk.f_bavail) * disk.f_frsize > huge.statedSize + (1u << 20);
    ZipEntrySpec enormous = huge;  // more than any disk: refused before writing
    enormous.statedSize = 1ull << 60;
    ZipEntrySpec badCrc;
    badCrc.name = "crc.bin";
    badCrc.data = "payload";
    badCrc.statedCrc = 0x12345678;
    ZipEntrySpec shortData;
    shortData.name = "short.bin";
    shortData.data = "payload";
    // The data has seven bytes, so four are left over once the stated three are read.
    shortData.statedSize = 3;

    // Each case holds just its hostile entries and the result expected; the loop below puts good
    // entries in front of them.
    struct Case {
        const char* what;
        ZipBuilder builder;
        int expected;
    } cases[] = {
        {"climbing", ZipBuilder().file("../x", "evil"), Zip::kExtractRefusedEntry},
        {"absolute", ZipBuilder().file("/etc/x", "evil"), Zip::kExtractRefusedEntry},
        {"backslash climb", ZipBuilder().file("a\\..\\x", "evil"), Zip::kExtractRefusedEntry},
        {"inner climb", ZipBuilder().file("a/../../x", "evil"), Zip::kExtractRefusedEntry},
        {"NUL in name", ZipBuilder().file(std::string("a\0b", 3), "evil"),
         Zip::kExtractRefusedEntry},
        {"empty name", ZipBuilder().file("./", ""), Zip::kExtractRefusedEntry},
        {"link out, file through it",
         ZipBuilder().symlink("out", "../../x").file("out/evil", "evil"),
         Zip::kExtractRefusedEntry},
        {"absolute link", ZipBuilder().symlink("etc", "/etc").file("etc/x", "evil"),
         Zip::kExtractRefusedEntry},
        {"link climbing after a name", ZipBuilder().symlink("d/l", "x/../../.."),
         Zip::kExtractRefusedEntry},
        {"file through an inner link",
         ZipBuilder().folder("d/").symlink("l", "d").file("l/evil", "evil"),
         Zip::kExtractRefusedEntry},
        {"duplicate names", ZipBuilder().file("dup.txt", "one").file("dup.txt", "two"),
         Zip::kExtractRefusedEntry},
        {"file then folder", ZipBuilder().file("a", "file").file("a/b", "below"),
         Zip::kExtractRefusedEntry},
        {"stated 5 GiB", ZipBuilder().zip64().add(huge),
         hugeFits ? Zip::kExtractCorruptEntry : Zip::kExtractNoSpace},
        {"stated beyond any disk", ZipBuilder().zip64().add(enormous), Zip::kExtractNoSpace},
        {"wrong CRC", ZipBuilder().add(badCrc), Zip::kExtractCorruptEntry},
        {"longer than stated", ZipBuilder().add(shortData), Zip::kExtractCorruptEntry},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Good entries first, so that there is something to take away again.
        ZipBuilder builder;
        builder.folder("keep/").file("keep/a.txt", "good").file("top.txt", "good");
        // Only the entries are copied from the case, so its zip64 setting has to be carried over
        // separately for the sizes beyond 32 bits.
        for (const auto& entry : c.builder.entries()) {
            builder.add(entry);
        }
        builder.zip64(c.builder.isZip64());
        EXPECT_EQ(extract(builder), c.expected);
        // The target did not exist before, so a failure has to remove the folder itself as well as
        // its contents.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(listTree(sandbox), std::vector<std::string>{});
        // A climb of one level from the target ends in the sandbox, which the listing covers. The
        // link to "../../x" leads one level further, to x under the test root.
        EXPECT_FALSE(fs::exists(TestRoot::path() + "/x"));
        EXPECT_FALSE(fs::exists(TestRoot::path() + "/etc/x"));
        EXPECT_FALSE(fs::exists("/etc/x"));
    }
}

TEST_F(ZipTest, FailureKeepsWhatWasThereBefore) {
    // This creates the target too, so here the extraction meets a folder it did not make.
    fs::create_directories(target + "/old");
    std::ofstream(target + "/keep.txt") << "mine";
    ZipBuilder builder;
    // The clash with keep.txt comes last, behind a file in a new folder and a file in an old one,
    // so both kinds would need undoing if they had been written.
    builder.file("new/a.txt", "a").file("old/b.txt", "b").file("keep.txt", "theirs");
    EXPECT_EQ(extract(builder), Zip::kExtractRefusedEntry);
    EXPECT_EQ(readFile(target + "/keep.txt"), "mine");
    // new/ is gone and old/ stays, without b.txt: undoing removes what the extraction added and
    // not the folders it found.
    EXPECT_EQ(listTree(target), (std::vector<std::string>{"keep.txt", "old"}));
}

TEST_F(ZipTest, ArchivesThatDoNotOpen) {
    std::ofstream(zipPath) << "not a zip archive at all";
    EXPECT_EQ(Zip::Extract(zipPath, target), Zip::kExtractCannotOpen);
    EXPECT_EQ(Zip::Extract(TestRoot::path() + "/missing.zip", target), Zip::kExtractCannotOpen);
    std::vector<std::string> names;
    EXPECT_EQ(Zip::ReadZipFilenames(zipPath, names), -1);
    std::vector<char> bytes;
    EXPECT_EQ(Zip::ReadZipFileBytes(sandbox, "x", bytes), -1);  // a folder
    // An archive that does not open fails before the target folder is made.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZipTest, NamesAreReadWholeAndLimited) {
    // The name has 1500 + 1 + 200 = 1701 bytes, far longer than a single path component may be on
    // common file systems, but it is only read here and never extracted.
    const std::string longName = std::string(1500, 'n') + "/" + std::string(200, 'f');
    ZipBuilder builder;
    builder.file(longName, "deep").folder("folder\\").file("z.txt", "z");
    ASSERT_TRUE(builder.write(zipPath));
    std::vector<std::string> files;
    std::vector<std::string> folders;
    ASSERT_EQ(Zip::ReadZipEntries(zipPath, files, folders), 0);
    EXPECT_EQ(files, (std::vector<std::string>{longName, "z.txt"}));
    // A closing backslash marks a folder as a slash does, but the listing returns the name as
    // stored.
    EXPECT_EQ(folders, (std::vector<std::string>{"folder\\"}));
    std::vector<char> bytes;
    ASSERT_EQ(Zip::ReadZipFileBytes(zipPath, longName, bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");

    ziputils::unzipper archive;
    // The first limit is the number of entries, the second the bytes in one name. They are checked
    // on open, and the same object can be opened again after a refusal.
    archive.setLimits({2, ziputils::unzipper::kMaxNameBytes});
    EXPECT_FALSE(archive.open(zipPath));  // three entries
    archive.setLimits({10, 1000});
    EXPECT_FALSE(archive.open(zipPath));  // one name of 1701 bytes
    // Three entries under a limit of three are accepted, so the limit itself is still allowed.
    archive.setLimits({3, 2000});
    EXPECT_TRUE(archive.open(zipPath));
}

TEST_F(ZipTest, EntryBytesInMemory) {
    ZipEntrySpec lying;
    lying.name = "lying";
    lying.data = "abc";
    // The header promises 30 bytes and the data ends after three, the opposite of an entry longer
    // than stated.
    lying.statedSize = 30;
    ZipBuilder builder;
    builder.file("a.txt", "hello").file("empty", "").add(lying);
    ASSERT_TRUE(builder.write(zipPath));

    // An entry without data returns -1 just like a missing one, so a caller cannot tell the two
    // apart by the result.
    struct Case {
        const char* name;
        uint64_t maxBytes;
        int expected;
        const char* content;
    } cases[] = {
        {"a.txt", Zip::kMaxBytesInMemory, 0, "hello"},
        {"a.txt", 4, -1, ""},  // larger than asked for
        {"empty", Zip::kMaxBytesInMemory, -1, ""},
        {"missing", Zip::kMaxBytesInMemory, -1, ""},
        {"A.TXT", Zip::kMaxBytesInMemory, -1, ""},  // exact names only
        {"lying", Zip::kMaxBytesInMemory, -1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> bytes;
        EXPECT_EQ(Zip::ReadZipFileBytes(zipPath, c.name, bytes, c.maxBytes), c.expected) << c.name;
        // On failure the vector must stay empty: no part of "lying" may be handed over.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << c.name;
    }

    // The same archive from memory, streamed.
    const std::string image = builder.bytes();
    ziputils::unzipper archive;
    ASSERT_TRUE(archive.openMemory(image.data(), image.size()));
    ASSERT_TRUE(archive.openEntry("a.txt"));
    EXPECT_EQ(archive.getEntrySize(), 5u);
    std::ostringstream out;
    // Streaming an entry also closes it, as the check below shows, so it has to be opened again
    // before the next use.
    out << archive;
    EXPECT_EQ(out.str(), "hello");
    EXPECT_FALSE(archive.isOpenEntry());
    ASSERT_TRUE(archive.openEntry("a.txt"));
    EXPECT_EQ(archive.writeOpenEntry(sandbox + "/a.txt"), 0);
    EXPECT_EQ(readFile(sandbox + "/a.txt"), "hello");
    ASSERT_TRUE(archive.openEntry("a.txt"));
    EXPECT_EQ(archive.writeOpenEntry(sandbox + "/a.txt"), -1);  // never over a file
    ASSERT_TRUE(archive.openEntry("lying"));
    EXPECT_EQ(archive.writeOpenEntry(sandbox + "/lying"), -1);
    // The data runs out only during the copy, so a file already begun must be taken away again.
    EXPECT_FALSE(fs::exists(sandbox + "/lying"));
}

TEST_F(ZipTest, ZipperWritesWhatTheReaderReads) {
    {
        // The scope matters: nothing closes the writer explicitly, so its destructor has to finish
        // the archive before the reader opens it.
        ziputils::zipper writer;
        ASSERT_TRUE(writer.open(zipPath));
        // Leading slashes of both kinds are cut, which leaves docs/readme.txt.
        ASSERT_TRUE(writer.addEntry("/\\docs/readme.txt"));
        std::istringstream in(std::string(5000, 'r'));
        writer << in;
        // Starting an entry ends the one before it; no separate call is needed in between.
        ASSERT_TRUE(writer.addEntry("second"));
        ASSERT_TRUE(writer.write("2", 1));
    }
    std::vector<std::string> names;
    ASSERT_EQ(Zip::ReadZipFilenames(zipPath, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"docs/readme.txt", "second"}));
    std::vector<char> bytes;
    ASSERT_EQ(Zip::ReadZipFileBytes(zipPath, "docs/readme.txt", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(5000, 'r'));
    {
        ziputils::zipper writer;
        // The second argument opens the archive for appending, so the two entries already there
        // are kept.
        ASSERT_TRUE(writer.open(zipPath, true));
        ASSERT_TRUE(writer.addEntry("third"));
    }
    ASSERT_EQ(Zip::ReadZipFilenames(zipPath, names), 0);
    // names still held two entries from the first listing. Three, not five, shows that the call
    // replaces the list; it also shows that an entry with no data is listed.
    EXPECT_EQ(names.size(), 3u);
}

// Quotes of either kind are dropped, missing parts become 0, and parts beyond the third are
// ignored. Parts are read as numbers, so 22.04 gives 22.4.0.
TEST(OSUtilsTest, VersionFromOsRelease) {
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"NAME=Debian\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=22.04\n", "22.4.0"},
        {"VERSION_ID='3.19.1'\n", "3.19.1"},
        {"VERSION_ID=1.2.3.4\n", "1.2.3"},
        {"VERSION_ID=rolling\n", "0.0.0"},
        {"NAME=Nothing\n", "0.0.0"},
    };
    fs::create_directories(TestRoot::path() + "/etc");
    for (const auto& c : cases) {
        // The temporary stream truncates the old file and closes at the end of the statement, so
        // the next line reads the new text complete. Each case expects a new result, so the
        // version must not be cached between calls.
        std::ofstream(TestRoot::path() + "/etc/os-release") << c.file;
        EXPECT_EQ(ZT::OSUtils::GetOSVersion(), c.expected) << c.file;
    }
    fs::remove(TestRoot::path() + "/etc/os-release");
    EXPECT_EQ(ZT::OSUtils::GetOSVersion(), "0.0.0");
}

}  // namespace zip_test
}  // namespace
