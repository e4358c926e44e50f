/*
 * Checks the file calls that do not go through symbolic links. A link in one of the path's folders
 * makes them fail with ELOOP. A link at the last step is itself deleted or replaced, while opening
 * it is refused. Delete, make and replace return 0 or an errno value; OpenNoFollow returns a
 * descriptor, or -1 with errno set. SetUp gives every test a work folder and an outside folder
 * whose file must still read "precious", which is how a followed link would show.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/FileUtils.h"
#include "testing/TestRoot.h"

namespace {
namespace file_utils_no_follow_test {

namespace FileUtils = ZTL::FileUtils;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The result of the read is ignored, so a file that cannot be read gives an empty string and fails
// the comparison in the test.
std::string readFile(const std::string& path) {
    std::string text;
    FileUtils::ReadTextFile(path, text);
    return text;
}

// lstat looks at the link itself, so a dangling link counts as present.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failed lstat gives mode 0 instead of leftover memory; the mask drops the
    // file type bits.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class NoFollow : public ::testing::Test {
  protected:
    void SetUp() override {
        _dir = ZT::test::TestRoot::makeFolder("nofollow");
        // Outside the folders the tests delete in, as a link's target would be.
        _outside = ZT::test::TestRoot::makeFolder("outside");
        writeFile(_outside + "/keep", "precious");
    }
    std::string _dir;
    std::string _outside;
};

TEST_F(NoFollow, DeletesFilesAndTreesWithoutFollowingLinksInside) {
    ASSERT_EQ(::mkdir((_dir + "/tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((_dir + "/tree/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((_dir + "/tree/a/b").c_str(), 0555), 0);  // not writable: root and owner may
    writeFile(_dir + "/tree/a/f", "x");
    // Write permission is needed again before an ordinary user can create the next file in this
    // folder.
    ASSERT_EQ(::chmod((_dir + "/tree/a/b").c_str(), 0755), 0);
    writeFile(_dir + "/tree/a/b/g", "y");
    // One link leads to a folder and one to a file. Deleting the tree must remove the links and
    // leave what they point to.
    ASSERT_EQ(::symlink(_outside.c_str(), (_dir + "/tree/a/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((_outside + "/keep").c_str(), (_dir + "/tree/keep-link").c_str()), 0);
    writeFile(_dir + "/file", "z");

    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/tree"), 0);
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/file"), 0);
    EXPECT_FALSE(lexists(_dir + "/tree"));
    EXPECT_FALSE(lexists(_dir + "/file"));
    EXPECT_EQ(readFile(_outside + "/keep"), "precious");
    // Nothing there is success, as with Delete.
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/tree"), 0);
    // A missing parent folder counts as success too, not only a missing last name.
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/missing/below"), 0);
}

TEST_F(NoFollow, ALinkAtThePathGoesAndItsTargetStays) {
    ASSERT_EQ(::symlink(_outside.c_str(), (_dir + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", (_dir + "/dangling").c_str()), 0);
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/folder-link"), 0);
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/dangling"), 0);
    EXPECT_FALSE(lexists(_dir + "/folder-link"));
    EXPECT_FALSE(lexists(_dir + "/dangling"));
    EXPECT_EQ(readFile(_outside + "/keep"), "precious");
}

TEST_F(NoFollow, RefusesALinkInAFolderOfThePath) {
    ASSERT_EQ(::symlink(_outside.c_str(), (_dir + "/planted").c_str()), 0);
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/planted/keep"), ELOOP);
    EXPECT_EQ(readFile(_outside + "/keep"), "precious");
    EXPECT_EQ(FileUtils::MakedirsNoFollow(_dir + "/planted/new", 0755), ELOOP);
    // The folder must not appear behind the link either, so the refusal has to come before
    // anything is made.
    EXPECT_FALSE(lexists(_outside + "/new"));
    EXPECT_EQ(FileUtils::ReplaceFileNoFollow(_dir + "/planted/keep", "evil", 0644), ELOOP);
    EXPECT_EQ(FileUtils::OpenNoFollow(_dir + "/planted/keep", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile(_outside + "/keep"), "precious");
}

TEST_F(NoFollow, RefusesPathsThatAreNotAbsoluteAndNormalised) {
    writeFile(_dir + "/f", "x");
    // Empty and relative paths, "." and ".." parts, the test root itself, its parent and "/" are
    // refused with EINVAL. Doubled and trailing slashes are tolerated, as the delete after the
    // loop shows.
    for (const std::string& path :
         {std::string(), std::string("relative/f"), _dir + "/../nofollow/f", _dir + "/./f",
          ZT::test::TestRoot::path(), ZT::test::TestRoot::path() + "/",
          ZTL::FileUtils::Dirname(ZT::test::TestRoot::path()), std::string("/")}) {
        EXPECT_EQ(FileUtils::DeleteNoFollow(path), EINVAL) << path;
    }
    EXPECT_TRUE(lexists(_dir + "/f"));
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "//f/"), 0);
    EXPECT_FALSE(lexists(_dir + "/f"));
}

TEST_F(NoFollow, DeletesDeepTrees) {
    std::string path = _dir + "/deep";
    // Each round makes one folder holding a file and then steps down, so the tree is 100 folders
    // deep.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        writeFile(path + "/f", "x");
        path += "/d";
    }
    EXPECT_EQ(FileUtils::DeleteNoFollow(_dir + "/deep"), 0);
    EXPECT_FALSE(lexists(_dir + "/deep"));
}

TEST_F(NoFollow, MakesFoldersWithTheModeAskedFor) {
    // Under this umask a plain mkdir with 0755 would give 0700, so finding 0755 shows that the
    // mode is set regardless of it. The old umask goes back before the first assertion, because a
    // failed ASSERT leaves the test at once.
    const mode_t previous = ::umask(077);
    const int result = FileUtils::MakedirsNoFollow(_dir + "/a/b/c", 0755);
    ::umask(previous);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(modeOf(_dir + "/a"), 0755u);
    EXPECT_EQ(modeOf(_dir + "/a/b/c"), 0755u);
    EXPECT_EQ(FileUtils::MakedirsNoFollow(_dir + "/a/b/c", 0755), 0);
    writeFile(_dir + "/file", "x");
    // A regular file in the middle of the path cannot hold folders, and it is reported as such.
    EXPECT_EQ(FileUtils::MakedirsNoFollow(_dir + "/file/sub", 0755), ENOTDIR);
}

TEST_F(NoFollow, ReplacesAFileWholeAndALinkRatherThanItsTarget) {
    const std::string path = _dir + "/receipt.xml";
    ASSERT_EQ(FileUtils::ReplaceFileNoFollow(path, "one", 0644), 0);
    EXPECT_EQ(readFile(path), "one");
    EXPECT_EQ(modeOf(path), 0644u);
    ASSERT_EQ(FileUtils::ReplaceFileNoFollow(path, "two", 0644), 0);
    EXPECT_EQ(readFile(path), "two");

    ASSERT_EQ(::symlink((_outside + "/keep").c_str(), (_dir + "/link.xml").c_str()), 0);
    ASSERT_EQ(FileUtils::ReplaceFileNoFollow(_dir + "/link.xml", "new", 0644), 0);
    struct stat st;
    // lstat rather than stat, to see that the name now holds a regular file and no longer a link.
    ASSERT_EQ(::lstat((_dir + "/link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(_outside + "/keep"), "precious");
    // Parent folders are not created on the way.
    EXPECT_EQ(FileUtils::ReplaceFileNoFollow(_dir + "/missing/x", "x", 0644), ENOENT);
}

TEST_F(NoFollow, OpensWithoutFollowingTheLastLink) {
    ASSERT_EQ(::symlink((_outside + "/keep").c_str(), (_dir + "/script.sh").c_str()), 0);
    // O_CREAT makes no difference here: the name is taken by a link, so the call fails instead of
    // creating or opening the target.
    EXPECT_EQ(FileUtils::OpenNoFollow(_dir + "/script.sh", O_WRONLY | O_APPEND | O_CREAT, 0755),
              -1);
    EXPECT_EQ(errno, ELOOP);
    // The descriptor belongs to the caller, who has to close it.
    const int fd = FileUtils::OpenNoFollow(_dir + "/new.sh", O_WRONLY | O_APPEND | O_CREAT, 0700);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(lexists(_dir + "/new.sh"));
}

}  // namespace file_utils_no_follow_test
}  // namespace
