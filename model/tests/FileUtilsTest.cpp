/*
 * Runs the general file helpers on real files, most of them made below the test root. Path
 * functions such as Basename work on text alone; the others create, copy, move, delete, read or
 * hash what is on disk. Makedirs, Copy and the delete calls return 0 for success, while Move and
 * GetNewIncrementedPathname return true. Some tests change state of the whole process, namely the
 * umask, the working folder and TMPDIR.
 */
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "model/FileUtils.h"
#include "testing/TestRoot.h"

namespace {

namespace FU = ZTL::FileUtils;
using ZT::test::TestRoot;

// Replaces earlier content and returns the path, so a test can create a file and name it in one
// expression.
std::string write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file that cannot be opened reads as an empty string.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Also true for a dangling link, which the existence helpers under test report as missing.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

struct PathCase {
    const char* path;
    const char* basename;
    const char* dirname;
    const char* suffix;
    const char* stripped;
};

TEST(FileUtilsPaths, BasenameDirnameSuffix) {
    // One trailing slash is dropped before the split, so "a/b/" gives "b", but "a//" gives an
    // empty name in folder "a". The suffix is the text after the last dot of the last name, hence
    // "gz" alone for archive.tar.gz. StripSuffix cuts the whole path at its last dot, even one in
    // a folder name, so "a.b/c" becomes "a".
    const PathCase cases[] = {
        {"", "", "", "", ""},
        {"/", "", "/", "", "/"},
        {"a", "a", ".", "", "a"},
        {"a/", "a", ".", "", "a/"},
        {"/a", "a", "/", "", "/a"},
        {"a/b/", "b", "a", "", "a/b/"},
        {"a//", "", "a", "", "a//"},
        {"a/b/c", "c", "a/b", "", "a/b/c"},
        {"/c/", "c", "/", "", "/c/"},
        {"archive.tar.gz", "archive.tar.gz", ".", "gz", "archive.tar"},
        {"README", "README", ".", "", "README"},
        {"file.", "file.", ".", "file.", "file"},
        {"a.b/c", "c", "a.b", "", "a"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.basename, FU::Basename(c.path)) << "'" << c.path << "'";
        EXPECT_EQ(c.dirname, FU::Dirname(c.path)) << "'" << c.path << "'";
        EXPECT_EQ(c.suffix, FU::GetSuffix(c.path)) << "'" << c.path << "'";
        EXPECT_EQ(c.stripped, FU::StripSuffix(c.path)) << "'" << c.path << "'";
    }
}

TEST(FileUtilsPaths, JoiningStrippingMatchingAndVolumes) {
    // A slash is added only when the first part does not end in one. An empty first part still
    // gets it, which makes the result absolute.
    EXPECT_EQ("a/b", FU::AppendFilePathComponent("a", "b"));
    EXPECT_EQ("a/b", FU::AppendFilePathComponent("a/", "b"));
    EXPECT_EQ("/b", FU::AppendFilePathComponent("", "b"));
    // Only one slash is removed for each call.
    EXPECT_EQ("a/", FU::StripTrailingPathSeparator("a//"));
    EXPECT_EQ("a", FU::StripTrailingPathSeparator("a"));

    // Matching ignores case and has to cover the whole name. The star also matches a leading dot
    // and slashes, which a shell pattern would not do by default.
    EXPECT_TRUE(FU::FileNameMatch("*.ZIP", "pack.zip"));
    EXPECT_TRUE(FU::FileNameMatch("*", ".hidden"));
    EXPECT_TRUE(FU::FileNameMatch("a*c", "a/b/c"));
    EXPECT_FALSE(FU::FileNameMatch("*.zip", "pack.zip.part"));

    // Below the prefix, the volume runs up to and including the slash after its name. Other
    // absolute paths belong to "/", and relative or empty ones to no volume.
    EXPECT_EQ("/Volumes/Data/", FU::GetVolume("/Volumes/Data/x/y", ZTL::kVolumesPrefix));
    EXPECT_EQ("/Volumes/Data", FU::GetVolume("/Volumes/Data", ZTL::kVolumesPrefix));
    EXPECT_EQ("/", FU::GetVolume("/home/u/f", ZTL::kVolumesPrefix));
    EXPECT_EQ("", FU::GetVolume("relative/f", ZTL::kVolumesPrefix));
    EXPECT_EQ("", FU::GetVolume("", ZTL::kVolumesPrefix));
}

TEST(FileUtilsExistence, SocketsAndDevicesAreNotFolders) {
    const std::string dir = TestRoot::makeFolder("exist");
    const std::string file = write(dir + "/file", "x");
    const std::string socketPath = dir + "/sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so the copy is bounded and ends in a zero byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::symlink(dir.c_str(), (dir + "/linkToDir").c_str());
    ::symlink((dir + "/missing").c_str(), (dir + "/dangling").c_str());

    // Links are followed: one to a folder counts as a folder, and a dangling one as nothing at
    // all. Whatever exists and is no folder, such as a socket or a device, counts as a file.
    const struct {
        std::string path;
        bool exists;
        bool folder;
    } cases[] = {
        {dir, true, true},
        {file, true, false},
        {socketPath, true, false},
        {"/dev/null", true, false},
        {dir + "/linkToDir", true, true},
        {dir + "/dangling", false, false},
        {dir + "/missing", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a call that does not set it fails. The
        // value is checked only for paths that exist.
        bool folder = !c.folder;
        EXPECT_EQ(c.exists, FU::FileOrDirectoryExists(c.path, &folder)) << c.path;
        if (c.exists) {
            EXPECT_EQ(c.folder, folder) << c.path;
        }
        EXPECT_EQ(c.exists && c.folder, FU::DirectoryExists(c.path)) << c.path;
        EXPECT_EQ(c.exists && !c.folder, FU::FileExists(c.path)) << c.path;
    }
    ::close(fd);
}

TEST(FileUtilsActions, MakedirsMakesEveryMissingLevelAndNothingWorldWritable) {
    ::umask(0);
    // With the umask cleared, folders get exactly the mode that is asked for, so 0755 below shows
    // that Makedirs does not rely on the umask to keep others from writing.
    const std::string base = TestRoot::makeFolder("mk");
    EXPECT_EQ(0, FU::Makedirs(base + "/x/y/z"));
    for (const char* level : {"/x", "/x/y", "/x/y/z"}) {
        struct stat st;
        ASSERT_EQ(0, ::stat((base + level).c_str(), &st)) << level;
        EXPECT_EQ(0755u, st.st_mode & 07777) << level;
    }
    // A folder that is already there is success; a file in the way is not.
    EXPECT_EQ(0, FU::Makedirs(base + "/x/y"));
    write(base + "/file", "");
    EXPECT_EQ(-1, FU::Makedirs(base + "/file/sub"));
}

TEST(FileUtilsActions, UniqueTempPathsAreCreatedPrivateFolders) {
    const std::string dir = TestRoot::makeFolder("temps");
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        // The 40-letter prefix is cut to 30, then "-tmp" brings the name to 34 characters, and
        // nine more that make it unique give 43.
        const std::string path = FU::GetUniqueTempPath(std::string(40, 'n'), dir);
        ASSERT_FALSE(path.empty());
        const std::string name = FU::Basename(path);
        EXPECT_EQ(std::string(30, 'n') + "-tmp", name.substr(0, 34));
        EXPECT_EQ(43u, name.size());
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The folder already exists when the call returns, open to its owner only, so no one else
        // can claim the name in between.
        EXPECT_EQ(0700u, st.st_mode & 07777);
        seen.insert(path);
    }
    EXPECT_EQ(3u, seen.size());
    // A missing parent folder is not created, and the empty result is the only sign of failure.
    EXPECT_EQ("", FU::GetUniqueTempPath("tmp", dir + "/missing"));
}

TEST(FileUtilsActions, DeletingNeverReachesThroughLinks) {
    const std::string outside = TestRoot::makeFolder("outside");
    write(outside + "/keep", "precious");
    // Both values of the flag must remove a tree that is not empty, along with the link inside it,
    // and leave the link's target alone.
    for (bool recursive : {false, true}) {
        const std::string tree = TestRoot::makeFolder(recursive ? "treeR" : "treeN");
        ::mkdir((tree + "/sub").c_str(), 0755);
        write(tree + "/sub/f", "x");
        ::symlink(outside.c_str(), (tree + "/sub/link").c_str());
        EXPECT_EQ(0, FU::DeleteFileOrDirectory(tree, recursive));
        EXPECT_FALSE(lexists(tree));
        EXPECT_EQ("precious", read(outside + "/keep"));
        EXPECT_EQ(0, FU::DeleteFileOrDirectory(tree + "/missing", recursive));
    }
    const std::string link = TestRoot::path() + "/linkOnly";
    ::symlink(outside.c_str(), link.c_str());
    // Here the link is the path itself, and again only the link may go.
    EXPECT_EQ(0, FU::Delete(link));
    EXPECT_FALSE(lexists(link));
    EXPECT_EQ("precious", read(outside + "/keep"));
}

TEST(FileUtilsActions, CopyMakesParentsAndKeepsModesTimesAndLinks) {
    const std::string src = TestRoot::makeFolder("src");
    ::mkdir((src + "/inner").c_str(), 0750);
    write(src + "/inner/data", "payload");
    ::chmod((src + "/inner/data").c_str(), 0640);
    // A fixed time far in the past, so the copy cannot match it merely by being made now.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (src + "/inner/data").c_str(), old, 0);
    ::symlink("inner/data", (src + "/link").c_str());

    // Neither "new" nor "new/dir" exists yet, so Copy has to make both.
    const std::string dst = TestRoot::path() + "/new/dir/copy";
    ASSERT_EQ(0, FU::Copy(src, dst));
    EXPECT_EQ("payload", read(dst + "/inner/data"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dst + "/inner/data").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    ASSERT_EQ(0, ::stat((dst + "/inner").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
    char target[64] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one make sure there
    // is one. The link is copied with its relative text, so it leads to the file inside the copy.
    ASSERT_GT(::readlink((dst + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("inner/data", target);
}

TEST(FileUtilsActions, CopyNeverWritesThroughALinkAtTheDestination) {
    const std::string victim = write(TestRoot::path() + "/victim", "original");
    const std::string dir = TestRoot::makeFolder("dest");
    ::symlink(victim.c_str(), (dir + "/target").c_str());
    const std::string src = write(TestRoot::path() + "/new", "replacement");
    // Opening the destination for writing would go through the link and change the victim. The
    // link has to be replaced by a regular file instead.
    ASSERT_EQ(0, FU::Copy(src, dir + "/target"));
    EXPECT_EQ("original", read(victim));
    struct stat st;
    ASSERT_EQ(0, ::lstat((dir + "/target").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("replacement", read(dir + "/target"));
}

TEST(FileUtilsActions, CopyFailuresLeaveNothingBehind) {
    const std::string blocker = write(TestRoot::path() + "/blocker", "");
    const std::string src = write(TestRoot::path() + "/source", "s");
    // The parent folders cannot be made, because a regular file stands in the path.
    EXPECT_EQ(-1, FU::Copy(src, blocker + "/sub/copy"));
    EXPECT_EQ(-1, FU::Copy(TestRoot::path() + "/missing", TestRoot::path() + "/copy"));
    EXPECT_FALSE(lexists(TestRoot::path() + "/copy"));
    const std::string tree = TestRoot::makeFolder("self");
    // Copying a tree into itself would keep finding its own output, so it must be refused before
    // "inside" is created.
    EXPECT_EQ(-1, FU::Copy(tree, tree + "/inside"));
    EXPECT_FALSE(lexists(tree + "/inside"));
}

TEST(FileUtilsActions, ShortcutsAndTextFiles) {
    const std::string dir = TestRoot::makeFolder("text");
    const std::string file = write(dir + "/f.txt", "one\r\ntwo\r\n");
    EXPECT_EQ(0, FU::MakeShortcut(file, dir + "/link"));
    // The second call reports the errno value itself, not -1, and leaves the existing link in
    // place.
    EXPECT_EQ(EEXIST, FU::MakeShortcut(file, dir + "/link"));

    std::string text = "untouched";
    // Reads through the link and keeps the line endings as they are in the file.
    EXPECT_EQ(0, FU::ReadTextFile(dir + "/link", text));
    EXPECT_EQ("one\r\ntwo\r\n", text);
    text = "untouched";
    // A folder opens but cannot be read as text, so it fails like a missing file, and the old text
    // stays. ReadTextFileLines differs, as its failure at the end of this test leaves the list
    // empty.
    EXPECT_EQ(-1, FU::ReadTextFile(dir, text));
    EXPECT_EQ(-1, FU::ReadTextFile(dir + "/missing", text));
    EXPECT_EQ("untouched", text);

    // Lines end at "\n", and a single "\r" before it is dropped, so "a\r\r\n" keeps one "\r". A
    // final newline leaves an empty last line, and an empty file gives one empty line.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"one\r\ntwo\r\n", {"one", "two", ""}},
        {"", {""}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) {
        write(dir + "/lines", c.first);
        std::vector<std::string> lines = {"stale"};
        EXPECT_EQ(0, FU::ReadTextFileLines(dir + "/lines", lines));
        EXPECT_EQ(c.second, lines) << c.first;
    }
    std::vector<std::string> lines = {"stale"};
    EXPECT_EQ(-1, FU::ReadTextFileLines(dir, lines));
    EXPECT_TRUE(lines.empty());
}

TEST(FileUtilsActions, IncrementedPathnamesSkipTakenNames) {
    const std::string dir = TestRoot::makeFolder("inc");
    // The relative name in the table is looked up in the working folder, so that has to be the
    // prepared one.
    ASSERT_EQ(0, ::chdir(dir.c_str()));
    for (const char* taken : {"script.sh", "script-1.sh", "notes", "report.txt"}) {
        write(dir + "/" + taken, "");
    }
    ::symlink("nowhere", (dir + "/dangling.txt").c_str());
    // The number goes before the suffix and rises until a name is free: script-1.sh is taken, so
    // script-2.sh comes out. A free name stays as it is, and a relative one comes back with "./"
    // in front. A dangling link also counts as taken.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/script.sh", dir + "/script-2.sh"},
        {dir + "/notes", dir + "/notes-1"},
        {"report.txt", "./report-1.txt"},
        {dir + "/free.txt", dir + "/free.txt"},
        {dir + "/dangling.txt", dir + "/dangling-1.txt"},
    };
    for (const auto& c : cases) {
        // The call changes its argument in place, so it needs a copy of the table's path.
        std::string path = c.first;
        EXPECT_TRUE(FU::GetNewIncrementedPathname(path));
        EXPECT_EQ(c.second, path);
    }
}

TEST(FileUtilsActions, MoveWithinOneFileSystemRenames) {
    const std::string src = write(TestRoot::path() + "/a", "moved");
    struct stat before;
    ::stat(src.c_str(), &before);
    const std::string dst = TestRoot::makeFolder("to") + "/b";
    EXPECT_TRUE(FU::Move(src, dst));
    struct stat after;
    ASSERT_EQ(0, ::stat(dst.c_str(), &after));
    // The same inode number shows a rename; a copy would have got an inode of its own.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(lexists(src));
    // The source went away with the first move, so a second one has nothing to work on.
    EXPECT_FALSE(FU::Move(src, dst + "2"));
    // Unlike Copy, Move does not make missing parents here, and the source has to survive the
    // failure.
    EXPECT_FALSE(FU::Move(dst, TestRoot::path() + "/no/parent/b"));
    EXPECT_TRUE(lexists(dst));
}

TEST(FileUtilsActions, MoveAcrossFileSystemsCopiesThenDeletes) {
    struct stat shm;
    struct stat root;
    // A rename cannot cross file systems, so this path needs two of them, told apart by their
    // device numbers. Both stat calls come first in the condition, so the numbers are compared
    // only when both were filled in.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(TestRoot::path().c_str(), &root) != 0 ||
        shm.st_dev == root.st_dev) {
        GTEST_SKIP() << "/dev/shm is missing or on the test root's file system";
    }
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/dev/shm/zt-move-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    const std::string other = tmpl;
    ::mkdir((other + "/tree").c_str(), 0755);
    write(other + "/tree/f", "across");
    const std::string dst = TestRoot::path() + "/arrived";
    EXPECT_TRUE(FU::Move(other + "/tree", dst));
    EXPECT_EQ("across", read(dst + "/f"));
    EXPECT_FALSE(lexists(other + "/tree"));
    // Moves the tree back as well, which covers the other direction.
    EXPECT_TRUE(FU::Move(dst, other + "/back"));
    EXPECT_EQ("across", read(other + "/back/f"));
    // This folder lies outside the test root, so the test removes it itself.
    FU::DeleteFileOrDirectory(other, true);
}

TEST(FileUtilsActions, MoveWhoseSourceCannotBeRemovedReportsFailure) {
    // The process file system lets anyone read this file and nobody remove it.
    const std::string dst = TestRoot::path() + "/status-copy";
    // Copying works but deleting the source does not, so the move reports false although the
    // destination now exists. A caller cannot take false to mean that nothing was written.
    EXPECT_FALSE(FU::Move("/proc/self/status", dst));
    EXPECT_NE(std::string::npos, read(dst).find("Pid:")) << "the copy stays";
}

TEST(FileUtilsActions, MD5OfReadableFilesOnly) {
    const std::string dir = TestRoot::makeFolder("md5");
    // The first two digests are the well-known ones for empty input and "abc". A null pointer
    // means that only the length is checked, and an empty string means that hashing must fail.
    const std::pair<std::string, const char*> cases[] = {
        {write(dir + "/empty", ""), "d41d8cd98f00b204e9800998ecf8427e"},
        {write(dir + "/abc", "abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {write(dir + "/big", std::string(10000, 'q')), nullptr},
        {dir + "/missing", ""},
        {dir, ""},
    };
    for (const auto& c : cases) {
        const std::string digest = FU::MD5Hash(c.first);
        if (c.second) {
            EXPECT_EQ(c.second, digest) << c.first;
        } else {
            EXPECT_EQ(32u, digest.size());
        }
    }
}

TEST(FileUtilsLocations, TempAndHomeFollowTheEnvironment) {
    // TMPDIR has to be set before this line, because a std::string cannot be built from the null
    // pointer getenv would return otherwise.
    EXPECT_EQ(std::string(::getenv("TMPDIR")), FU::GetTempDirectory());
    ::unsetenv("TMPDIR");
    // With the variable gone, the answer falls back to "tmp" below the test root.
    EXPECT_EQ(TestRoot::path() + "/tmp", FU::GetTempDirectory());
    EXPECT_EQ(TestRoot::home(), FU::GetUserHomeDirectory());
}

}  // namespace
