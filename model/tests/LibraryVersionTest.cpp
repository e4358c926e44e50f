/*
 * Pins down how version texts become four signed numbers and what is built on them: ordering,
 * half-step ranges, pattern matching and reading the version of a macOS application bundle. The
 * given text is kept beside the numbers, so 2.0 and 2.0.0 compare equal although each returns its
 * own text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdint>
#include <fstream>

#include "model/LibraryVersion.h"
#include "testing/TestRoot.h"

namespace {
namespace library_version_test {

using ZTL::Version;

// Reading stops at the first part that is not wholly a number but keeps that part's leading
// digits: 1.2b.3 gives 1, 2, 0, 0. A number too large for 32 bits has no usable digits, so
// 99999999999.1 gives only zeros.
TEST(LibraryVersionParse, ReadsSignedPartsUntilTheFirstBadOne) {
    struct Case {
        const char* text;
        int32_t parts[4];
    } cases[] = {
        {"15.0.1.2", {15, 0, 1, 2}}, {"", {0, 0, 0, 0}},          {" 4.1", {4, 1, 0, 0}},
        {"-3.2", {-3, 2, 0, 0}},     {"3.0.1", {3, 0, 1, 0}},     {"1.2b.3", {1, 2, 0, 0}},
        {"2.x.5", {2, 0, 0, 0}},     {"1.2.3.4.5", {1, 2, 3, 4}}, {"99999999999.1", {0, 0, 0, 0}},
        {"7:8", {7, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The -9 filling would reveal a part left unwritten; parts missing from the text must be
        // set to 0.
        int32_t p[4] = {-9, -9, -9, -9};
        Version(c.text).GetLinkVersionParts(p[0], p[1], p[2], p[3]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p[i], c.parts[i]) << "'" << c.text << "' part " << i;
        }
    }
    int32_t a = 5, b = 5;
    // The list is passed without a length, so the null at its end marks where writing stops.
    int32_t* outs[] = {&a, &b, nullptr};
    Version("4:6").ParseVersion(outs, ':');
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 6);
    Version("1").ParseVersion(nullptr, '.');  // a null list does nothing
}

TEST(LibraryVersionParse, KeepsTheTextAsGiven) {
    EXPECT_EQ(Version(3, 1, 0).GetVersionString(), "3.1.0");
    EXPECT_EQ(Version(" 01.2 ").GetVersionString(), " 01.2 ");
    Version v;
    v = std::string("2.0b");
    EXPECT_EQ(v.GetVersionString(), "2.0b");
    EXPECT_TRUE(Version("1.2.3.4").HasLinkStupidPart());
    EXPECT_FALSE(Version("1.2.3").HasLinkStupidPart());
    EXPECT_FALSE(Version("1.2.3.4.5").HasLinkStupidPart());
}

TEST(LibraryVersionOrder, ComparesFourSignedParts) {
    EXPECT_TRUE(Version("2.0") == Version("2.0.0"));
    EXPECT_TRUE(Version("1.0") == Version("1.0.0.0"));
    EXPECT_TRUE(Version("2.0") < Version("2.0.0.1"));
    EXPECT_TRUE(Version("10.0") > Version("9.99"));
    EXPECT_TRUE(Version("1.10") > Version("1.9"));
    EXPECT_TRUE(Version("-1") < Version("0"));
    EXPECT_TRUE(Version("2.1") >= Version("2.1.0"));
    EXPECT_TRUE(Version("2.1") <= Version("2.1.0"));
    EXPECT_FALSE(Version("2.1") > Version("2.1.0"));
    // Each major version is split at .5: 1.0 and 1.4 share a half, 1.5 begins the next one, and
    // 2.6 and 1.6 differ by major.
    EXPECT_TRUE(Version("1.4").IsInSameDot5Range(Version("1.0")));
    EXPECT_FALSE(Version("1.5").IsInSameDot5Range(Version("1.4")));
    EXPECT_FALSE(Version("2.6").IsInSameDot5Range(Version("1.6")));
}

TEST(LibraryVersionMatch, PatternTable) {
    struct Case {
        const char* version;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"2.3.4", "", true},           {"2.3.4", "*", true},          {"2.3.4", "2", true},
        {"2.3.4", "2.4", false},       {"2.3.4", "2.*", true},        {"2.3.4", "2.3-2.4", true},
        {"2.3.4", "2.3.5-2.4", false}, {"2.3.4", "1-2-3", false},     {"2.3.4", "2.3.*", true},
        {"2.3.4", "2.3.4.9", true},    {"1.2.0", "1.*.*", true},      {"1.2.3", "1.*.*", false},
        {"2.4", "2.3-2.4", true},      {"2.4.0.1", "2.3-2.4", false}, {"5.0", "*-4", false},
        {"3.0", "2.*-3.*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.version).Match(c.pattern), c.matches)
            << c.version << " ~ " << c.pattern;
    }
}

TEST(LibraryVersionBundle, ReadsTheBundleVersionOfAnApplicationFolder) {
    const std::string app = ZT::test::TestRoot::makeFolder("Thing.app");
    Version v("9.9");
    // A failed read also clears the version passed in, so 9.9 does not survive as a misleading
    // result.
    EXPECT_FALSE(Version::OSGetVersionFromMacBundle(app, v));
    EXPECT_EQ(v.GetVersionString(), "");

    // The stream below does not create folders, so Contents must exist first.
    ASSERT_EQ(::mkdir((app + "/Contents").c_str(), 0755), 0);
    std::ofstream(app + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleShortVersionString</key><string>1.2</string>"
           "<key>CFBundleVersion</key><string>1.2.3.400</string></dict></plist>\n";
    EXPECT_TRUE(Version::OSGetVersionFromMacBundle(app, v));
    EXPECT_EQ(v.GetVersionString(), "1.2.3.400");
}

}  // namespace library_version_test
}  // namespace
