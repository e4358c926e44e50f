/*
 * Checks Package against archives and folders made on the spot: which paths it accepts, how it
 * finds and validates the manifest, how payload sources are looked up, and how extracted files map
 * to their destinations. ZipBuilder writes each archive under the test root, and the manifests are
 * put together from short XML pieces. The order in the mapping test matters: the archive is
 * validated, then extracted, and only then are payload paths asked for. Failures are confirmed
 * through the "deploy" log, so the expected messages must follow the wording in Package.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "deploy/package/Package.h"
#include "testing/LogCapture.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

namespace fs = std::filesystem;
using ZT::Package;
using ZT::test::LogCapture;
using ZT::test::TestRoot;
using ZT::test::ZipBuilder;

namespace {

// The ending _ztmanifest.xml is what marks a file as a manifest.
const char kManifestName[] = "mock_ztmanifest.xml";

// The payload elements go in unchanged; an empty string gives a valid manifest without payloads.
std::string manifest(const std::string& payloads) {
    return R"(<ztmanifest version="1.0.0" product="com.tarnby.mock" productversion="1.0">)"
           "<contents>" +
           payloads + "</contents></ztmanifest>";
}

// The extra text lands inside the opening tag, so it has to begin with a space, as in "
// os=\"win\"".
std::string payload(const std::string& id, const std::string& source,
                    const std::string& extra = "") {
    return "<payload id=\"" + id + "\" type=\"plugin\"" + extra + "><source>" + source +
           "</source></payload>";
}

class PackageTest : public ::testing::Test {
  protected:
    // Tables call this repeatedly with the default name, so each case writes to the same path.
    // That name also appears in the expected messages.
    std::string archive(const ZipBuilder& builder, const std::string& name = "mock.ztpkg") {
        const std::string path = TestRoot::path() + "/" + name;
        EXPECT_TRUE(builder.write(path));
        return path;
    }
};

TEST_F(PackageTest, PathsThatMakeAPackage) {
    const std::string folder = TestRoot::makeFolder("unpacked");
    const std::string zip = archive(ZipBuilder().file(kManifestName, manifest("")));
    // A folder with an archive's extension, which the constructor must refuse below.
    fs::create_directory(TestRoot::path() + "/folder.zip");

    Package fromZip(zip);
    EXPECT_TRUE(fromZip.ZipExists());
    EXPECT_EQ(fromZip.GetPackageName(), "mock.ztpkg");

    // An existing folder is accepted as a package that is already unpacked.
    Package fromFolder(folder);
    EXPECT_FALSE(fromFolder.ZipExists());
    EXPECT_TRUE(fromFolder.ExtractedDirExists());

    fs::copy_file(zip, TestRoot::path() + "/upper.ZIP");
    Package upper(TestRoot::path() + "/upper.ZIP");  // not an archive: extension is exact
    EXPECT_FALSE(upper.ZipExists());
    EXPECT_FALSE(upper.ExtractedDirExists());

    const std::string missing = TestRoot::path() + "/missing.ztpkg";
    for (const std::string& path : {missing, TestRoot::path() + "/folder.zip"}) {
        try {
            Package p(path);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "no exception for " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "File not found at path " + path);
        }
    }

    LogCapture log("deploy");
    // A package made from a folder has no archive to validate, so the path at the end of the
    // message is empty.
    EXPECT_FALSE(fromFolder.Validate(true));
    EXPECT_TRUE(log.contains("In ZT::Package::Validate - zip does not exist at \n"));
}

// Exactly one manifest must lie at the top level. Those in sub-folders are ignored, even when
// their content is junk, and do not make up for a missing one. Empty and oversized manifests fail
// while being read, before any parsing, and so share a message.
TEST_F(PackageTest, RootManifests) {
    struct Case {
        const char* what;
        ZipBuilder builder;
        bool valid;
        const char* message;
    } cases[] = {
        {"root and sub-folder manifests",
         ZipBuilder().file("sub/other_ztmanifest.xml", "junk").file(kManifestName, manifest("")),
         true, ""},
        {"two root manifests",
         ZipBuilder().file(kManifestName, manifest("")).file("b_ztmanifest.xml", manifest("")),
         false, "In ZT::Package::Validate - multiple root manifests found in mock.ztpkg"},
        {"only a sub-folder manifest", ZipBuilder().file("sub/a_ztmanifest.xml", manifest("")),
         false, "No manifest XML file found in mock.ztpkg"},
        {"empty manifest", ZipBuilder().file(kManifestName, ""), false,
         "Reading zip file byts of manifest.xml failed for mock.ztpkg"},
        {"broken manifest", ZipBuilder().file(kManifestName, "<ztmanifest"), false,
         "Manifest XML parsing failed for mock.ztpkg"},
        {"oversized manifest",
         ZipBuilder().file(kManifestName,
                           manifest(std::string(ZT::PackageManifest::kMaxManifestBytes, ' '))),
         false, "Reading zip file byts of manifest.xml failed for mock.ztpkg"},
    };
    for (auto& c : cases) {
        LogCapture log("deploy");
        Package p(archive(c.builder));
        // True limits validation to the manifest, which is all these cases are about.
        EXPECT_EQ(p.Validate(true), c.valid) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << log.text();
    }
}

TEST_F(PackageTest, PayloadSources) {
    // The payload asks for a system folder but has no sysdir element to say which.
    const std::string sources =
        "<payload id=\"sys\" type=\"resource\" deployment=\"sysdir\">"
        "<source>Plugins</source></payload>";
    // Sources are matched against the archive's entries: *.PLUGIN finds Tool.plugin because case
    // is ignored, and a folder may be named with or without a star. A payload for another platform
    // may lack its source. Plugins/../../x is refused because it goes down one level and up two,
    // ending above the package. A subpath must be relative for an ordinary payload.
    struct Case {
        const char* what;
        std::string payloads;
        bool valid;
        const char* message;
    } cases[] = {
        {"folder star", payload("p", "Plugins/*"), true, ""},
        {"pattern, any case", payload("p", "Plugins/*.PLUGIN"), true, ""},
        {"plain file", payload("p", "Plugins/Tool.plugin"), true, ""},
        {"plain folder with slash", payload("p", "Plugins/"), true, ""},
        {"missing", payload("p", "Missing/Thing"), false,
         "Error in package mock.ztpkg- cannot find source for payload p, source Missing/Thing"},
        {"missing for another platform", payload("p", "Missing/Thing", " os=\"win\""), true, ""},
        {"sysdir without a value", sources, false,
         "Error in package mock.ztpkg-  payload sys has deployment=sysdir with no sysdir value "
         "set."},
        {"climbing source", payload("p", "Plugins/../../x"), false, "leaves its folder"},
        {"absolute subpath",
         "<payload id=\"p\" type=\"plugin\"><source>Plugins</source><subpath>/etc</subpath>"
         "</payload>",
         false, "leaves its folder"},
    };
    for (auto& c : cases) {
        LogCapture log("deploy");
        Package p(archive(ZipBuilder()
                              .file(kManifestName, manifest(c.payloads))
                              .file("Plugins/Tool.plugin", "binary")
                              .file("Readme.txt", "")));
        EXPECT_TRUE(p.Validate(true)) << c.what;  // manifest only: sources are not looked at
        EXPECT_EQ(p.Validate(false), c.valid) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << log.text();
    }
}

TEST_F(PackageTest, ExtractsAndMapsPayloadPaths) {
    Package p(archive(ZipBuilder()
                          .file(kManifestName, manifest(""))
                          .file("Mock.plugin/Contents/bin", "x", 0100755)
                          .file("Presets/a.preset", "a")
                          .file("Presets/b.PRESET", "b")
                          .file("Presets/c.txt", "c")));
    ASSERT_TRUE(p.Validate(false));
    const std::string folder = TestRoot::path() + "/tmp/extracted";
    ASSERT_TRUE(p.ExtractZipToDir(folder));
    // Extraction records the folder, which becomes the base of the source paths below.
    EXPECT_EQ(p.GetExtractedDir(), folder);

    ZT::PayloadEntry mock;
    ZT::PackageManifest m;
    // These payloads come from a manifest of their own, since the one in the archive is empty;
    // GetPayloadPaths only needs an entry whose source exists in the extracted folder.
    ASSERT_TRUE(m.ParseManifestXML(manifest(
        "<payload id=\"m\" type=\"plugin\"><source>Mock.plugin</source><subpath>Stuff</subpath>"
        "</payload><payload id=\"s\" type=\"presets\" deployment=\"hostpresets\">"
        "<source>Presets/*.preset</source></payload>"
        "<payload id=\"a\" type=\"app\" deployment=\"sysdir\"><sysdir type=\"absolutepath\"/>"
        "<source>Presets/c.txt</source><subpath>/opt/Mock</subpath></payload>")));
    const auto& payloads = m.GetPayloadEntries();
    std::vector<Package::SPathPair> pairs;
    // The destination is the given folder, the subpath and the last part of the source:
    // /Library/X, Stuff and Mock.plugin. A folder named without a wildcard yields one pair for the
    // whole folder, not one for each file.
    ASSERT_TRUE(p.GetPayloadPaths("/Library/X", payloads[0], pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].m_source, folder + "/Mock.plugin");
    EXPECT_EQ(pairs[0].m_destination, "/Library/X/Stuff/Mock.plugin");

    // A pattern yields one pair for each match, again ignoring case, and c.txt stays out. The
    // Presets folder is not repeated in the destination. Two pairs, not three, show that the
    // earlier result was replaced.
    ASSERT_TRUE(p.GetPayloadPaths("/dest", payloads[1], pairs));
    // The order of the matches is not part of what is checked, so they are sorted first.
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.m_source < b.m_source; });
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].m_source, folder + "/Presets/a.preset");
    EXPECT_EQ(pairs[0].m_destination, "/dest/a.preset");
    EXPECT_EQ(pairs[1].m_destination, "/dest/b.PRESET");

    // An absolute destination lands under the root folder.
    ASSERT_TRUE(p.GetPayloadPaths("", payloads[2], pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].m_destination, TestRoot::path() + "/opt/Mock/c.txt");

    LogCapture log("deploy");
    // A marker entry, to show that the refused call leaves the caller's list alone.
    pairs.assign(1, {"kept", "kept"});
    // This payload's subpath is relative, so without a destination there is nothing to put it
    // under.
    EXPECT_FALSE(p.GetPayloadPaths("", payloads[0], pairs));
    EXPECT_TRUE(
        log.contains("unexpected logic issue in ZT::Package::GetPayloadPaths - destPath "
                     "is empty."));
    EXPECT_EQ(pairs.size(), 1u);
}

TEST_F(PackageTest, UnsafePayloadPathsAreRefused) {
    // An empty folder is enough, because these payloads are refused for their paths alone, before
    // any source is looked up.
    Package p(TestRoot::makeFolder("unpacked"));
    // The last entry may use an absolute subpath because of its sysdir type, but ".." is still
    // refused in it.
    const char* payloads[] = {
        "<payload id=\"a\" type=\"plugin\"><source>../outside</source></payload>",
        "<payload id=\"a\" type=\"plugin\"><source>/etc/passwd</source></payload>",
        "<payload id=\"a\" type=\"plugin\"><source>x</source><subpath>../../up</subpath></payload>",
        "<payload id=\"a\" type=\"plugin\"><source>x</source><subpath>/abs</subpath></payload>",
        ("<payload id=\"a\" type=\"app\" deployment=\"sysdir\"><sysdir type=\"absolutepath\"/>"
         "<source>x</source><subpath>/opt/../../etc</subpath></payload>"),
    };
    for (const char* xml : payloads) {
        ZT::PackageManifest m;
        // Parsing accepts such paths; refusing them is left to the two calls below, and each must
        // do so by itself.
        ASSERT_TRUE(m.ParseManifestXML(manifest(xml))) << xml;
        EXPECT_FALSE(Package::HasSafePaths(m.GetPayloadEntries()[0])) << xml;
        std::vector<Package::SPathPair> pairs;
        EXPECT_FALSE(p.GetPayloadPaths("/dest", m.GetPayloadEntries()[0], pairs)) << xml;
        EXPECT_TRUE(pairs.empty());
    }
}

TEST_F(PackageTest, FailedExtractionIsFalse) {
    // The second entry would land beside the target folder, at tmp/evil.
    Package p(archive(ZipBuilder().file(kManifestName, manifest("")).file("../evil", "x")));
    // One bad entry fails the extraction as a whole instead of being skipped: no folder is
    // recorded, and nothing remains on disk, not even the target folder.
    EXPECT_FALSE(p.ExtractZipToDir(TestRoot::path() + "/tmp/out"));
    EXPECT_EQ(p.GetExtractedDir(), "");
    EXPECT_FALSE(fs::exists(TestRoot::path() + "/tmp/out"));
    EXPECT_FALSE(fs::exists(TestRoot::path() + "/tmp/evil"));
}

}  // namespace
