/*
 * Compares two embedded content bundles, the path lookups and the console logger with literal
 * expectations. The helpers at the top read big-endian font headers and turn a font container into
 * a map from table tag to bytes, so a packed font and its source can be compared with a single
 * equality. The bundle tests take the shared wrap from getWrap() and look items up by subpath. The
 * path test builds its expectations on folders asked from the platform, and the logger test reads
 * back what a recording logger received.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/content/SxEmbeddedFonts.h"
#include "sorrel/content/SxFontWrap.h"
#include "sorrel/content/SxLocations.h"
#include "sorrel/content/SxTestContent.h"
#include "sorrel/content/SxTestContentWrap.h"
#include "sorrel/content/SxWrap.h"
#include "testing/RecordingLogger.h"
#include "testing/TestRoot.h"

using SX_2_3::SxWrap;
using SX_2_3::SxWrapManifest;

namespace {

// A missing item gives an empty string, so callers check the result's content or size to tell the
// two apart. The copy goes by length and not by terminator, which keeps the zero bytes inside
// fonts and images.
std::string itemBytes(const RefPtr<SxWrap>& wrap, const std::string& subPath) {
    SxWrapManifest::ItemInfo info;
    RefPtr<SX_2_3::SxWrapItem> item = wrap->getItem(subPath, info);
    if (!item) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(item->getContent()),
                       static_cast<size_t>(item->getContentLength()));
}

// The lookup is the condition of the conditional operator, so it has filled info before mimeType
// is read. The text "(missing)" can't be mistaken for a MIME type, which lets a test expect
// absence by value.
std::string mimeTypeOf(const RefPtr<SxWrap>& wrap, const std::string& subPath) {
    SxWrapManifest::ItemInfo info;
    return wrap->getItem(subPath, info) ? info.mimeType : std::string("(missing)");
}

// The bytes go through unsigned char because plain char may be signed, and a byte of 0x80 or more
// would then spread ones into the higher bits. Bytes 00 01 00 00 give 0x00010000. There is no
// bounds check: the caller makes sure that at + 4 stays within the string.
uint32_t big32(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// The shift is done in int, hence the cast back. Bytes 01 02 give 0x0102, which is 258. The caller
// makes sure that at + 2 is in range.
uint16_t big16(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The tables of an OpenType file by tag.
std::map<uint32_t, std::string> openTypeTables(const std::string& font) {
    std::map<uint32_t, std::string> tables;
    // The table count sits at offset 4 of a 12-byte header, and 16-byte records follow it. Record
    // 2 therefore starts at 12 + 16 * 2 = 44.
    for (uint16_t i = 0; i < big16(font, 4); ++i) {
        const size_t entry = 12 + 16 * size_t(i);
        // A record holds the tag, a checksum, the offset and the length, four bytes each. The
        // checksum at entry + 4 is skipped. The length leaves out padding between tables, so the
        // strings hold table data alone.
        tables[big32(font, entry)] = font.substr(big32(font, entry + 8), big32(font, entry + 12));
    }
    return tables;
}

// The tables of a WOFF 1.0 file by tag, unpacked.
std::map<uint32_t, std::string> woffTables(const std::string& woff) {
    std::map<uint32_t, std::string> tables;
    // WOFF has a longer header and longer records than OpenType: the count is at offset 12, the
    // directory starts at 44 and each entry takes 20 bytes. Entry 1 starts at 64.
    for (uint16_t i = 0; i < big16(woff, 12); ++i) {
        const size_t entry = 44 + 20 * size_t(i);
        const uint32_t offset = big32(woff, entry + 4);
        const uint32_t packed = big32(woff, entry + 8);
        const uint32_t original = big32(woff, entry + 12);
        std::string data = woff.substr(offset, packed);
        // A table that compression would not shrink is stored plain, with both lengths equal.
        // Running uncompress over such data would fail, so only shorter ones are unpacked.
        if (packed < original) {
            std::string unpacked(original, '\0');
            // This goes in as the capacity of the buffer and comes back as the number of bytes
            // written. The resize below then cuts the string to what zlib really produced, so a
            // short table shows up as a difference in the comparison.
            uLongf length = original;
            // A non-fatal check, because the fatal ASSERT macros return without a value and can't
            // be used in a function that returns a map.
            EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&unpacked[0]), &length,
                                 reinterpret_cast<const Bytef*>(data.data()), data.size()),
                      Z_OK);
            unpacked.resize(length);
            data = unpacked;
        }
        tables[big32(woff, entry)] = data;
    }
    return tables;
}

// Binary mode keeps the bytes unchanged on every platform. A file that can't be opened yields an
// empty string instead of an error, so the caller has to check the size.
std::string readFontFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(EmbeddedFontsTest, OneBundleOfThirtyTwoItemsWithTheirTypes) {
    RefPtr<SxWrap> wrap = SX_2_3::SxFontWrap::Get().getWrap();
    EXPECT_EQ(wrap.get(), SX_2_3::SxFontWrap::Get().getWrap().get());  // two views, one bundle
    // Fatal, since the next lines dereference the manifest.
    ASSERT_TRUE(wrap->getManifest());
    EXPECT_EQ(wrap->getManifest()->getManifestName(), "SxEmbeddedFonts");
    // The 32 items are the 18 WOFF and 13 TrueType names listed below plus one style sheet. Adding
    // a font means changing both counts and the matching list.
    EXPECT_EQ(wrap->getManifest()->getItemCount(), 32u);
    EXPECT_EQ(wrap->getItemCount(), 32u);

    const char* woff[] = {"Inter-Black.woff",
                          "Inter-BlackItalic.woff",
                          "Inter-Bold.woff",
                          "Inter-BoldItalic.woff",
                          "Inter-ExtraBold.woff",
                          "Inter-ExtraBoldItalic.woff",
                          "Inter-ExtraLight-BETA.woff",
                          "Inter-ExtraLightItalic-BETA.woff",
                          "Inter-Italic.woff",
                          "Inter-Light-BETA.woff",
                          "Inter-LightItalic-BETA.woff",
                          "Inter-Medium.woff",
                          "Inter-MediumItalic.woff",
                          "Inter-Regular.woff",
                          "Inter-SemiBold.woff",
                          "Inter-SemiBoldItalic.woff",
                          "Inter-Thin-BETA.woff",
                          "Inter-ThinItalic-BETA.woff"};
    const char* ttf[] = {"Ubuntu-B.ttf",     "Ubuntu-BI.ttf",     "Ubuntu-C.ttf",
                         "Ubuntu-L.ttf",     "Ubuntu-LI.ttf",     "Ubuntu-M.ttf",
                         "Ubuntu-MI.ttf",    "Ubuntu-R.ttf",      "Ubuntu-RI.ttf",
                         "UbuntuMono-B.ttf", "UbuntuMono-BI.ttf", "UbuntuMono-R.ttf",
                         "UbuntuMono-RI.ttf"};
    // The index runs on through both loops, so the order of the names matters: the WOFF files take
    // asset_0 to asset_17 and the TrueType files asset_18 to asset_30. A name inserted in the
    // middle shifts every id after it.
    int index = 0;
    for (const char* name : woff) {
        SxWrapManifest::ItemInfo info;
        ASSERT_TRUE(wrap->getItem(name, info)) << name;
        EXPECT_EQ(info.mimeType, "font/woff") << name;
        EXPECT_EQ(info.id, "asset_" + std::to_string(index++)) << name;
        EXPECT_EQ(itemBytes(wrap, name).substr(0, 4), "wOFF") << name;
    }
    for (const char* name : ttf) {
        SxWrapManifest::ItemInfo info;
        ASSERT_TRUE(wrap->getItem(name, info)) << name;
        EXPECT_EQ(info.mimeType, "font/ttf") << name;
        EXPECT_EQ(info.id, "asset_" + std::to_string(index++)) << name;
        EXPECT_EQ(big32(itemBytes(wrap, name), 0), 0x00010000u) << name;  // a TrueType file
    }
    EXPECT_EQ(mimeTypeOf(wrap, "sx-fonts.css"), "text/css");
    const std::string sheet = itemBytes(wrap, "sx-fonts.css");
    // This looks for one unbroken run of text, so a change of spacing or property order in the
    // sheet fails here even if the rule means the same.
    EXPECT_NE(sheet.find("font-family: 'SxInter'; font-weight: 600; font-style: normal; "
                         "src: url('Inter-SemiBold.woff')"),
              std::string::npos);
    EXPECT_EQ(sheet.find("Ubuntu-C.ttf"), std::string::npos);  // in the bundle, not in the sheet
    EXPECT_GT(itemBytes(wrap, "Ubuntu-C.ttf").size(), 100000u);
}

TEST(EmbeddedFontsTest, AWoffItemUnpacksToTheTablesOfItsOpenTypeFont) {
    const RefPtr<SxWrap> wrap = SX_2_3::SxFontWrap::Get().getWrap();
    const std::string woff = itemBytes(wrap, "Inter-SemiBold.woff");
    const std::string font = readFontFile(std::string(SX_INTER_FONTS) + "/Inter-SemiBold.otf");
    // These sizes are checked first because the header readers don't check bounds. 44 bytes is the
    // whole WOFF header, which covers the reads at 4 and 8, and a source font that could not be
    // read ends the test here.
    ASSERT_GT(font.size(), 1000u);
    ASSERT_GT(woff.size(), 44u);
    EXPECT_EQ(woff.substr(0, 4), "wOFF");
    // The flavor field repeats the first four bytes of the font that was packed.
    EXPECT_EQ(big32(woff, 4), big32(font, 0));  // flavor
    EXPECT_EQ(big32(woff, 8), woff.size());     // length
    // Keying by tag makes the comparison independent of table order, padding and compression
    // level. Only the set of tags and the unpacked bytes have to agree.
    EXPECT_EQ(woffTables(woff), openTypeTables(font));
    EXPECT_LT(woff.size(), font.size());
}

TEST(TestContentTest, TwentyFourItemsWithTheirTypesAndWorkingPages) {
    RefPtr<SxWrap> wrap = SX_2_3::SxTestContentWrap::Get().getWrap();
    EXPECT_EQ(wrap.get(), SX_2_3::SxTestContentWrap::Get().getWrap().get());
    EXPECT_EQ(wrap->getManifest()->getManifestName(), "SxTestContent");
    EXPECT_EQ(wrap->getManifest()->getItemCount(), 24u);
    // The table has 24 entries, 3 under contrib/ and 21 under test_page/, to match the manifest's
    // count above. An item added to the bundle needs a new entry here and a new count.
    const std::map<std::string, std::string> types = {
        {"contrib/jquery-1.7.2.min.js", "application/x-javascript"},
        {"contrib/ztutils.min.js", "application/x-javascript"},
        {"contrib/underscore-min.js", "application/x-javascript"},
        {"test_page/animate.html", "text/html"},
        {"test_page/animate2.html", "text/html"},
        {"test_page/animate2.js", "application/x-javascript"},
        {"test_page/animate_test.js", "application/x-javascript"},
        {"test_page/api_test.css", "text/css"},
        {"test_page/api_test.html", "text/html"},
        {"test_page/api_test.js", "application/x-javascript"},
        {"test_page/controls.css", "text/css"},
        {"test_page/controls.html", "text/html"},
        {"test_page/controls_test.js", "application/x-javascript"},
        {"test_page/dialog.css", "text/css"},
        {"test_page/dialog.html", "text/html"},
        {"test_page/dialog.js", "application/x-javascript"},
        {"test_page/edit_test.css", "text/css"},
        {"test_page/edit_test.html", "text/html"},
        {"test_page/edit_test.js", "application/x-javascript"},
        {"test_page/index.html", "text/html"},
        {"test_page/ruler.html", "text/html"},
        {"test_page/ruler.js", "application/x-javascript"},
        {"test_page/small_skye_sheep.png", "image/png"},
        {"test_page/test_page.js", "application/x-javascript"},
    };
    for (const auto& entry : types) {
        EXPECT_EQ(mimeTypeOf(wrap, entry.first), entry.second) << entry.first;
        EXPECT_FALSE(itemBytes(wrap, entry.first).empty()) << entry.first;
    }
    EXPECT_EQ(mimeTypeOf(wrap, "index.html"), "(missing)");  // only contrib/ and test_page/
    // A PNG file starts with the byte 0x89, so its readable letters begin at offset 1.
    EXPECT_EQ(itemBytes(wrap, "test_page/small_skye_sheep.png").substr(1, 3), "PNG");
    EXPECT_NE(itemBytes(wrap, "test_page/api_test.js").find("handler_map"), std::string::npos);
    EXPECT_NE(itemBytes(wrap, "contrib/ztutils.min.js").find("ZT.utils"), std::string::npos);
}

TEST(LocationsTest, PageNamesAndFolderPathsEndAsGiven) {
    const SX_2_3::SxLocations& locations = SX_2_3::SxLocations::getSharedInstance();
    // Values 0, 8 and -1 all give index.html, and the call returns true for each, so a value
    // without a page of its own falls back instead of failing.
    struct Case {
        int value;
        const char* page;
    } const cases[] = {{0, "index.html"},    {1, "animate.html"},   {2, "animate2.html"},
                       {3, "controls.html"}, {4, "api_test.html"},  {5, "dialog.html"},
                       {6, "ruler.html"},    {7, "edit_test.html"}, {8, "index.html"},
                       {-1, "index.html"}};
    for (const Case& c : cases) {
        // The old text shows that the call replaces the name and doesn't append to it.
        std::string name = "stale";
        EXPECT_TRUE(
            locations.getNameOfSxTestContent(name, static_cast<SX_2_3::eSxTestContent>(c.value)));
        EXPECT_EQ(name, c.page) << c.value;
    }

    std::string support;
    ASSERT_TRUE(ZT::PlatformLocations::getSystemAppSupportDir(support));
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // It shows that the support folder lies under the test root and not in the user's real one.
    EXPECT_EQ(support.rfind(ZT::test::TestRoot::path(), 0), 0u) << support;
    std::string framework;
    ASSERT_TRUE(locations.getPathToSxFramework(framework));
    // The version is written in two ways: 2.3 in the folder name, but 2-3 in the name of the
    // server app below, whose executable carries no version at all.
    EXPECT_EQ(framework, support + "/Tarnby/Sorrel/Runtimes/2.3/Sorrel.framework");
    std::string server;
    ASSERT_TRUE(locations.getPathToSxDefaultServer(server));
    EXPECT_EQ(server, support +
                          "/Tarnby/Sorrel/Runtimes/2.3/Tarnby Sorrel Server-2-3.app/"
                          "Contents/MacOS/Tarnby Sorrel Server");

    std::string libraries;
    ASSERT_TRUE(ZT::PlatformLocations::getPathToLibraries(libraries));
    std::string chromium;
    // Both Chromium paths hang off the libraries folder, unlike the framework and server paths,
    // which hang off the support folder.
    ASSERT_TRUE(locations.getPathToChromiumFramework(chromium));
    EXPECT_EQ(chromium, libraries + "/Chromium Embedded Framework.framework");
    std::string helper;
    ASSERT_TRUE(locations.getPathToChromiumHelper(helper));
    EXPECT_EQ(helper,
              libraries + "/Tarnby Sorrel Helper-2-3.app/Contents/MacOS/Tarnby Sorrel Helper");
}

TEST(ConsoleLoggerTest, WritesOnePageLinePerMessage) {
    ZT::test::RecordingLogger logger;
    // Ten bytes over the limit. The expected line keeps the first kMaxConsoleMessageBytes bytes
    // and then adds the marker, so the limit applies to the message and not to the marker.
    const std::string longMessage(SX_2_3::SxConsoleLogger::kMaxConsoleMessageBytes + 10, 'x');
    // The prefix takes the part of the source after its last slash. A source ending in a slash
    // would leave nothing there, so it is kept whole. Carriage return and line feed are each
    // replaced by a backslash and an n, which is why "\r\n" turns into two of them.
    struct Case {
        const char* what;
        bool prefix;
        std::string message;
        std::string source;
        int line;
        std::string logged;
    } const cases[] = {
        {"prefix from the file name", true, "ready", "sxtp://localhost/content/js/app.js", 12,
         "[app.js:12] ready"},
        {"no prefix without the switch", false, "ready", "sxtp://localhost/content/js/app.js", 12,
         "ready"},
        {"a source ending in a slash is used whole", true, "m", "sxtp://localhost/content/", 3,
         "[sxtp://localhost/content/:3] m"},
        {"a source without a slash", true, "m", "inline", 1, "[inline:1] m"},
        {"line breaks stay in one line", false, "one\ntwo\r\nthree", "a.js", 1,
         "one\\ntwo\\n\\nthree"},
        {"an over-long message is cut", false, longMessage, "a.js", 1,
         std::string(SX_2_3::SxConsoleLogger::kMaxConsoleMessageBytes, 'x') +
             SX_2_3::SxConsoleLogger::kCutMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One recorder serves all cases, so it is emptied before each to keep the count of one
        // line meaningful.
        logger.clear();
        SX_2_3::SxConsoleLogger console(&logger, c.prefix, "UI");
        console.onConsoleMessage(c.message, c.source, c.line);
        const std::vector<ZT::test::RecordingLogger::Line> lines = logger.lines();
        // Fatal, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].component, "UI");
        EXPECT_EQ(lines[0].level, ZT::kLogInfo);
        EXPECT_EQ(lines[0].text, c.logged);
    }

    logger.clear();
    // A null logger is allowed: the message is dropped and the call simply returns.
    SX_2_3::SxConsoleLogger silent(nullptr, true, "UI");
    silent.onConsoleMessage("lost", "a.js", 1);
    EXPECT_TRUE(logger.lines().empty());
}

}  // namespace
