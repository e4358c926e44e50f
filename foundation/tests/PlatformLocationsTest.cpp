/*
 * Checks how folder paths are worked out from the environment, the user's settings and the place
 * of the running executable. System folders get the root from TARNBY_ROOT in front, user folders
 * follow HOME and the XDG names, and resources are looked up below a configurable folder. The
 * cases change environment variables and the process-wide resources folder, so a case that needs a
 * default clears the setting first.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/PlatformLocations.h"
#include "testing/TestRoot.h"

namespace {

using ZT::PlatformLocations;
using ZT::test::TestRoot;

// Creates an empty file. The parent folder must exist, because a stream does not create it.
void touch(const std::string& path) {
    std::ofstream out(path);
    ASSERT_TRUE(out.good()) << path;
}

TEST(PlatformLocations, SystemFoldersLieUnderTheRoot) {
    const std::string root = TestRoot::path();
    EXPECT_EQ(PlatformLocations::getRootPrefix(), root);
    using Getter = bool (*)(std::string&);
    const struct {
        Getter get;
        std::string path;
    } cases[] = {
        {PlatformLocations::getSystemAppSupportDir, "/var/lib"},
        {PlatformLocations::getProgramFilesDir, "/opt"},
        {PlatformLocations::getSystemLogDir, "/var/log"},
        {PlatformLocations::getSharedDir, "/var/opt"},
        {PlatformLocations::getLaunchDaemonsDir, "/etc/launchd/LaunchDaemons"},
        {PlatformLocations::getPrivilegedHelperToolsDir,
         "/usr/local/libexec/PrivilegedHelperTools"},
        {PlatformLocations::getSocketDir, "/tmp"},
        {PlatformLocations::getRunDir, "/run/tarnby"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(c.get(out));
        // The root goes in front of the fixed path: with root /tmp/x the log folder is
        // /tmp/x/var/log.
        EXPECT_EQ(out, root + c.path);
    }

    ::setenv("TARNBY_ROOT", "/", 1);
    std::string out;
    // A root of "/" adds nothing, otherwise the result would be "//var/log".
    EXPECT_TRUE(PlatformLocations::getSystemLogDir(out));
    EXPECT_EQ(out, "/var/log");
    ::unsetenv("TARNBY_ROOT");
    EXPECT_EQ(PlatformLocations::getSystemPath("/var/lib"), "/var/lib");
    ::setenv("TARNBY_ROOT", (root + "/").c_str(), 1);
    // The slash at the end of the root is dropped before joining, so the result has no double
    // slash.
    EXPECT_EQ(PlatformLocations::getSystemPath("/var/lib"), root + "/var/lib");
}

TEST(PlatformLocations, UserFoldersFollowHomeAndXdg) {
    const std::string home = TestRoot::home();
    using Getter = bool (*)(std::string&);
    const struct {
        Getter get;
        const char* variable;
        // Joined to the home folder when the variable is unset or holds a relative path.
        std::string fallback;
    } cases[] = {
        {PlatformLocations::getUserAppSupportDir, "XDG_DATA_HOME", "/.local/share"},
        {PlatformLocations::getUserPreferencesDir, "XDG_CONFIG_HOME", "/.config"},
        {PlatformLocations::getUserLogDir, "XDG_STATE_HOME", "/.local/state"},
        {PlatformLocations::getUserCachesDir, "XDG_CACHE_HOME", "/.cache"},
        {PlatformLocations::getUserDesktopDir, "XDG_DESKTOP_DIR", "/Desktop"},
        {PlatformLocations::getUserDocumentsDir, "XDG_DOCUMENTS_DIR", "/Documents"},
        {PlatformLocations::getMoviesDir, "XDG_VIDEOS_DIR", "/Videos"},
    };
    std::string out;
    ASSERT_TRUE(PlatformLocations::getUserHomeDir(out));
    EXPECT_EQ(out, home);
    for (const auto& c : cases) {
        ::setenv(c.variable, (TestRoot::path() + "/custom/").c_str(), 1);
        ASSERT_TRUE(c.get(out));
        // An absolute value wins and loses its trailing slash.
        EXPECT_EQ(out, TestRoot::path() + "/custom") << c.variable;
        ::setenv(c.variable, "relative/ignored", 1);
        ASSERT_TRUE(c.get(out));
        // A relative value counts as not set, because its meaning would change with the working
        // directory.
        EXPECT_EQ(out, home + c.fallback) << c.variable;
        ::unsetenv(c.variable);
        // Tests the unset variable, and also leaves no custom value behind for later cases.
        ASSERT_TRUE(c.get(out));
        EXPECT_EQ(out, home + c.fallback) << c.variable;
    }
}

TEST(PlatformLocations, UserDirsFileNamesTheDesktopAndDocuments) {
    const std::string home = TestRoot::home();
    std::ofstream dirs(home + "/.config/user-dirs.dirs");
    dirs << "# written by the desktop\n"
         << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         << "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
         << "XDG_VIDEOS_DIR=\"$HOME/../escape\"\n";
    // Closed first so that the lines are on disk before the getters read them.
    dirs.close();
    std::string out;
    ASSERT_TRUE(PlatformLocations::getUserDesktopDir(out));
    // $HOME is replaced by the home folder, and the next getter shows that an absolute path is
    // taken as it is, less its last slash.
    EXPECT_EQ(out, home + "/Schreibtisch");
    ASSERT_TRUE(PlatformLocations::getUserDocumentsDir(out));
    EXPECT_EQ(out, "/srv/docs");
    ASSERT_TRUE(PlatformLocations::getMoviesDir(out));
    // The path with ".." is refused, so the built-in folder name is used instead.
    EXPECT_EQ(out, home + "/Videos");
}

TEST(PlatformLocations, HomeFolderOfAUser) {
    // The old text shows that a failed call clears its output instead of leaving a stale path in
    // it.
    std::string out = "previous";
    EXPECT_FALSE(PlatformLocations::getHomeDirForUser(out, ""));
    EXPECT_EQ(out, "");
    out = "previous";
    EXPECT_FALSE(PlatformLocations::getHomeDirForUser(out, "no-such-user-zq"));
    EXPECT_EQ(out, "");

    // The current user's home is HOME, which the test points into its root.
    const struct passwd* self = ::getpwuid(::getuid());
    // The next call needs the user's name, and a uid need not have a passwd entry.
    ASSERT_NE(self, nullptr);
    ASSERT_TRUE(PlatformLocations::getHomeDirForUser(out, self->pw_name));
    EXPECT_EQ(out, TestRoot::home());
}

TEST(PlatformLocations, TheRunningProgram) {
    std::string binary;
    // The flag chooses between the full path of the executable (true) and the folder that holds it
    // (false).
    ASSERT_TRUE(PlatformLocations::getPathToBinary(binary, true));
    EXPECT_EQ(::access(binary.c_str(), X_OK), 0);
    std::string folder;
    ASSERT_TRUE(PlatformLocations::getPathToBinary(folder, false));
    // rfind from position 0 tests for a prefix. The added slash keeps /a/bin from matching
    // /a/binary.
    EXPECT_EQ(binary.rfind(folder + "/", 0), 0u);
    std::string containing;
    ASSERT_TRUE(PlatformLocations::getFolderContainingApp(containing));
    // The containing folder lies strictly above the one with the executable.
    EXPECT_EQ(folder.rfind(containing + "/", 0), 0u);
    std::string libraries;
    ASSERT_TRUE(PlatformLocations::getPathToLibraries(libraries));
    EXPECT_EQ(libraries, containing + "/Frameworks");
    std::string divider;
    EXPECT_TRUE(PlatformLocations::getPathDivider(divider));
    EXPECT_EQ(divider, "/");
    EXPECT_STREQ(PlatformLocations::getAllValidPathDividers(), "/");
}

TEST(PlatformLocations, BundleResourcesSearchTheFolderThenItsSubFolders) {
    const std::string resources = TestRoot::makeFolder("res");
    ::mkdir((resources + "/one").c_str(), 0755);
    ::mkdir((resources + "/two").c_str(), 0755);
    touch(resources + "/top.png");
    touch(resources + "/two/archive.tar.gz");
    touch(resources + "/one/both.txt");
    touch(resources + "/two/both.txt");
    // An existing file outside the resources folder for the climbing names to aim at.
    touch(TestRoot::path() + "/secret");
    PlatformLocations::setMainBundleResourcesDir(resources);

    // The order is the search order: both.txt lies in both folders and is found in "one".
    const std::vector<std::string> subs = {"one", "two"};
    const struct {
        std::string name;
        // When false a null list is passed and the folder alone is searched.
        bool withSubs;
        std::string found;  // empty: not found
    } cases[] = {
        {"top.png", false, "/top.png"},
        {"archive.tar.gz", false, ""},
        {"archive.tar.gz", true, "/two/archive.tar.gz"},
        {"both.txt", true, "/one/both.txt"},
        {"missing.png", true, ""},
        {"", true, ""},
        {"../secret", true, ""},
        {"/etc/passwd", true, ""},
        {"one/../../secret", true, ""},
    };
    for (const auto& c : cases) {
        // A failed lookup must leave the output alone, unlike getHomeDirForUser, which clears it.
        std::string out = "untouched";
        const bool ok =
            PlatformLocations::getPathToBundleResource(c.name, out, c.withSubs ? &subs : nullptr);
        EXPECT_EQ(ok, !c.found.empty()) << c.name;
        EXPECT_EQ(out, c.found.empty() ? "untouched" : resources + c.found) << c.name;
    }

    const std::string other = TestRoot::makeFolder("other");
    touch(other + "/top.png");
    std::string out;
    // top.png exists in both folders, so the result shows that the folder given here goes before
    // the configured one.
    EXPECT_TRUE(PlatformLocations::getPathToBundleResource("top.png", out, nullptr, &other));
    EXPECT_EQ(out, other + "/top.png");
}

TEST(PlatformLocations, InstalledResourcesFolderFollowsTheExecutable) {
    // Clears the process-wide folder that an earlier case may have set, so that the path is
    // derived from the executable again.
    PlatformLocations::setMainBundleResourcesDir("");
    std::string binary;
    std::string prefix;
    ASSERT_TRUE(PlatformLocations::getPathToBinary(binary, true));
    ASSERT_TRUE(PlatformLocations::getFolderContainingApp(prefix));
    std::string out;
    ASSERT_TRUE(PlatformLocations::getMainBundleResourcesDir(out));
    // With prefix /opt/app and an executable named tool this is /opt/app/share/tool.
    EXPECT_EQ(out, prefix + "/share/" + binary.substr(binary.rfind('/') + 1));
}

}  // namespace
