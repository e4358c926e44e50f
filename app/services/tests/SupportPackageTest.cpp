/*
 * Tests the support report from its parts upward: the folder copy, the machine profile, and the
 * zip package that the uploader names and places on the desktop. The uploader fixture fixes the
 * time zone and the clock, so that file names can be predicted, and points the profiler at a path
 * that does not exist. A test adds logs and a web configuration by creating a LogCollectingHost,
 * which is never passed to the uploader. Files live under TestRoot, and the cleanup checks look
 * for an empty tmp folder there once a build has succeeded or thrown.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services/CopyDir.h"
#include "app/services/MachineProfile.h"
#include "app/services/SupportPackage.h"
#include "app/services/SupportPackageUploader.h"
#include "foundation/TaskClock.h"
#include "foundation/Zip.h"
#include "testing/FakeAppServicesHost.h"
#include "testing/TestRoot.h"

namespace {

namespace fs = std::filesystem;
using ZT::MachineProfile;
using ZT::SupportPackageUploader;
using ZT::Zip;
using ZT::test::TestRoot;

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the text is on disk when this returns.
void writeSupportFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readSupportFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed read is recorded without stopping the test; callers that go on to parse the text or
// look at its last character first assert that it is not empty.
std::string entryText(const std::string& zipPath, const std::string& name) {
    std::vector<char> bytes;
    EXPECT_EQ(Zip::ReadZipFileBytes(zipPath, name, bytes), 0) << name;
    return std::string(bytes.begin(), bytes.end());
}

// A missing folder counts as empty. Names are sorted because directory iteration has no fixed
// order.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An executable shell script standing in for the hardware profiler.
std::string writeProfiler(const std::string& name, const std::string& body) {
    const std::string path = TestRoot::makeFolder("bin") + "/" + name;
    writeSupportFile(path, "#!/bin/sh\n" + body + "\n");
    // The script is started as a program, so its owner needs the execute permission, which a newly
    // written file lacks.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(CopyDirTest, CopiesFilesAndRealFoldersOnly) {
    const std::string source = TestRoot::makeFolder("logs");
    writeSupportFile(source + "/a.log", "a");
    writeSupportFile(source + "/sub/b.log", "b");
    fs::create_directories(source + "/empty");
    // This link leads back to the source folder, so a copy that followed it would descend into
    // itself again and again.
    fs::create_directory_symlink(source, source + "/sub/loop");
    writeSupportFile(TestRoot::path() + "/outside.txt", "secret");
    fs::create_symlink(TestRoot::path() + "/outside.txt", source + "/link.txt");

    const std::string destination = TestRoot::path() + "/copy";
    ASSERT_TRUE(CopyDir(source, destination));
    // link.txt is absent because file links are skipped, while the empty folder is kept. The next
    // check shows the same for the folder link in sub.
    EXPECT_EQ(folderEntries(destination), (std::vector<std::string>{"a.log", "empty", "sub"}));
    EXPECT_EQ(folderEntries(destination + "/sub"), (std::vector<std::string>{"b.log"}));
    EXPECT_EQ(readSupportFile(destination + "/sub/b.log"), "b");
}

TEST(CopyDirTest, RefusalsWriteTheirMessage) {
    const std::string source = TestRoot::makeFolder("src");
    // The two a.log files differ in content, so the check after the loop can tell a refused copy
    // from one that merged into the existing folder.
    writeSupportFile(source + "/a.log", "new");
    const std::string existing = TestRoot::makeFolder("existing");
    writeSupportFile(existing + "/a.log", "old");
    writeSupportFile(TestRoot::path() + "/plain.txt", "x");
    struct Case {
        std::string source;
        std::string destination;
        std::string message;
    } cases[] = {
        {source, existing, "Destination directory " + existing + " already exists.\n"},
        {TestRoot::path() + "/missing", TestRoot::path() + "/d1",
         "Source directory " + TestRoot::path() +
             "/missing does not exist or is not a directory.\n"},
        {TestRoot::path() + "/plain.txt", TestRoot::path() + "/d2",
         "Source directory " + TestRoot::path() +
             "/plain.txt does not exist or is not a directory.\n"},
    };
    // Standard error is captured separately for each case, so a message is compared with its own
    // refusal and not with the text of earlier ones.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CopyDir(c.source, c.destination)) << c.source;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    EXPECT_EQ(readSupportFile(existing + "/a.log"), "old");
    // A refused source must not leave a newly created destination behind.
    EXPECT_FALSE(fs::exists(TestRoot::path() + "/d1"));
}

TEST(MachineProfileTest, ProfilerOutputOrOurOwnReport) {
    // An installed profiler that succeeds has its output kept. One that is missing, exits with 3
    // or outlasts the time limit leads to the built-in report.
    struct Case {
        const char* name;
        std::string profiler;  // empty: one that is not installed
        bool profilerOutput;
    } cases[] = {
        {"installed", writeProfiler("good", "echo \"<list args='$*'/>\""), true},
        {"missing", "", false},
        {"failing", writeProfiler("bad", "echo partial; exit 3"), false},
        {"hanging", writeProfiler("slow", "echo partial; exec sleep 30"), false},
    };
    for (const Case& c : cases) {
        const std::string path = TestRoot::path() + "/" + c.name + ".spx";
        const auto started = std::chrono::steady_clock::now();
        // The limit is 300 ms, while the hanging script sleeps for 30 seconds. It uses exec, so
        // the sleep replaces the shell and ending that one process ends the sleep too.
        ASSERT_TRUE(MachineProfile::write(
            path, c.profiler.empty() ? TestRoot::path() + "/bin/none" : c.profiler,
            std::chrono::milliseconds(300)))
            << c.name;
        // Ten seconds leaves ample room above the 300 ms limit yet lies well below the 30 second
        // sleep, so waiting for the script to finish would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        const std::string text = readSupportFile(path);
        if (c.profilerOutput) {
            // The script echoes its arguments, so this text also pins the options passed to the
            // profiler; the line break comes from echo.
            EXPECT_EQ(text, "<list args='-xml -sanitize'/>\n");
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(text.rfind("<?xml", 0), 0u) << c.name << ": " << text;
            EXPECT_NE(text.find("<machine>"), std::string::npos);
            EXPECT_NE(text.find("</machine>\n"), std::string::npos);
            // Output written before the failure or the time limit must be dropped, not mixed into
            // the report.
            EXPECT_EQ(text.find("partial"), std::string::npos);
        }
    }
}

TEST(MachineProfileTest, ReportNamesTheMachine) {
    // Only the openings of the elements are checked, since their values depend on the machine
    // running the test.
    const std::string report = MachineProfile::fallbackReport();
    EXPECT_NE(report.find("<kernel sysname=\"Linux\""), std::string::npos) << report;
    EXPECT_NE(report.find("<cpu model="), std::string::npos);
    EXPECT_NE(report.find("<memory total=\""), std::string::npos);
}

// The application as the builder sees it: a web configuration and a log collection that copies
// a prepared folder into a new temporary one.
class LogCollectingHost : public ZT::test::FakeAppServicesHost {
  public:
    ZT::TesselServiceWebConfig getWebConfig() const override { return config; }
    // Returns false and leaves the argument alone when no source is set. Otherwise the parent
    // folder tmp must already exist, and whoever asked for the logs has to remove the copy, since
    // the path is the same on every call.
    bool collectLogs(std::string& folder) override {
        if (logSource.empty()) {
            return false;
        }
        folder = TestRoot::path() + "/tmp/collected-logs";
        // Links are copied as links, so a folder loop in the source reaches the package builder
        // intact instead of being followed here.
        fs::copy(logSource, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return true;
    }

    ZT::TesselServiceWebConfig config;
    // Empty means that there are no logs to collect.
    std::string logSource;
};

class SupportPackageUploaderTest : public ::testing::Test {
  protected:
    // 2024-03-05 13:07:30 UTC, 14:07 in Berlin.
    static constexpr int64_t kBuildTime = 1709644050;

    void SetUp() override {
        // The zone is set before any name is built, and tzset makes the C library take up the
        // change.
        ASSERT_EQ(setenv("TZ", "Europe/Berlin", 1), 0);
        tzset();
        // The fixture keeps its own pointer to the clock, so that a test can advance the time
        // after installing it.
        clock = std::make_shared<ZT::ManualTaskClock>(kBuildTime);
        ZT::TaskClock::install(clock);
        desktop = TestRoot::home() + "/Desktop";
        fs::create_directories(TestRoot::path() + "/tmp");
        uploader.setProfiler(TestRoot::path() + "/bin/none");
    }
    // The clock and the zone belong to the whole process, so both are reset here to keep them from
    // reaching later tests.
    void TearDown() override {
        ZT::TaskClock::install(nullptr);
        unsetenv("TZ");
        tzset();
    }

    std::shared_ptr<ZT::ManualTaskClock> clock;
    std::string desktop;
    SupportPackageUploader uploader;
};

TEST_F(SupportPackageUploaderTest, NamesFollowTheLocalTimeAndNeverReplace) {
    const std::string first = uploader.buildSupportPackage();
    EXPECT_EQ(first, desktop + "/VeltroErrorReport_2024_03_05_14_07.zip");
    // The clock has not moved, so the same minute gives the same name and the second package gets
    // the suffix "-1".
    const std::string second = uploader.buildSupportPackage();
    EXPECT_EQ(second, desktop + "/VeltroErrorReport_2024_03_05_14_07-1.zip");
    // 60 seconds after 14:07:30 is 14:08:30, a new minute, so the name needs no suffix.
    clock->advance(60);
    EXPECT_EQ(uploader.buildSupportPackage(), desktop + "/VeltroErrorReport_2024_03_05_14_08.zip");
    struct NameCase {
        int64_t seconds;
        const char* name;
    } names[] = {
        {1704067199, "VeltroErrorReport_2024_01_01_00_59.zip"},  // 23:59:59 UTC
        {1719791999, "VeltroErrorReport_2024_07_01_01_59.zip"},  // summer time
    };
    // Berlin is one hour ahead of UTC in winter, so 23:59:59 on 31 December 2023 becomes 00:59 in
    // the new year. In summer it is two hours ahead, so 23:59:59 on 30 June becomes 01:59 on 1
    // July. Seconds are dropped, not rounded.
    for (const NameCase& c : names) {
        EXPECT_EQ(SupportPackageUploader::zipNameFor(c.seconds), c.name);
    }
}

TEST_F(SupportPackageUploaderTest, PackageHoldsTheReportsAndTheLogs) {
    LogCollectingHost host;
    host.config.serviceVariation = "stage";
    host.logSource = TestRoot::makeFolder("logsource");
    writeSupportFile(host.logSource + "/app.log", "app log");
    writeSupportFile(host.logSource + "/service/service.log", "service log");
    fs::create_directories(host.logSource + "/empty");
    fs::create_directory_symlink(host.logSource, host.logSource + "/service/loop");

    const std::string zipPath = uploader.buildSupportPackage();
    std::vector<std::string> files, folders;
    ASSERT_EQ(Zip::ReadZipEntries(zipPath, files, folders), 0);
    // The sort compares bytes, so the capital P of ProductInfo.json comes before the lower-case
    // names.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "veltro_support/ProductInfo.json",
                         "veltro_support/collected-logs/app.log",
                         "veltro_support/collected-logs/service/service.log",
                         "veltro_support/machine.spx",
                         "veltro_support/overview.json",
                     }));
    // The zip stores no entries for folders, so the empty log folder leaves no trace, and the
    // looping link adds nothing to the list above.
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(entryText(zipPath, "veltro_support/collected-logs/service/service.log"),
              "service log");

    const std::string overview = entryText(zipPath, "veltro_support/overview.json");
    ASSERT_FALSE(overview.empty());
    EXPECT_EQ(overview.back(), '\n');
    rapidjson::Document machine;
    machine.Parse(overview.c_str());
    ASSERT_TRUE(machine.IsObject());
    EXPECT_STREQ(machine["platform"].GetString(), "linux");
    EXPECT_NE(entryText(zipPath, "veltro_support/machine.spx").find("<machine>"),
              std::string::npos);

    const std::string infoText = entryText(zipPath, "veltro_support/ProductInfo.json");
    ASSERT_FALSE(infoText.empty());
    EXPECT_EQ(infoText.back(), '\n');
    rapidjson::Document info;
    info.Parse(infoText.c_str());
    ASSERT_TRUE(info.IsObject()) << infoText;
    // RapidJSON keeps members in document order, so stepping through them checks the order in the
    // file as well as the names.
    auto member = info.MemberBegin();
    EXPECT_STREQ(member->name.GetString(), "product");
    EXPECT_STREQ((++member)->name.GetString(), "extendedBuildInfo");
    const auto& product = info["product"];
    EXPECT_STREQ(product["name"].GetString(), "vam");
    EXPECT_STREQ(product["brand"].GetString(), "Veltro");
    // The size is asserted before the loop, because RapidJSON does not allow an index beyond the
    // end of an array.
    ASSERT_EQ(product["version"].Size(), 4u);
    const int version[] = {2024, 0, 0, 21};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(product["version"][i].GetInt(), version[i]);
    }
    const auto& build = info["extendedBuildInfo"];
    // regex_match must cover the whole string, so exactly 40 lower-case hexadecimal digits pass.
    EXPECT_TRUE(std::regex_match(build["commit"].GetString(), std::regex("[0-9a-f]{40}")));
    // One space is required before the day, so "Mar 5 2024" matches, while the same date padded
    // with a second space does not.
    EXPECT_TRUE(std::regex_match(build["buildDate"].GetString(),
                                 std::regex("[A-Z][a-z]{2} [0-9]{1,2} [0-9]{4}")));
    EXPECT_TRUE(
        std::regex_match(build["buildTime"].GetString(), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    // The notes carry the serviceVariation set on the host above.
    EXPECT_STREQ(build["notes"].GetString(), "stage");
    EXPECT_STREQ(build["buildNo"].GetString(), "21");

    // No copy of the logs stays behind: not the staging folder, not the version file's folder,
    // not the collected logs.
    EXPECT_TRUE(folderEntries(TestRoot::path() + "/tmp").empty());
}

TEST_F(SupportPackageUploaderTest, WithoutAnApplicationThereAreNoLogs) {
    // No host is created in this test, so the package holds just the three generated reports and
    // building it still succeeds.
    const std::string zipPath = uploader.buildSupportPackage();
    std::vector<std::string> files;
    ASSERT_EQ(Zip::ReadZipFilenames(zipPath, files), 0);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"veltro_support/ProductInfo.json",
                                               "veltro_support/machine.spx",
                                               "veltro_support/overview.json"}));
    EXPECT_TRUE(folderEntries(TestRoot::path() + "/tmp").empty());
}

TEST_F(SupportPackageUploaderTest, UnwritableDesktopThrowsAndLeavesNothing) {
    // A file where the desktop's parent should be: no user can create the folder.
    writeSupportFile(TestRoot::path() + "/blocked", "");
    // The variable moves the desktop below a regular file, which makes creating the folder fail.
    ASSERT_EQ(setenv("XDG_DESKTOP_DIR", (TestRoot::path() + "/blocked/Desktop").c_str(), 1), 0);
    // EXPECT, unlike ASSERT, lets the test go on, so the variable is unset even when nothing is
    // thrown.
    EXPECT_THROW(uploader.buildSupportPackage(), std::runtime_error);
    unsetenv("XDG_DESKTOP_DIR");
    EXPECT_TRUE(folderEntries(TestRoot::path() + "/tmp").empty());
}

TEST(SupportPackageTest, FailedZipThrowsAndCleansUp) {
    fs::create_directories(TestRoot::path() + "/tmp");
    {
        // The inner block destroys the package before the folder is checked, so the check covers
        // what build and the destructor remove between them.
        ZT::SupportPackage package;
        package.setProfiler(TestRoot::path() + "/bin/none");
        EXPECT_THROW(package.build(TestRoot::path() + "/no/such/folder/x.zip"), std::runtime_error);
    }
    EXPECT_TRUE(folderEntries(TestRoot::path() + "/tmp").empty());
}

TEST(SupportPackageTest, FoldersAreNamedWithoutExtensionAndFilesReplaced) {
    fs::create_directories(TestRoot::path() + "/tmp");
    const std::string logs = TestRoot::makeFolder("Logs.bundle");
    writeSupportFile(logs + "/x.log", "x");
    const std::string other = TestRoot::makeFolder("other");
    // Has the same name as a generated report, so the last check can tell by the content which of
    // the two was packed.
    writeSupportFile(other + "/overview.json", "from the caller");
    const std::string zipPath = TestRoot::path() + "/p.zip";
    {
        ZT::SupportPackage package;
        package.setProfiler(TestRoot::path() + "/bin/none");
        package.addDirToPackage(logs + "/");
        package.addFileToPackage(other + "/overview.json");
        package.build(zipPath);
    }
    std::vector<std::string> files;
    ASSERT_EQ(Zip::ReadZipFilenames(zipPath, files), 0);
    // "Logs.bundle/" is stored as "Logs": the trailing slash must not produce an empty name, and
    // the extension is dropped.
    EXPECT_NE(std::find(files.begin(), files.end(), "veltro_support/Logs/x.log"), files.end());
    EXPECT_EQ(entryText(zipPath, "veltro_support/overview.json"), "from the caller");
}

}  // namespace
