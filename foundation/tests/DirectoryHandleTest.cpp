/*
 * Checks that DirectoryHandle works on the folder it has opened, not on whatever its path leads to
 * later, and that symbolic links are refused or treated as plain entries. Each test builds real
 * folders and links, acts through a handle, and then looks at the result by ordinary paths from
 * outside. The link test expects to run as root, since it gives an entry to another user and
 * expects the target to belong to user 0.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "foundation/DirectoryHandle.h"
#include "testing/TestRoot.h"

using ZT::DirectoryHandle;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A link at any point of the path refuses the open; a real folder opens.
TEST(DirectoryHandle, OpensOnlyAPathWithoutLinks) {
    const std::string base = ZT::test::TestRoot::makeFolder("handle-open");
    ASSERT_EQ(::mkdir((base + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/real/inner").c_str(), 0755), 0);
    // The link's target is relative and resolves from the folder holding the link, so it leads to
    // "/real" beside it.
    ASSERT_EQ(::symlink("real", (base + "/link").c_str()), 0);
    writeText(base + "/file", "x");

    struct Case {
        const char* relative;
        bool opens;
    };
    // A link is refused both as the last component and in the middle, even though "/link/inner"
    // leads to a real folder. A ".." between real folders is accepted, while a plain file and a
    // missing path are not.
    const Case cases[] = {
        {"/real", true},         {"/real/inner", true},  {"/link", false},
        {"/link/inner", false},  {"/file", false},       {"/missing", false},
        {"/real/../real", true},
    };
    for (const Case& c : cases) {
        const DirectoryHandle handle = DirectoryHandle::open(base + c.relative);
        EXPECT_EQ(handle.valid(), c.opens) << c.relative;
    }
    EXPECT_FALSE(DirectoryHandle::open("relative/path").valid());
}

// Names are single components, and a link in the folder is acted on as itself, never followed.
TEST(DirectoryHandle, NeverFollowsALinkInsideTheFolder) {
    const std::string base = ZT::test::TestRoot::makeFolder("handle-links");
    const std::string target = ZT::test::TestRoot::makeFolder("handle-target");
    writeText(target + "/victim", "root's");
    ASSERT_EQ(::chmod((target + "/victim").c_str(), 0600), 0);
    // Both links point out of the opened folder, so an operation that followed one would show up
    // in the other folder.
    ASSERT_EQ(::symlink((target + "/victim").c_str(), (base + "/planted").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (base + "/dirlink").c_str()), 0);
    const DirectoryHandle handle = DirectoryHandle::open(base);
    ASSERT_TRUE(handle.valid());

    // The link itself occupies the name, so creation must fail with EEXIST instead of writing to
    // the file behind it.
    EXPECT_LT(handle.createFile("planted", 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(handle.openFile("planted", O_WRONLY), 0);
    EXPECT_FALSE(handle.openFolder("dirlink").valid());
    EXPECT_FALSE(handle.changeMode("planted", 0666));
    // This one succeeds, because a link has an owner of its own that can change; the check of
    // st_uid below shows that the victim kept its owner.
    EXPECT_TRUE(handle.changeOwner("planted", 65534, 65534));
    struct stat info {};
    ASSERT_EQ(::stat((target + "/victim").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the link's target was chowned";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readAll(target + "/victim"), "root's");
    // Removing takes away the link alone, so the victim's text can still be read afterwards.
    EXPECT_TRUE(handle.remove("planted"));
    EXPECT_EQ(readAll(target + "/victim"), "root's");

    for (const char* bad : {"", ".", "..", "a/b", "../handle-target/victim"}) {
        // Cleared first so that EINVAL must come from this call. A mere lookup of "a/b" would
        // report ENOENT, as there is no "a" here; EINVAL shows that the name itself is refused.
        errno = 0;
        EXPECT_LT(handle.createFile(bad, 0644), 0) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
        EXPECT_FALSE(handle.remove(bad)) << bad;
        EXPECT_FALSE(handle.changeOwner(bad, 65534, 65534)) << bad;
    }
}

// A handle keeps the folder it opened however the path changes afterwards.
TEST(DirectoryHandle, ActsInTheFolderItOpenedAfterThePathIsSwapped) {
    const std::string base = ZT::test::TestRoot::makeFolder("handle-swap");
    const std::string elsewhere = ZT::test::TestRoot::makeFolder("handle-elsewhere");
    ASSERT_EQ(::mkdir((base + "/mine").c_str(), 0755), 0);
    const DirectoryHandle mine = DirectoryHandle::open(base + "/mine");
    ASSERT_TRUE(mine.valid());
    // The folder moves away first, which frees its name for the link. From here on the old path
    // leads to the other folder, while the handle must still lead to the moved one.
    ASSERT_EQ(::rename((base + "/mine").c_str(), (base + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (base + "/mine").c_str()), 0);

    std::string name;
    // The chosen name comes back through the last argument and is needed for the rename below,
    // since the caller knows only its prefix.
    const int fd = mine.createUniqueFile(".part-", 0600, name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(name.rfind(".part-", 0), 0u);
    EXPECT_TRUE(mine.rename(name, "payload.zip"));
    EXPECT_TRUE(mine.makeFolder("sub", 0700));
    EXPECT_TRUE(mine.changeMode("payload.zip", 0640));
    struct stat info {};
    ASSERT_TRUE(mine.entryStatus("payload.zip", info));
    // The file was created with 0600, so 0640 proves that changeMode reached this very entry.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(::access((base + "/moved/payload.zip").c_str(), F_OK), 0);
    EXPECT_EQ(::access((elsewhere + "/payload.zip").c_str(), F_OK), -1);

    // No replacing when asked not to; a move between two handles.
    writeText(base + "/moved/other", "o");
    // The refusal must leave "other" in place, because the move between the two handles below uses
    // it as its source.
    EXPECT_FALSE(mine.rename("other", "payload.zip", false));
    EXPECT_EQ(errno, EEXIST);
    const DirectoryHandle target = DirectoryHandle::open(elsewhere);
    ASSERT_TRUE(target.valid());
    EXPECT_TRUE(mine.moveTo("other", target, "arrived", false));
    EXPECT_EQ(readAll(elsewhere + "/arrived"), "o");
    EXPECT_TRUE(mine.removeFolder("sub"));
}

}  // namespace
