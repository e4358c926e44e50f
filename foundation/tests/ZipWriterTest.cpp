#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Zip.h"
#include "foundation/ZipUtils.h"
#include "testing/TestRoot.h"

namespace {
namespace zip_writer_test {

namespace fs = std::filesystem;
using ZT::Zip;
using ZT::test::TestRoot;

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> sortedNames(const std::string& zipPath) {
    std::vector<std::string> names;
    EXPECT_EQ(Zip::ReadZipFilenames(zipPath, names), 0);
    std::sort(names.begin(), names.end());
    return names;
}

std::string entryText(const std::string& zipPath, const std::string& name) {
    std::vector<char> bytes;
    EXPECT_EQ(Zip::ReadZipFileBytes(zipPath, name, bytes), 0) << name;
    return std::string(bytes.begin(), bytes.end());
}

class ZipWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = TestRoot::makeFolder("stage");
        zipPath = TestRoot::path() + "/out.zip";
    }

    std::string base;
    std::string zipPath;
};

TEST_F(ZipWriterTest, FolderTreeKeepsFilesAndSkipsLinksAndEmptyFolders) {
    const std::string big(3 * Zip::kCopyBlockBytes + 17, 'b');
    writeFile(base + "/pkg/top.txt", "top");
    writeFile(base + "/pkg/logs/big.log", big);
    writeFile(base + "/pkg/logs/deeper/last.log", "last");
    fs::create_directories(base + "/pkg/empty/inner");
    // A loop back to the root and a link to a file outside: neither is followed.
    fs::create_directory_symlink(base + "/pkg", base + "/pkg/logs/loop");
    writeFile(TestRoot::path() + "/outside.txt", "secret");
    fs::create_symlink(TestRoot::path() + "/outside.txt", base + "/pkg/link.txt");

    Zip zip(zipPath);
    ASSERT_TRUE(zip.addDirectory(base + "/pkg", true, base));
    ASSERT_TRUE(zip.save());

    std::vector<std::string> files, folders;
    ASSERT_EQ(Zip::ReadZipEntries(zipPath, files, folders), 0);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"pkg/logs/big.log", "pkg/logs/deeper/last.log",
                                               "pkg/top.txt"}));
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(entryText(zipPath, "pkg/logs/big.log"), big);
    EXPECT_EQ(entryText(zipPath, "pkg/top.txt"), "top");
}

TEST_F(ZipWriterTest, NonRecursiveWalkTakesOnlyTheFolderItself) {
    writeFile(base + "/a.txt", "a");
    writeFile(base + "/sub/b.txt", "b");
    Zip zip(zipPath);
    ASSERT_TRUE(zip.addDirectory(base, false, TestRoot::path()));
    ASSERT_TRUE(zip.save());
    EXPECT_EQ(sortedNames(zipPath), (std::vector<std::string>{"stage/a.txt"}));
}

TEST_F(ZipWriterTest, FolderAddedTwiceIsWrittenOnce) {
    writeFile(base + "/one/a.txt", "a");
    writeFile(base + "/one/sub/b.txt", "b");
    Zip zip(zipPath);
    ASSERT_TRUE(zip.addDirectory(base + "/one", true, base));
    ASSERT_TRUE(zip.addDirectory(base + "/one/", true, base));
    // The sub-folder was walked already as part of its parent.
    ASSERT_TRUE(zip.addDirectory(base + "/one/sub", true, base));
    ASSERT_TRUE(zip.save());
    EXPECT_EQ(sortedNames(zipPath), (std::vector<std::string>{"one/a.txt", "one/sub/b.txt"}));
}

TEST_F(ZipWriterTest, EntryNames) {
    struct Case {
        const char* file;      // below the stage folder
        const char* basePath;  // "@" stands for the stage folder
        const char* entryName;
        const char* expected;
    } cases[] = {
        {"/x/a.txt", "@", "", "x/a.txt"},
        {"/x/b.txt", "@/", "", "x/b.txt"},
        // The base path is cut only where the path starts with it.
        {"/x/c.txt", "/x", "", "@/x/c.txt"},
        {"/x/d.txt", "", "", "@/x/d.txt"},
        {"/x/e.txt", "@", "named/e.txt", "named/e.txt"},
        {"/x/f.txt", "@", "/lead/f.txt", "lead/f.txt"},
        {"/x/g.txt", "@", "\\back/g.txt", "back/g.txt"},
    };
    // Entry names have no leading slash; the stage folder's own path without it.
    const std::string stageName = base.substr(1);
    auto expand = [&](const std::string& text, const std::string& with) {
        std::string out = text;
        const size_t at = out.find('@');
        if (at != std::string::npos) {
            out.replace(at, 1, with);
        }
        return out;
    };
    Zip zip(zipPath);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        writeFile(base + c.file, c.file);
        EXPECT_TRUE(zip.addFile(base + c.file, expand(c.basePath, base), c.entryName)) << c.file;
        expected.push_back(expand(c.expected, stageName));
    }
    ASSERT_TRUE(zip.save());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedNames(zipPath), expected);
}

TEST_F(ZipWriterTest, EntriesCarryTheModificationTimeInLocalTime) {
    ASSERT_EQ(setenv("TZ", "Europe/Berlin", 1), 0);
    tzset();
    writeFile(base + "/t.txt", "t");
    // 2024-03-05 13:07:42 UTC is 14:07:42 in Berlin.
    const time_t stamp = 1709644062;
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (base + "/t.txt").c_str(), times, 0), 0);
    {
        Zip zip(zipPath);
        ASSERT_TRUE(zip.addFile(base + "/t.txt", base));
        ASSERT_TRUE(zip.save());
    }
    unzFile archive = unzOpen64(zipPath.c_str());
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(unzGoToFirstFile(archive), UNZ_OK);
    unz_file_info64 info{};
    ASSERT_EQ(unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
    EXPECT_EQ(info.tmu_date.tm_year, 2024u);
    EXPECT_EQ(info.tmu_date.tm_mon, 2u);
    EXPECT_EQ(info.tmu_date.tm_mday, 5u);
    EXPECT_EQ(info.tmu_date.tm_hour, 14u);
    EXPECT_EQ(info.tmu_date.tm_min, 7u);
    // DOS times are kept to two seconds.
    EXPECT_EQ(info.tmu_date.tm_sec, 42u);
    unzClose(archive);
    unsetenv("TZ");
    tzset();
}

TEST_F(ZipWriterTest, FailuresAreReported) {
    writeFile(base + "/ok.txt", "ok");
    {
        // A file that cannot be read fails alone; the archive still closes with what it has.
        Zip zip(zipPath);
        EXPECT_FALSE(zip.addFile(base + "/missing.txt", base));
        EXPECT_FALSE(zip.addFile(base, base));  // a folder is no file
        EXPECT_TRUE(zip.addFile(base + "/ok.txt", base));
        EXPECT_TRUE(zip.save());
        EXPECT_EQ(sortedNames(zipPath), (std::vector<std::string>{"ok.txt"}));
    }
    {
        // An archive that cannot be created.
        Zip zip(TestRoot::path() + "/no/such/folder/out.zip");
        EXPECT_FALSE(zip.addFile(base + "/ok.txt", base));
        EXPECT_FALSE(zip.save());
        EXPECT_FALSE(zip.addDirectory(TestRoot::path() + "/not-there", true, base));
    }
    {
        // Nothing added: save still leaves a valid, empty archive.
        const std::string emptyZip = TestRoot::path() + "/empty.zip";
        Zip zip(emptyZip);
        EXPECT_TRUE(zip.save());
        EXPECT_TRUE(zip.save());
        // Only the end-of-directory record (which the reader here declines to open).
        std::ifstream in(emptyZip, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, std::string("PK\x05\x06") + std::string(18, '\0'));
        // A closed archive takes nothing more.
        EXPECT_FALSE(zip.addFile(base + "/ok.txt", base));
    }
}

TEST_F(ZipWriterTest, DestructorClosesAnArchiveNotSaved) {
    writeFile(base + "/a.txt", "a");
    {
        Zip zip(zipPath);
        ASSERT_TRUE(zip.addFile(base + "/a.txt", base));
    }
    EXPECT_EQ(sortedNames(zipPath), (std::vector<std::string>{"a.txt"}));
}

}  // namespace zip_writer_test
}  // namespace

namespace {
namespace zip_writer_test {

// A fresh folder for a large sparse file, removed again: in shared memory where that is a tmpfs,
// whose holes read back as the shared zero page (a disk file system fills the page cache with
// zeroed pages, seconds of system time for 4 GiB), else under the test's root.
class SparseFolder {
  public:
    SparseFolder() {
        struct statfs shared {};
        char pattern[] = "/dev/shm/tz-sparse.XXXXXX";
        if (::statfs("/dev/shm", &shared) == 0 && shared.f_type == TMPFS_MAGIC &&
            ::mkdtemp(pattern) != nullptr) {
            _path = pattern;
            _owned = true;
        } else {
            _path = TestRoot::makeFolder("sparse");
        }
    }
    ~SparseFolder() {
        if (_owned) {
            std::error_code ignored;
            fs::remove_all(_path, ignored);
        }
    }
    SparseFolder(const SparseFolder&) = delete;
    SparseFolder& operator=(const SparseFolder&) = delete;

    const std::string& path() const { return _path; }

  private:
    std::string _path;
    bool _owned = false;
};

// A file of 4 GiB and more needs zip64 headers; without them its sizes wrap and the archive
// reads back damaged. The file is sparse, so it takes no space.
TEST(ZipWriterLargeFileTest, FourGibibytesAndMoreAreWrittenAsZip64) {
    const SparseFolder folder;
    const std::string big = folder.path() + "/big/huge.bin";
    fs::create_directories(folder.path() + "/big");
    constexpr uint64_t kSize = (4ull << 30) + 10;
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kSize - 1));
        out.put('z');
    }
    const std::string zipPath = ZT::test::TestRoot::path() + "/big.zip";
    ZT::Zip zip(zipPath);
    ASSERT_TRUE(zip.addFile(big, folder.path()));
    ASSERT_TRUE(zip.save());
    // The project's reader, which reads the zip64 sizes (minizip's own reader here stops at
    // 0xFFFFFFFF).
    ziputils::unzipper reader;
    ASSERT_TRUE(reader.open(zipPath));
    ASSERT_TRUE(reader.openEntry("big/huge.bin"));
    EXPECT_EQ(reader.getEntrySize(), kSize);
}

}  // namespace zip_writer_test
}  // namespace
