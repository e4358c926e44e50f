/*
 * Exercises FileActionHelper's path, user and launch helpers against the real system. The launch
 * tests write small shell scripts into a folder made for the test and run them as child processes,
 * so exit status and arguments are seen from the program's side. What a script writes to disk is
 * read back only after a waiting launch has returned.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "foundation/FileActionHelper.h"
#include "testing/TestRoot.h"

using ZT::FileActionHelper;

namespace {

TEST(FileActionHelperWorkspaceTest, RecognisesOnlyTheVolumesFolderItself) {
    // Letter case and trailing slashes are ignored, so "/VOLUMES//" matches, but the leading slash
    // is required and neither a child folder nor a longer name such as "/Volumes2" counts.
    const std::pair<const char*, bool> cases[] = {
        {"/Volumes", true},    {"/volumes/", true}, {"/VOLUMES//", true}, {"Volumes", false},
        {"/Volumes/X", false}, {"/", false},        {"", false},          {"/Volumes2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, FileActionHelper::DoesFolderMatchVolumeParent(c.first)) << c.first;
    }
}

TEST(FileActionHelperWorkspaceTest, SystemPathsReplaceWhateverTheSetHeld) {
    // The set starts filled so that a call which merely added entries would show: the stale path
    // must be gone and the size must be exactly 19.
    std::set<std::string> paths = {"/somewhere/else", "/tmp"};
    EXPECT_TRUE(FileActionHelper::GetSystemPaths(paths));
    EXPECT_EQ(19u, paths.size());
    EXPECT_EQ(0u, paths.count("/somewhere/else"));
    for (const char* path :
         {"/volumes", "/applications", "/incompatible software", "/mach_kernel"}) {
        EXPECT_EQ(1u, paths.count(path)) << path;
    }
}

TEST(FileActionHelperWorkspaceTest, UserNameIsTheProcessesOwn) {
    std::string name;
    EXPECT_TRUE(FileActionHelper::GetUserName(name));
    // The record is looked up after GetUserName returns, because getpwuid hands out static storage
    // that a later lookup may overwrite. The effective user id is the one that counts.
    const passwd* record = getpwuid(geteuid());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(record->pw_name, name);
}

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override { _folder = ZT::test::TestRoot::makeFolder("launch"); }

    std::string script(const std::string& name, const std::string& body) {
        const std::string path = _folder + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string _folder;
};

TEST_F(LaunchTest, WaitingReportsTheRealExitStatusAndKeepsEmptyArguments) {
    const std::string out = _folder + "/args.out";
    // The script prints the argument count and then each argument, with a bar after each. For "",
    // "--flag", "" that gives "3|", "|", "--flag|", "|", so a dropped empty argument would change
    // both the count and the bars.
    const std::string app =
        script("app.sh", "printf '%s|' \"$#\" \"$@\" > '" + out + "'\nexit 7\n");
    int exitCode = 0;
    ASSERT_TRUE(FileActionHelper::LaunchAppWithArgumentsEx(
        app, {"", "--flag", ""}, FileActionHelper::WaitForExit, &exitCode));
    EXPECT_EQ(7, exitCode);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("3||--flag||", text.str());
}

TEST_F(LaunchTest, WithoutWaitingTheExitCodeIsLeftAlone) {
    const std::string app = script("quick.sh", "exit 9\n");
    // An exit status lies between 0 and 255, so -5 can only remain if nobody wrote to the
    // variable.
    int exitCode = -5;
    EXPECT_TRUE(FileActionHelper::LaunchAppWithArgumentsEx(app, {}, 0, &exitCode));
    EXPECT_EQ(-5, exitCode);
    // The script exits with 9 and the call still returns true: the result says whether the program
    // could be run, not whether it succeeded. The missing program below gives false.
    EXPECT_TRUE(FileActionHelper::LaunchAppWithArguments(app, {}, FileActionHelper::WaitForExit));
    EXPECT_FALSE(FileActionHelper::LaunchAppWithArguments(_folder + "/missing", {},
                                                          FileActionHelper::WaitForExit));
}

TEST_F(LaunchTest, RaisedRightsStopTheProgram) {
    const std::string app = script("never.sh", "exit 0\n");
    // The death test runs the call in a child process, so the test program survives, and the
    // pattern is matched against what the child wrote to stderr.
    EXPECT_DEATH(FileActionHelper::LaunchAppWithArgumentsEx(
                     app, {}, FileActionHelper::WithElevatedPermissions, nullptr),
                 "raised rights");
}

}  // namespace
