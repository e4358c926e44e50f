/*
 * Fills a download folder with files, folders and a link, sets their ages by hand and lets the
 * product controller clear stale items. The folder to clear comes from a registered fake that must
 * be told its path before the call. What is left on disk, and in the first test the log, shows
 * which items were chosen.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/PlatformLocations.h"
#include "model/FileUtils.h"
#include "service/catalogue/tests/TestFiles.h"
#include "service/catalogue/ProductController.h"
#include "testing/FakeTaskFolders.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestDatabase.h"

using ZT::test::Log4CppCapture;

using ZT::test::pathExists;
using ZT::test::rooted;
using ZT::test::writeTestFile;

namespace {

// Sets the item's own modification time (a link's, not its target's) that many hours back.
void age(const std::string& path, int hours) {
    struct timespec times[2];
    // Whole hours counted back from now: 9 hours is 32400 seconds.
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - hours * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleDownloadsTest, OldItemsOfTheMakersFamiliesAreDeletedWithoutFollowingLinks) {
    const std::string downloads = rooted("/var/opt/Veltro/Service/Downloads");
    ZT::test::FakeTaskFolders::registered().setDownloadsFolder(downloads);
    ZT::test::TestDatabase database;
    ZT::ProductController controller(&database.db());

    writeTestFile(downloads + "/old-folder/payload.zip");
    // Aged after the payload is written, because creating an entry moves the folder's own time to
    // the present.
    age(downloads + "/old-folder", 9);
    writeTestFile(downloads + "/old-file.zip");
    age(downloads + "/old-file.zip", 9);
    writeTestFile(downloads + "/recent.zip");
    // Seven hours old must stay and nine must go, so the limit these cases pin down lies between
    // the two.
    age(downloads + "/recent.zip", 7);
    const std::string outside = rooted("/srv/outside");
    writeTestFile(outside + "/precious");
    ASSERT_EQ(::symlink(outside.c_str(), (downloads + "/old-link").c_str()), 0);
    age(downloads + "/old-link", 9);
    // The user's cache folder lives here: it may never be deleted, and the rest still go.
    const std::string cache = downloads + "/cache";
    // Old enough to be chosen, so what keeps it is the refusal to delete it, which is logged as an
    // error below.
    ZTL::FileUtils::Makedirs(cache);
    age(cache, 9);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    Log4CppCapture log("products");
    controller.clearStaleUpdateDownloads();
    EXPECT_FALSE(pathExists(downloads + "/old-folder"));
    EXPECT_FALSE(pathExists(downloads + "/old-file.zip"));
    EXPECT_TRUE(pathExists(downloads + "/recent.zip"));
    EXPECT_FALSE(pathExists(downloads + "/old-link"));
    EXPECT_TRUE(pathExists(outside + "/precious"));
    EXPECT_TRUE(pathExists(cache));
    EXPECT_EQ(log.count("Clearing update: '" + downloads + "/old-file.zip'"), 1u);
    EXPECT_EQ(log.count("Error deleting: '" + cache + "'"), 1u);
    EXPECT_FALSE(log.contains("recent.zip"));
}

TEST(StaleDownloadsTest, ItemsOutsideTheFamiliesOrWithoutAFolderStay) {
    ZT::test::TestDatabase database;
    ZT::ProductController controller(&database.db());
    const std::string downloads = rooted("/srv/downloads");
    // Both files are nine hours old and lie in a folder without the maker's name, so their own
    // names decide: Lumbra-3.5.zip goes and other.zip stays.
    writeTestFile(downloads + "/other.zip");
    age(downloads + "/other.zip", 9);
    writeTestFile(downloads + "/Lumbra-3.5.zip");
    age(downloads + "/Lumbra-3.5.zip", 9);

    // An empty folder name must turn the clean-up into a no-op; the second call shows that the
    // same file does go once the folder is known.
    ZT::test::FakeTaskFolders::registered().setDownloadsFolder("");
    controller.clearStaleUpdateDownloads();
    EXPECT_TRUE(pathExists(downloads + "/Lumbra-3.5.zip"));

    ZT::test::FakeTaskFolders::registered().setDownloadsFolder(downloads);
    controller.clearStaleUpdateDownloads();
    EXPECT_TRUE(pathExists(downloads + "/other.zip"));
    EXPECT_FALSE(pathExists(downloads + "/Lumbra-3.5.zip"));
}

}  // namespace
