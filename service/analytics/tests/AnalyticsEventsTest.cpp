/*
 * Checks how session data becomes outgoing analytics events: hashing of identifiers, collection of
 * machine facts, and the start and end events built from them. Machine facts are read from small
 * files laid out under the test root, so the expected id and graphics name are known beforehand. A
 * session record is first filled by collectMachineFacts and then turned into an event, with the
 * same opt-out level given to both steps. Parameters are compared once as an ordered list of keys
 * and otherwise by key through a map.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "foundation/Base64.h"
#include "model/AnalyticsRecords.h"
#include "model/FileUtils.h"
#include "service/analytics/AnalyticsController.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "testing/TestRoot.h"

namespace ZT {
namespace {

using Base = AnalyticsControllerBase;

const char kAbcDigest[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
    "bd454d4423643ce80e2a9ac94fa54ca49f";
// Written to the file with a newline after it, while the expected id is computed without one, so
// the reader has to drop the line end.
const char kMachineId[] = "4c6f6e67206c697665207468652074657374";

// The map loses the order and keeps the last of any duplicate keys, so order is checked on the
// event itself. Looking up an absent key with [] adds it with an empty value; where absence
// matters, use count first.
std::map<std::string, std::string> paramsOf(const Plenora::QvoAnalyticsEvent& event) {
    std::map<std::string, std::string> params;
    for (const auto& item : event.parameters) {
        params[item.key] = item.value;
    }
    return params;
}

// Prefix and value are hashed as one run of bytes with no separator, so "ab" with "c" equals "abc"
// alone. An empty value gives an empty result even with a prefix, so a missing user never gets a
// pseudonym made from the prefix only.
TEST(AnalyticsIdentifiersTest, Sha512DigestsGive128LowerCaseDigits) {
    struct Case {
        const char* prefix;
        const char* value;
        const char* hex;
    } cases[] = {
        {"", "abc", kAbcDigest},
        {"ab", "c", kAbcDigest},
        {"", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea"
         "57789ca031ad85c7a71dd70354ec631238ca3445"},
        {"", "", ""},
        {"prefix without a value", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base::hashIdentifier(c.prefix, c.value), c.hex) << c.prefix << c.value;
    }
    EXPECT_EQ(Base::hashIdentifier("abc"), kAbcDigest);
    // The digest itself of no bytes is made; only an identifier of nothing is empty.
    std::vector<uint8_t> digest;
    ASSERT_TRUE(Base::digestBytes("", digest));
    // 64 raw bytes, which hashIdentifier writes as two hexadecimal digits each, hence 128.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest[0], 0xcf);
    EXPECT_EQ(digest[63], 0x3e);
}

// Provides a fake machine under the test root and a filled product record. The machine fields of
// the record stay unset, so each test either collects them or sets the id by hand.
class SessionStartEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The machine id comes from the systemd id under the test root.
        const std::string etc = test::TestRoot::path() + "/etc";
        ZTL::FileUtils::Makedirs(etc);
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before any code under test reads it.
        std::ofstream(etc + "/machine-id") << kMachineId << "\n";
        // One graphics card that no name list knows.
        const std::string card = test::TestRoot::path() + "/sys/class/drm/card0/device";
        ZTL::FileUtils::Makedirs(card);
        // The 0x prefix and the line end belong to the file format; the expected name "GPU
        // f00d:0042 " carries neither.
        std::ofstream(card + "/vendor") << "0xf00d\n";
        std::ofstream(card + "/device") << "0x0042\n";
        details.userId = "user-42";
        details.productId = "com.veltro.studio";
        details.productLocale = "fr-FR";
        details.productBuildType = "release";
        details.buildDescription = "2024.1 (build 7)";
        details.versionMajor = 2024;
        details.versionMinor = 1;
        details.versionBug = 0;
        details.versionBuild = 7;
    }
    AnalyticsSessionDetails details;
};

TEST_F(SessionStartEventTest, FactsAndParametersAtEachLevel) {
    std::string encoded = Base64::encode(kMachineId);
    // The encoder may break its output into lines, and just the first counts. Without a newline
    // find returns npos and substr keeps the whole text; the 36 characters of the id make 48
    // encoded ones.
    const std::string expectedMachineId = "M=" + encoded.substr(0, encoded.find('\n'));
    struct Case {
        // Level 1 blanks the hardware facts, while 0 and 2 collect them. Only 0 counts as opted
        // in, so level 2 sends the facts with "opted.in.analytics" false.
        int32_t level;
        bool blank;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        AnalyticsSessionDetails d = details;
        // A leftover value proves that level 1 clears the field and does not merely skip it.
        d.cpuName = "stale";
        Base::collectMachineFacts(d, c.level);
        EXPECT_EQ(d.machineId, expectedMachineId);
        // rfind with position 0 matches at the start only, which makes this a prefix test. The
        // prefix has 7 characters, so the next check asks for some name after it.
        EXPECT_EQ(d.machineOsName.rfind("Linux: ", 0), 0u) << d.machineOsName;
        EXPECT_GT(d.machineOsName.size(), 7u);
        EXPECT_EQ(d.cpuSpeed, 0);
        if (c.blank) {
            EXPECT_EQ(d.machineRam, 0);
            EXPECT_EQ(d.cpuCores, 0);
            EXPECT_EQ(d.cpuName, "");
            EXPECT_EQ(d.gpuName, "");
            EXPECT_EQ(d.machineOsLanguage, "");
        } else {
            EXPECT_GT(d.machineRam, 0);
            EXPECT_GE(d.cpuCores, 1);
            // With no known vendor or device name, the two numbers stand in for it, and the
            // trailing space is part of the value.
            EXPECT_EQ(d.gpuName, "GPU f00d:0042 ");
            EXPECT_NE(d.machineOsLanguage, "");
        }

        const Plenora::QvoAnalyticsEvent event =
            AnalyticsController::toQvAnalyticsEvent(d, "SESSION", 0, c.level);
        EXPECT_EQ(event.eventName, "com.veltro.analytics.sessionStart");
        EXPECT_EQ(event.sessionId, "SESSION");
        std::vector<std::string> keys;
        for (const auto& item : event.parameters) {
            keys.push_back(item.key);
        }
        // The order is fixed as well as the set. The last key is there because the marketing
        // opt-out passed above is 0.
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "product.name", "product.authClass", "product.build",
                            "product.version.major", "product.version.minor",
                            "product.version.bug", "product.version.build", "product.stage",
                            "product.language", "system.hardware.cpu.cores",
                            "system.hardware.cpu.speed", "system.hardware.cpu.name",
                            "system.hardware.gpu.name", "system.hardware.id",
                            "system.hardware.memory", "system.os", "user.id",
                            "user.nohardware.id", "user.language", "opted.in.analytics",
                            "opted.in.marketing", "user.unhashedquillonid"}));
        auto p = paramsOf(event);
        EXPECT_EQ(p["product.name"], "com.veltro.studio");
        EXPECT_EQ(p["product.authClass"], AnalyticsControllerBase::kServiceBundleIdentifier);
        EXPECT_EQ(p["product.build"], "2024.1 (build 7)");
        EXPECT_EQ(p["product.version.major"], "2024");
        EXPECT_EQ(p["product.version.build"], "7");
        EXPECT_EQ(p["product.stage"], "release");
        EXPECT_EQ(p["product.language"], "fr-FR");
        EXPECT_EQ(p["system.hardware.cpu.cores"], std::to_string(d.cpuCores));
        EXPECT_EQ(p["system.hardware.cpu.speed"], "0");
        EXPECT_EQ(p["system.hardware.memory"], c.blank ? "0" : std::to_string(d.machineRam));
        EXPECT_EQ(p["system.hardware.id"], Base::hashIdentifier(expectedMachineId));
        EXPECT_NE(p["system.hardware.id"], expectedMachineId);
        EXPECT_EQ(p["system.os"], d.machineOsName);
        // The machine id comes before the user id in the hashed text, so this pseudonym differs
        // from one machine to the next; the one below leaves the machine out.
        EXPECT_EQ(p["user.id"], Base::hashIdentifier(expectedMachineId + "user-42"));
        EXPECT_EQ(p["user.nohardware.id"], Base::hashIdentifier("user-42"));
        EXPECT_EQ(p["user.language"], d.machineOsLanguage);
        EXPECT_EQ(p["opted.in.analytics"], c.level == 0 ? "true" : "false");
        EXPECT_EQ(p["opted.in.marketing"], "true");
        EXPECT_EQ(p["user.unhashedquillonid"], "user-42");
    }
}

// The clear user id follows the marketing flag: it is sent while commOptedOut is 0 and left out at
// 1. The analytics flag depends on the other argument alone.
TEST_F(SessionStartEventTest, OptInFlagsAndTheUserIdInClear) {
    struct Case {
        int32_t commOptedOut;
        int32_t optedOut;
        const char* userId;
        const char* analytics;
        const char* marketing;
        bool unhashed;
    } cases[] = {
        {0, 0, "user-42", "true", "true", true},
        {1, 0, "user-42", "true", "false", false},
        {1, 1, "user-42", "false", "false", false},
        {0, 0, "", "true", "true", true},  // no signed-in user: empty pseudonyms and id
    };
    for (const auto& c : cases) {
        AnalyticsSessionDetails d = details;
        d.userId = c.userId;
        // Set by hand because no machine facts are collected here.
        d.machineId = "M=abc";
        const auto event = AnalyticsController::toQvAnalyticsEvent(d, "S", c.commOptedOut,
                                                                   c.optedOut);
        auto p = paramsOf(event);
        EXPECT_EQ(p["opted.in.analytics"], c.analytics);
        EXPECT_EQ(p["opted.in.marketing"], c.marketing);
        // Has to come before any [] lookup of this key, which would insert it and make the count
        // 1.
        EXPECT_EQ(p.count("user.unhashedquillonid"), c.unhashed ? 1u : 0u);
        if (std::string(c.userId).empty()) {
            // The machine id is not empty here, yet the result is, by the rule that a prefix
            // without a value gives nothing.
            EXPECT_EQ(p["user.id"], "");
            EXPECT_EQ(p["user.nohardware.id"], "");
            EXPECT_EQ(p["user.unhashedquillonid"], "");
        } else {
            EXPECT_EQ(p["user.id"].size(), 128u);
        }
    }
    // The same user on two machines: two machine pseudonyms, one user pseudonym.
    AnalyticsSessionDetails other = details;
    // The copy was taken before this line, so the two records differ in the machine id alone.
    details.machineId = "M=one";
    other.machineId = "M=two";
    auto a = paramsOf(AnalyticsController::toQvAnalyticsEvent(details, "S", 1, 0));
    auto b = paramsOf(AnalyticsController::toQvAnalyticsEvent(other, "S", 1, 0));
    EXPECT_NE(a["user.id"], b["user.id"]);
    EXPECT_NE(a["system.hardware.id"], b["system.hardware.id"]);
    EXPECT_EQ(a["user.nohardware.id"], b["user.nohardware.id"]);
}

// The count is set from the start but sent only once isPellix is true, and then as the text "12".
// Otherwise the event has no parameters at all.
TEST(SessionEndEventTest, PellixCountOnlyForPellixSessions) {
    Plenora::QvAnalyticsSessionEnd end;
    end.sessionId = "S";
    end.pellixFeaturesUsed = 12;
    auto event = Base::toQvSessionEndEvent(end);
    EXPECT_EQ(event.eventName, "com.veltro.analytics.sessionEnd");
    EXPECT_EQ(event.sessionId, "S");
    EXPECT_TRUE(event.parameters.empty());
    end.isPellix = true;
    event = Base::toQvSessionEndEvent(end);
    ASSERT_EQ(event.parameters.size(), 1u);
    EXPECT_EQ(event.parameters[0],
              (Plenora::QvoAnalyticsEvent::ParametersItem{"pellix.features.used", "12"}));
}

}  // namespace
}  // namespace ZT
