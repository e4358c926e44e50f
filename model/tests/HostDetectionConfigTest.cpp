/*
 * Checks how host applications are read from JSON and matched against a list of processes. A
 * helper builds small JSON documents that pass through initWithJson or a file, and the
 * applications read are then asked for their per-platform parts. Those parts search a process list
 * handed in by the test, so results do not depend on what runs on the machine. The last test puts
 * the same questions to the built-in table, which needs no reading. The expectations on
 * getPlatformProps hold for a Linux build.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Processes.h"
#include "model/HostDetectionConfig.h"
#include "testing/TestRoot.h"

namespace {

using ZT::HostDetectionConfig;
using ZT::ProcessInfo;

// The applications text is spliced in unquoted, so it must be valid JSON itself; this also lets a
// case pass an object where a list belongs. The default type is the one the reader accepts.
std::string config(const std::string& applications,
                   const std::string& type = "tarnby.config.tessel.host-detection") {
    return "{\"configurationType\": \"" + type + "\", \"configVersion\": \"2.0\", " +
           "\"applications\": " + applications + "}";
}

const char* const kResolve =
    R"({"applicationIdentifier": "blackmagic.resolve", "displayName": "Resolve",
        "linux": {"processName": "Resolve", "processPart": "/opt/resolve/bin/"}})";

struct ReadCase {
    // Becomes part of the test name, so it must be unique and hold no spaces or punctuation.
    const char* label;
    std::string text;
    bool result;
    std::vector<std::string> identifiers;  // of the applications read
};

class ReadConfiguration : public ::testing::TestWithParam<ReadCase> {};

// The identifiers are compared after a refusal too, because a failed read can leave behind
// applications it had already added.
TEST_P(ReadConfiguration, AcceptsOrRefuses) {
    HostDetectionConfig configuration;
    EXPECT_EQ(GetParam().result, configuration.initWithJson(GetParam().text));
    std::vector<std::string> identifiers;
    for (const auto& application : configuration.getApplications()) {
        identifiers.push_back(application->getApplicationIdentifier());
    }
    EXPECT_EQ(GetParam().identifiers, identifiers);
}

// An entry is kept if it has a non-empty text identifier and a platform part with a process name
// or path to look for; a bundleIdentifier alone is not enough. Unusable entries are passed over
// and the result stays true. A platform value of the wrong type is harsher: with macos set to 5
// the read returns false, the Resolve entry before it stays, and the valid entry "late" after it
// is not added.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadConfiguration,
    ::testing::Values(
        ReadCase{"Valid", config(std::string("[") + kResolve + "]"), true, {"blackmagic.resolve"}},
        ReadCase{"TypeInOtherCase",
                 config(std::string("[") + kResolve + "]", "Tarnby.config.tessel.host-detection"),
                 false,
                 {}},
        ReadCase{"NoType", R"({"applications": []})", false, {}},
        ReadCase{"TypeNotString", R"({"configurationType": 1, "applications": []})", false, {}},
        ReadCase{"NoApplications",
                 R"({"configurationType": "tarnby.config.tessel.host-detection"})",
                 false,
                 {}},
        ReadCase{"ApplicationsObject", config(R"({"a": {}})"), false, {}},
        ReadCase{"EmptyList", config("[]"), true, {}},
        ReadCase{"EntriesWithoutUsablePartSkipped",
                 config(R"([{"applicationIdentifier": "only.names", "displayName": "x"},
                            {"applicationIdentifier": "empty.part", "macos": {"processPart": ""}},
                            {"applicationIdentifier": "bundle.only", "macos": {"bundleIdentifier": "b"}},
                            {"applicationIdentifier": "", "linux": {"processName": "n"}},
                            {"applicationIdentifier": 7, "linux": {"processName": "n"}},
                            "not an object",
                            {"applicationIdentifier": "kept", "windows": {"processName": "k.exe"}}])"),
                 true,
                 {"kept"}},
        ReadCase{"PlatformValueOfWrongTypeEndsReading",
                 config(std::string("[") + kResolve +
                        R"(, {"applicationIdentifier": "bad", "macos": 5},
                             {"applicationIdentifier": "late", "linux": {"processName": "l"}}])"),
                 false,
                 {"blackmagic.resolve"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST(HostDetectionConfig, FieldsOfAReadConfiguration) {
    HostDetectionConfig configuration;
    ASSERT_TRUE(configuration.initWithJson(config(
        R"([{"applicationIdentifier": "a.b", "displayName": "AB",
             "macos": {"processName": "AB", "bundleIdentifier": "com.ab"},
             "linux": {"processPart": "/ab/"}}])")));
    EXPECT_EQ("2.0", configuration.getConfigVersion());
    EXPECT_EQ(ZT::kHostDetectionConfigurationType, configuration.getConfigurationType());
    const auto& application = configuration.getApplications().at(0);
    EXPECT_EQ("AB", application->getDisplayName());
    ASSERT_TRUE(application->getMacos());
    EXPECT_EQ("com.ab", application->getMacos()->getBundleIdentifier());
    EXPECT_FALSE(application->getWindows());
    ASSERT_TRUE(application->getPlatformProps());
    // Compares addresses: the platform props are the very linux object, not an equal copy.
    EXPECT_EQ(application->getLinux().get(), application->getPlatformProps().get());
    EXPECT_EQ("/ab/", application->getPlatformProps()->getProcessPart());
    // Reading again appends.
    ASSERT_TRUE(configuration.initWithJson(config(std::string("[") + kResolve + "]")));
    EXPECT_EQ(2u, configuration.getApplications().size());
}

TEST(HostDetectionConfig, FileConfigurationMatchesInjectedProcesses) {
    const std::string path = ZT::test::TestRoot::path() + "/hosts.json";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the file is read.
    std::ofstream(path) << config(std::string("[") + kResolve + "]");
    HostDetectionConfig configuration;
    ASSERT_TRUE(configuration.initWithContentsOfFile(path));
    const auto props = configuration.getApplications().at(0)->getPlatformProps();
    ASSERT_TRUE(props);

    // Row 1 fits by name and path, row 3 by path only. Row 2 merely starts with the name and row 4
    // differs in case; neither counts, so names are compared whole and with case.
    const ZT::Processes processes(std::vector<ProcessInfo>{
        {1, 0, "Resolve", "/opt/resolve/bin/Resolve"},
        {2, 0, "Resolve Tools", "/usr/bin/Resolve Tools"},
        {3, 0, "helper", "/opt/resolve/bin/helper"},
        {4, 0, "resolve", "/home/u/resolve"},
    });
    // The stale entry shows that the result list is replaced, not added to; the search without a
    // match further down must empty it as well.
    std::vector<ProcessInfo> found = {{99, 0, "stale", ""}};
    EXPECT_TRUE(props->isProcessRunning(processes, found));
    std::vector<int32_t> pids;
    for (const ProcessInfo& p : found) {
        pids.push_back(p.processId);
    }
    // By name, then by path: the process that matches both is listed twice.
    EXPECT_EQ((std::vector<int32_t>{1, 1, 3}), pids);

    const ZT::Processes none(std::vector<ProcessInfo>{{2, 0, "Resolve Tools", "/usr/bin/x"}});
    EXPECT_FALSE(props->isProcessRunning(none, found));
    EXPECT_TRUE(found.empty());
}

TEST(DefaultHostDetectionConfiguration, BuiltInTableAsShipped) {
    const ZT::DefaultHostDetectionConfiguration configuration;
    const auto& applications = configuration.getApplications();
    ASSERT_EQ(15u, applications.size());
    EXPECT_EQ("", configuration.getConfigVersion());
    size_t macos = 0;
    size_t windows = 0;
    for (const auto& application : applications) {
        macos += application->getMacos() ? 1 : 0;
        windows += application->getWindows() ? 1 : 0;
        // The table has no linux parts, so on Linux there are no platform props and a caller must
        // check for null before using them.
        EXPECT_FALSE(application->getLinux()) << application->getApplicationIdentifier();
        EXPECT_FALSE(application->getPlatformProps());
    }
    EXPECT_EQ(13u, macos);
    EXPECT_EQ(13u, windows);
    // Entries 12 and 13 share one identifier, so it cannot serve as a unique key into this list.
    EXPECT_EQ("tarnby.products.vantor.dyadix", applications[12]->getApplicationIdentifier());
    EXPECT_EQ("tarnby.products.vantor.dyadix", applications[13]->getApplicationIdentifier());
    EXPECT_EQ("Vexa", applications[14]->getDisplayName());

    // The parts match like any others when asked directly.
    const ZT::Processes processes(std::vector<ProcessInfo>{
        {7, 0, "Resolve", "/Applications/Resolve.app/Contents/MacOS/Resolve"},
        {8, 0, "Premiere", "/Applications/P.app/Contents/MacOS/Adobe Premiere Pro"},
    });
    std::vector<ProcessInfo> found;
    // Positions matter here: entry 7 must find pid 7 and entry 1 must find pid 8, so inserting or
    // moving a table row breaks these lines.
    EXPECT_TRUE(applications[7]->getMacos()->isProcessRunning(processes, found));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(7, found[0].processId);
    EXPECT_TRUE(applications[1]->getMacos()->isProcessRunning(processes, found));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(8, found[0].processId);
}

}  // namespace
