/*
 * Checks the two questions asked before an installer may start: whether the file itself is
 * acceptable, and whether the service announced that path for that product. The parameterised test
 * builds one file system entry per case and compares the refusal text, where an empty text means
 * no objection. The last test fills the static record of announcements through both of its entry
 * points and shows that a missing announcement is reported ahead of a missing file. That record
 * outlives a test, so it is cleared at both ends.
 */
#include "app/controller/ReadyInstallers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "foundation/json/Elements.h"
#include "testing/FakeService.h"
#include "testing/TestRoot.h"

using ZT::ReadyInstallers;
using ZT::test::TestRoot;

namespace {

// Every installer lives in its own folder of the test's user; the fake service's socket makes
// that user the service's.
struct FileCase {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // answers the path
    const char* refusal;                                         // "" when it may start
};

// The temporary stream is closed at the end of its statement, so the file is complete before its
// mode changes. The explicit chmod gives the exact mode whatever the process's umask is.
std::string writeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
}

class FileRefusalTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRefusalTest, StartsOnlyWhatNobodyElseCanChange) {
    // Must be running before FileRefusal is asked, since the accepted owner is taken from its
    // socket.
    ZT::test::FakeService service;
    ASSERT_TRUE(service.start());
    const std::string folder = TestRoot::makeFolder("ready");
    ::chmod(folder.c_str(), 0755);
    const std::string path = GetParam().make(folder);
    EXPECT_EQ(ReadyInstallers::FileRefusal(path), GetParam().refusal);
}

// Each refused entry breaks one rule and keeps the others, so the text shows which check fired.
// For example, 0775 adds group write (020) to the accepted 0755, and 0757 adds write for others
// (002).
INSTANTIATE_TEST_SUITE_P(
    Files, FileRefusalTest,
    ::testing::Values(
        FileCase{"ownFile", [](const std::string& f) { return writeFile(f + "/a", 0755); }, ""},
        FileCase{"ownFolder",
                 [](const std::string& f) {
                     ::mkdir((f + "/Setup.app").c_str(), 0755);
                     return f + "/Setup.app";
                 },
                 ""},
        FileCase{"missing", [](const std::string& f) { return f + "/none"; },
                 "the installer does not exist"},
        FileCase{"empty", [](const std::string&) { return std::string(); },
                 "the installer does not exist"},
        FileCase{"groupWritable", [](const std::string& f) { return writeFile(f + "/a", 0775); },
                 "the installer is writable by others than its owner"},
        FileCase{"otherWritable", [](const std::string& f) { return writeFile(f + "/a", 0757); },
                 "the installer is writable by others than its owner"},
        FileCase{"link",
                 [](const std::string& f) {
                     writeFile(f + "/a", 0755);
                     ::symlink((f + "/a").c_str(), (f + "/b").c_str());
                     // The link's target is a 0755 file that would pass by itself, so the refusal
                     // is for the link and shows that it is not followed.
                     return f + "/b";
                 },
                 "the installer is not a file or folder"},
        FileCase{"sharedFolder",
                 [](const std::string& f) {
                     ::mkdir((f + "/shared").c_str(), 0777);
                     ::chmod((f + "/shared").c_str(), 0777);
                     // The file's own mode is fine; only the folder around it is open. The folder
                     // needs the chmod as well because mkdir's 0777 is reduced by the umask, to
                     // 0755 under 022.
                     return writeFile(f + "/shared/a", 0755);
                 },
                 "the installer's folder is writable by others than its owner"},
        FileCase{"fifo",
                 [](const std::string& f) {
                     ::mkfifo((f + "/p").c_str(), 0600);
                     return f + "/p";
                 },
                 "the installer is not a file or folder"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST(ReadyInstallersTest, KeepsTheLastAnnouncementPerProduct) {
    ReadyInstallers::clear();
    ReadyInstallers::note("p", "/old");
    ReadyInstallers::note("p", "/new");
    ReadyInstallers::note("", "/x");  // ignored
    json::Object content;
    content["identifier"] = json::String("q");
    content["pathToInstaller"] = json::String("/q");
    ReadyInstallers::noteReadyEvent(content);
    json::Object partial;
    partial["identifier"] = json::String("r");
    ReadyInstallers::noteReadyEvent(partial);

    const std::string notAnnounced = "the service announced no such installer";
    const std::string missing = "the installer does not exist";
    EXPECT_EQ(ReadyInstallers::Refusal("p", "/old"), notAnnounced);
    EXPECT_EQ(ReadyInstallers::Refusal("p", "/new"), missing);
    EXPECT_EQ(ReadyInstallers::Refusal("q", "/q"), missing);
    // Had the event without a path been stored with an empty one, this would answer that the
    // installer does not exist.
    EXPECT_EQ(ReadyInstallers::Refusal("r", ""), notAnnounced);
    EXPECT_EQ(ReadyInstallers::Refusal("", "/x"), notAnnounced);
    ReadyInstallers::clear();
    EXPECT_EQ(ReadyInstallers::Refusal("p", "/new"), notAnnounced);
}

}  // namespace
