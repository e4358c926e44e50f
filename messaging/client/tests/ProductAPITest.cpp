/*
 * Checks the client's result codes, analytics configuration, setup balancer, small local services,
 * handshake client id and host record. Much of what is tested is state of the whole process:
 * environment variables, the balancer count, the stored token and the CurrentHost instance. The
 * analytics id is fixed by its first reading, so the cases of AnalyticsUUIDTest, which expect
 * different ids, each need a process of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "foundation/PlatformLocations.h"
#include "messaging/TesselConnectionException.h"
#include "messaging/client/ClientSettings.h"
#include "messaging/client/CurrentHost.h"
#include "messaging/client/ProductAPI.h"
#include "messaging/client/ResultCodes.h"
#include "testing/CaseName.h"
#include "testing/TestRoot.h"

using ZTL::ProductAPI;

namespace {

// Apart from status 0, which gives -1, the rows fit status plus 122 kept to a signed byte. For 404
// that is 526, less 512 gives 14; for 500 it is 622, less 512 gives 110; for 200 it is 322, less
// 256 gives 66.
TEST(ResultCodesTest, StatusesMapToSignedBytes) {
    const struct {
        uint32_t status;
        int32_t code;
    } cases[] = {
        {0, -1},    {400, 10},  {401, 11},  {403, 13}, {404, 14}, {408, 18},
        {500, 110}, {501, 111}, {503, 113}, {6, -128},  // 128 wraps to the lowest signed byte
        {134, 0},                                       // 256 wraps to 0
        {200, 66},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZTL::ResultCodeForStatus(c.status), c.code) << c.status;
    }
}

TEST(ResultCodesTest, ExceptionsMapByStatusOrByTheirErrorNumber) {
    EXPECT_EQ(ZTL::ResultCodeForException(TesselConnectionException::PermissionError("x", 401)),
              11);
    // A connection failure built without a status gives the general failure code.
    EXPECT_EQ(ZTL::ResultCodeForException(
                  TesselConnectionException(TesselConnectionException::kConnect, "no service")),
              -1);
    // Other exceptions are judged by their message: the number in ERROR(n) is taken wherever it
    // stands, sign included, and a message without one gives -1.
    const struct {
        const char* message;
        int32_t code;
    } cases[] = {
        {"ERROR(42) while reading", 42},
        {"failed: ERROR(-7)", -7},
        {"no number here", -1},
        {"ERROR(0)", -1},  // a failure never reads as success
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZTL::ResultCodeForException(std::runtime_error(c.message)), c.code) << c.message;
    }
}

// The stream is a temporary, so the file is closed and its text written out by the end of the
// statement. Earlier content is replaced.
void writeAnalyticsConfig(const std::string& text) {
    std::ofstream(ProductAPI::GetPathToAnalyticsConfig()) << text;
}

TEST(ProductAPITest, AnalyticsConfigPathLiesUnderTheUserDataFolderAndIsCreated) {
    std::string base;
    ZT::PlatformLocations::getUserAppSupportDir(base);
    // Has to run before the stat below, because asking for the path is what creates the folder.
    const std::string path = ProductAPI::GetPathToAnalyticsConfig();
    EXPECT_EQ(path, base + "/Veltro/Configs/analytics.cfg");
    struct stat info;
    ASSERT_EQ(stat((base + "/Veltro/Configs").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask removes the file type bits, leaving the permissions: the owner may write, others
    // may only read and enter.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

struct AnalyticsCase {
    const char* name;
    const char* file;  // nullptr: no file
    // The id expected from both calls; empty when the file is missing, unreadable as JSON or
    // disables analytics.
    const char* uuid;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const AnalyticsCase& c, std::ostream* out) {
    *out << c.name;
}

class AnalyticsUUIDTest : public ::testing::TestWithParam<AnalyticsCase> {};

TEST_P(AnalyticsUUIDTest, ReadsTheIdOnce) {
    const AnalyticsCase& c = GetParam();
    // The file must be in place before the first call, which settles the id. Without one, even the
    // empty result is kept after the later write creates the file.
    if (c.file != nullptr) {
        writeAnalyticsConfig(c.file);
    }
    EXPECT_EQ(ProductAPI::GetAnonymousAnalyticsUUID(), c.uuid);
    // Later changes are not seen by this process.
    writeAnalyticsConfig(
        R"({"values":[{"key":"raw.user.uuid","type":"std::string","value":"LATER"}]})");
    EXPECT_EQ(ProductAPI::GetAnonymousAnalyticsUUID(), c.uuid);
}

// The disabling entry wins even when it follows the id, while a false one has no effect. An entry
// of another type is passed over, but a bool entry holding "yes" stops the reading, so the U-4
// after it is never reached.
INSTANTIATE_TEST_SUITE_P(
    Files, AnalyticsUUIDTest,
    ::testing::Values(
        AnalyticsCase{"missing", nullptr, ""},
        AnalyticsCase{"plain",
                      R"({"values":[{"key":"raw.user.uuid","type":"std::string","value":"U-1"}]})",
                      "U-1"},
        AnalyticsCase{"disabled",
                      R"({"values":[{"key":"raw.user.uuid","type":"std::string","value":"U-1"},)"
                      R"({"key":"raw.disable","type":"bool","value":true}]})",
                      ""},
        AnalyticsCase{"enabled",
                      R"({"values":[{"key":"raw.disable","type":"bool","value":false},)"
                      R"({"key":"raw.user.uuid","type":"std::string","value":"U-2"}]})",
                      "U-2"},
        AnalyticsCase{"other types skipped",
                      R"({"values":[{"key":"n","type":"int","value":3},)"
                      R"({"key":"raw.user.uuid","type":"std::string","value":"U-3"}]})",
                      "U-3"},
        AnalyticsCase{"mistyped entry ends the reading",
                      R"({"values":[{"key":"raw.disable","type":"bool","value":"yes"},)"
                      R"({"key":"raw.user.uuid","type":"std::string","value":"U-4"}]})",
                      ""},
        AnalyticsCase{"no values", R"({"other":[]})", ""},
        AnalyticsCase{"not json", "raw.user.uuid=U-5", ""}),
    [](const ::testing::TestParamInfo<AnalyticsCase>& info) {
        // Some case names hold spaces, which GoogleTest does not allow in a parameter name, so
        // they go through CaseName.
        return ZT::test::CaseName(info.param.name);
    });

TEST(ProductAPITest, SetupBalancerNeverGoesBelowZero) {
    // Starts as true to show that the call writes false when the count was already zero: the flag
    // reports a step from one to zero, not merely a count of zero.
    bool reachedZero = true;
    EXPECT_EQ(ProductAPI::DecrementSetupBalancer(reachedZero), 0);
    EXPECT_FALSE(reachedZero);
    EXPECT_TRUE(ProductAPI::IsSetupBalancerAtZero());

    EXPECT_EQ(ProductAPI::IncrementSetupBalancer(), 1);
    EXPECT_EQ(ProductAPI::IncrementSetupBalancer(), 2);
    EXPECT_EQ(ProductAPI::DecrementSetupBalancer(reachedZero), 1);
    EXPECT_FALSE(reachedZero);
    EXPECT_EQ(ProductAPI::DecrementSetupBalancer(reachedZero), 0);
    EXPECT_TRUE(reachedZero);

    // Leaves the count at one, so that the forced reset has something to clear.
    ProductAPI::IncrementSetupBalancer();
    ProductAPI::ForceZeroSetupBalance();
    EXPECT_TRUE(ProductAPI::IsSetupBalancerAtZero());
}

TEST(ProductAPITest, LocalServices) {
    const std::string uuid = ProductAPI::CreateUUID();
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_NE(uuid, ProductAPI::CreateUUID());

    // The entry put in beforehand shows that the call empties the map and still reports success.
    std::map<std::string, std::string> settings{{"a", "b"}};
    EXPECT_EQ(ProductAPI::GetServiceSettings(settings), 0);
    EXPECT_TRUE(settings.empty());

    ProductAPI::SetTesselToken("tok");
    EXPECT_EQ(ProductAPI::GetTesselToken(), "tok");
}

TEST(ProductAPITest, HandshakeClientIdComesFromTheSettingWithItsDefault) {
    // Clears a value the test run may have inherited, which would hide the default.
    unsetenv(ZTL::kHandshakeClientIdEnvVar);
    EXPECT_EQ(ZTL::HandshakeClientId(), ZTL::kDefaultHandshakeClientId);
    EXPECT_TRUE(std::regex_match(ZTL::HandshakeClientId(), std::regex("[a-z0-9]{12}")));
    // The new value must show at once, so the id cannot be cached from the call above. The last
    // argument lets setenv overwrite.
    setenv(ZTL::kHandshakeClientIdEnvVar, "abcdefabcdef", 1);
    EXPECT_EQ(ZTL::HandshakeClientId(), "abcdefabcdef");
    // An empty variable counts as unset.
    setenv(ZTL::kHandshakeClientIdEnvVar, "", 1);
    EXPECT_EQ(ZTL::HandshakeClientId(), ZTL::kDefaultHandshakeClientId);
}

}  // namespace

namespace {

// The record starts from the resources folder's Info.plist; empty values leave fields alone.
TEST(CurrentHostTest, ReadsTheBundleInformationOfTheResourcesFolder) {
    const std::string folder = ZT::test::TestRoot::makeFolder("resources");
    std::ofstream(folder + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>)"
        << R"(<plist version="1.0"><dict>)"
        << R"(<key>CFBundleIdentifier</key><string>net.example.app</string>)"
        << R"(<key>CFBundleName</key><string></string>)"
        << R"(<key>CFBundleVersion</key><string>4.2</string>)"
        << R"(</dict></plist>)";
    // The folder is set after its Info.plist is written and before OSInitAppInfo, which reads from
    // it.
    ZT::PlatformLocations::setMainBundleResourcesDir(folder);
    ZTL::CurrentHost& host = ZTL::CurrentHost::Get();
    // `host` refers to the shared instance, so these changes outlast the test. The empty
    // CFBundleName must not replace this value.
    host.applicationName = "kept";
    host.OSInitAppInfo();
    EXPECT_EQ(host.applicationIdentifier, "net.example.app");
    EXPECT_EQ(host.applicationName, "kept");
    EXPECT_EQ(host.applicationVersion, "4.2");
    // Having read an identifier does not by itself make the host send its identity.
    EXPECT_FALSE(host.sendsIdentity());
}

}  // namespace
