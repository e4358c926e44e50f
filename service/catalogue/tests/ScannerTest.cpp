/*
 * Writes property lists, version headers and release notes under the test root, runs the product
 * scanners over them and compares the returned map from version to product record. The files have
 * to be on disk before a scan starts, and folders left by one test stay visible to the next. A
 * middle part checks how a version is shortened in the JSON form. The last tests let a witness
 * note paths, change those paths while putting modification times back, and ask whether the
 * witness still holds; they share one settable clock variable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/PlatformLocations.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "model/FileUtils.h"
#include "service/catalogue/HLCProductManager.h"
#include "service/catalogue/LumbraProductManager.h"
#include "service/catalogue/ProductRuntimeInfo.h"
#include "service/catalogue/ScanWitness.h"
#include "service/catalogue/VexaProductManager.h"
#include "service/catalogue/tests/TestFiles.h"

using Plenora::HLCProductManager;
using Plenora::LumbraProductManager;
using Plenora::ProductRuntimeInfo;
using Plenora::ScanWitness;
using Plenora::VexaProductManager;
using ZT::Version;

using ZT::test::pathExists;
using ZT::test::rooted;
using ZT::test::writeTestFile;

namespace {

// The entries are pasted in unescaped, so a value holding & or < would make the list malformed.
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

// A Halcyon install folder under the programs folder: its bundle and, when given, its version
// header lines.
std::string makeHalcyon(const std::string& folder, const std::string& name,
                        const std::vector<std::string>& headerLines) {
    const std::string base = rooted("/opt/" + folder);
    // CFBundleName and CFBundleGetInfoString come back from a scan as displayName and notes, so
    // the name "Halcyon" has to yield the notes "Halcyon info".
    writeTestFile(base + "/Halcyon.app/Contents/Info.plist",
              plist(entry("CFBundleIdentifier", "net.veltro.halcyon") +
                    entry("CFBundleName", name) + entry("CFBundleGetInfoString", name + " info")));
    // An empty list leaves the header file out altogether; the bundle alone must then be enough
    // for a find, under version 0.0.
    if (!headerLines.empty()) {
        std::string header;
        for (const std::string& line : headerLines) {
            header += line + "\n";
        }
        writeTestFile(base + "/resource/version.h", header);
    }
    // This is the install folder, not the bundle, so callers append /Halcyon.app before they
    // compare it with an installationPath.
    return base;
}

// ---- Identifiers ----

TEST(ScannerTest, IdentifierChecksAreLowerCasedSubstringTests) {
    const HLCProductManager halcyon;
    const LumbraProductManager lumbra;
    const VexaProductManager vexa(VexaProductManager::kStandard);
    const VexaProductManager core(VexaProductManager::kCore);
    // One row holds the answers expected from four managers. net.veltro.vexacore is expected from
    // both Vexa editions because it contains net.veltro.vexa, while the core edition must refuse
    // the shorter identifier.
    struct Case {
        const char* identifier;
        bool halcyon, lumbra, vexa, core;
    } const cases[] = {
        {"NET.VELTRO.HALCYON", true, false, false, false},
        {"net.veltro.halcyon.materials", true, false, false, false},
        {"com.lumbra3d.lumbra", false, true, false, false},
        {"net.veltro.vexa", false, false, true, false},
        {"net.veltro.vexacore", false, false, true, true},
        {"com.tarnby.quelt", false, false, false, false},
    };
    for (const Case& c : cases) {
        // The second argument is "*" here and empty for the others; the expected answers follow
        // from the identifier alone.
        EXPECT_EQ(halcyon.matchesProductIdentifier(c.identifier, "*"), c.halcyon) << c.identifier;
        EXPECT_EQ(lumbra.matchesProductIdentifier(c.identifier, ""), c.lumbra) << c.identifier;
        EXPECT_EQ(vexa.matchesProductIdentifier(c.identifier, ""), c.vexa) << c.identifier;
        EXPECT_EQ(core.matchesProductIdentifier(c.identifier, ""), c.core) << c.identifier;
    }
    // An empty path means not found. ListedHalcyon in SubscriptionProductTest overrides
    // listInstallations to get a path out of the same lookup.
    for (const char* version : {"", "*", "2024.1"}) {
        EXPECT_EQ(halcyon.findInstallationPath(version), "");
        EXPECT_EQ(lumbra.findInstallationPath(version), "");
        EXPECT_EQ(core.findInstallationPath(version), "");
    }
}

// ---- Halcyon ----

TEST(ScannerTest, VersionHeadersReadAsReleaseNumbers) {
    // The numbers are joined differently by size: 2024, 1, 0 reads as 2024.1.0, but 26, 1, 0 reads
    // as 26.10. In the third row HLC_V2 3 and HLC_V4 7 run together into 2022.37, which also shows
    // that a tab may separate name and number and that the line need not begin with a define. The
    // last row has no usable number, its HLC_V1 being 5000 digits long.
    struct Case {
        std::vector<std::string> lines;
        bool read;
        const char* version;
    } const cases[] = {
        {{"#define HLC_V1 2024", "#define HLC_V2 1", "#define HLC_V3 0"}, true, "2024.1.0"},
        {{"#define HLC_V1 26", "#define HLC_V2 1", "#define HLC_V3 0"}, true, "26.10"},
        {{"#define HLC_V1\t2022", "x HLC_V2 3 y", "#define HLC_V4 7"}, true, "2022.37"},
        {{"#define HLC_V5 9", "#define OTHER 1", "HLC_V1 " + std::string(5000, '1')}, false, "0.0"},
    };
    const HLCProductManager halcyon;
    for (const Case& c : cases) {
        std::string header;
        for (const std::string& line : c.lines) {
            header += line + "\n";
        }
        writeTestFile(rooted("/opt/H/resource/version.h"), header);
        // Starts from a known value, so the failing row can show that a header without usable
        // numbers leaves the caller's version as it was.
        Version version("0.0");
        // For the bundle /opt/H/Halcyon.app the header read is /opt/H/resource/version.h, in the
        // folder beside the bundle.
        EXPECT_EQ(halcyon.readVersionHeader(rooted("/opt/H/Halcyon.app"), version), c.read);
        EXPECT_EQ(version, Version(c.version)) << c.lines.front();
        // A path that is not a bundle is the folder of the header itself.
        Version direct;
        EXPECT_EQ(halcyon.readVersionHeader(rooted("/opt/H"), direct), c.read);
    }
    // 1.2 differs from the default 0.0, so a missing file that reset the version instead of
    // leaving it alone would show here.
    Version untouched("1.2");
    EXPECT_FALSE(halcyon.readVersionHeader(rooted("/opt/none/Halcyon.app"), untouched));
    EXPECT_EQ(untouched, Version("1.2"));
}

// Sets up the whole programs folder before the first scan. The rescans at the end change one
// condition at a time, first the constructor argument and then the renderer file, to show that
// secondFlag needs both the check and a missing renderer.
TEST(ScannerTest, HalcyonScanFindsBundlesWithTheirHeadersAndRenderer) {
    const std::string v2024 = makeHalcyon("Halcyon 2024", "Halcyon",
                                          {"#define HLC_V1 2024", "#define HLC_V2 1",
                                           "#define HLC_V3 0"});
    const std::string v26 = makeHalcyon("Halcyon 26", "Halcyon 26",
                                        {"#define HLC_V1 26", "#define HLC_V2 1",
                                         "#define HLC_V3 0"});
    ZTL::FileUtils::Makedirs(v26 + "/lumbra");  // empty: the renderer is missing
    // Equal versions: the later bundle's fields stay.
    makeHalcyon("Halcyon Beta A", "First", {"#define HLC_V1 2023"});
    // The test expects "Second" under the key 2023, so the scan has to visit Beta A before Beta B.
    makeHalcyon("Halcyon Beta B", "Second", {"#define HLC_V1 2023"});
    // No header: 0.0, and no renderer check even with an empty renderer folder.
    const std::string bare = makeHalcyon("Halcyon Bare", "Bare", {});
    ZTL::FileUtils::Makedirs(bare + "/lumbra");
    // Skipped: a malformed and a binary Info.plist, a hidden folder, a name without the word.
    writeTestFile(rooted("/opt/Halcyon Broken/Halcyon.app/Contents/Info.plist"), "<plist><dict><key>");
    // The length is counted by hand, eight characters and three bytes making 11, and must be
    // changed together with the literal.
    writeTestFile(rooted("/opt/Halcyon Binary/Halcyon.app/Contents/Info.plist"),
              std::string("bplist00\xd1\x01\x02", 11));
    // 2030 and 2031 are versions no other folder uses, so taking one of these two by mistake would
    // raise the number of entries found.
    makeHalcyon(".Halcyon Hidden", "Hidden", {"#define HLC_V1 2030"});
    makeHalcyon("Other", "Other", {"#define HLC_V1 2031"});

    const auto found = HLCProductManager(true).scanInstallations();
    // Five installs qualify, but both Beta folders read as 2023 and share one key, which leaves
    // four entries.
    ASSERT_EQ(found.size(), 4u);
    const ProductRuntimeInfo& first = found.at(Version("2024.1.0"));
    EXPECT_EQ(first.identifier, "net.veltro.halcyon");
    EXPECT_EQ(first.displayName, "Halcyon");
    EXPECT_EQ(first.notes, "Halcyon info");
    EXPECT_EQ(first.installationPath, v2024 + "/Halcyon.app");
    // Year-numbered releases count as at least 26: without a renderer folder one is missing.
    EXPECT_TRUE(first.secondFlag);
    // The details are JSON text made from the property list. Parsing them back keeps the check
    // independent of spacing and member order.
    json::Object details;
    std::istringstream detailsText(first.details);
    ASSERT_NO_THROW(json::Reader::Read(details, detailsText));
    EXPECT_EQ(json::String(details["CFBundleName"]).Value(), "Halcyon");

    EXPECT_TRUE(found.at(Version("26.10")).secondFlag);
    EXPECT_EQ(found.at(Version("2023")).displayName, "Second");
    EXPECT_EQ(found.at(Version("0.0")).installationPath, bare + "/Halcyon.app");
    EXPECT_FALSE(found.at(Version("0.0")).secondFlag);

    // With the check off, or with a renderer in place, nothing is missing.
    EXPECT_FALSE(HLCProductManager(false).scanInstallations().at(Version("26.10")).secondFlag);
    // One small file named renderer is enough to turn the empty folder into one that holds a
    // renderer.
    writeTestFile(v26 + "/lumbra/renderer", "x");
    EXPECT_FALSE(HLCProductManager(true).scanInstallations().at(Version("26.10")).secondFlag);
}

// ---- Lumbra ----

TEST(ScannerTest, LumbraReportsItsOneFolderWithTheReleaseNotesVersion) {
    ::unsetenv(LumbraProductManager::kPathVariable);
    auto found = LumbraProductManager().scanInstallations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, Version("0.0.0.0"));
    EXPECT_EQ(found.begin()->second.installationPath, rooted("/opt/lumbra"));

    // A variable naming a missing folder is ignored.
    ::setenv(LumbraProductManager::kPathVariable, rooted("/srv/missing").c_str(), 1);
    EXPECT_EQ(LumbraProductManager::productFolder(), rooted("/opt/lumbra"));

    // The version is picked out of the middle of the line and may end in a star, as in 3.5.*; a
    // line without a version and an empty line both fall back to 0.0.0.0.
    struct Case {
        const char* firstLine;
        const char* version;
    } const cases[] = {
        {"Lumbra 3.5.19 release notes", "3.5.19"},
        {"Release 3.5.* of Lumbra", "3.5.*"},
        {"no version here", "0.0.0.0"},
        {"", "0.0.0.0"},
    };
    const std::string configured = rooted("/srv/lumbra");
    ::setenv(LumbraProductManager::kPathVariable, configured.c_str(), 1);
    for (const Case& c : cases) {
        // The second line is a decoy: a reader that went past the first line would report 4.0.0
        // for the two rows that expect 0.0.0.0. The write also creates the configured folder,
        // without which the variable would be ignored.
        writeTestFile(configured + "/release_notes.txt", std::string(c.firstLine) + "\n4.0.0\n");
        found = LumbraProductManager().scanInstallations();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->first, Version(c.version)) << c.firstLine;
        EXPECT_EQ(found.begin()->second.installationPath, configured);
    }
    ::unsetenv(LumbraProductManager::kPathVariable);
}

// ---- Vexa ----

TEST(ScannerTest, EachVexaEditionFindsOnlyItsOwnInstallations) {
    // The lists in this folder lead to the install folders, and the property list inside the
    // bundle found there supplies name, identifier and version.
    const std::string vendor = rooted("/var/lib/Veltro");
    const std::string standard = rooted("/opt/Vexa 2024");
    const std::string core = rooted("/opt/VexaCore 2024");
    writeTestFile(standard + "/Vexa.app/Contents/Info.plist",
              plist(entry("CFBundleName", "Vexa") + entry("CFBundleIdentifier", "net.veltro.vexa") +
                    entry("CFBundleVersion", "2024.0.3")));
    // The file name is in lower case here and the vendor list below ends in .PLIST. On a
    // case-sensitive file system these are different names, so the scan has to accept both
    // spellings.
    writeTestFile(core + "/VexaCore.app/Contents/info.plist",
              plist(entry("CFBundleName", "VexaCore") +
                    entry("CFBundleIdentifier", "net.veltro.vexacore") +
                    entry("CFBundleVersion", "2024.1")));
    // The trailing slash must be gone from the result, which is compared with the plain folder
    // path below.
    writeTestFile(vendor + "/Vexa 2024.plist", plist(entry("InstallPath", standard + "/")));
    // The key is AppPath where the list above has InstallPath; both count because they contain
    // "Path".
    writeTestFile(vendor + "/VexaCore 2024.PLIST", plist(entry("AppPath", core)));
    // Skipped: an " FL" list, a list of another product, a key without "Path", a missing folder.
    writeTestFile(vendor + "/Vexa FL.plist", plist(entry("InstallPath", core)));
    writeTestFile(vendor + "/Other.plist", plist(entry("InstallPath", standard)));
    writeTestFile(vendor + "/Vexa Old.plist",
              plist(entry("Folder", standard) + entry("InstallPath", rooted("/opt/gone"))));
    writeTestFile(vendor + "/Vexa Broken.plist", "<plist>");

    // Both editions read the same vendor folder. The standard one must leave "VexaCore 2024" alone
    // although that name begins with Vexa too.
    const auto standardFound = VexaProductManager(VexaProductManager::kStandard).scanInstallations();
    ASSERT_EQ(standardFound.size(), 1u);
    const ProductRuntimeInfo& vexa = standardFound.begin()->second;
    EXPECT_EQ(standardFound.begin()->first, Version("2024.0.3"));
    EXPECT_EQ(vexa.identifier, "net.veltro.vexa");
    EXPECT_EQ(vexa.displayName, "Vexa");
    EXPECT_EQ(vexa.installationPath, standard);

    const auto coreFound = VexaProductManager(VexaProductManager::kCore).scanInstallations();
    ASSERT_EQ(coreFound.size(), 1u);
    EXPECT_EQ(coreFound.begin()->first, Version("2024.1"));
    EXPECT_EQ(coreFound.begin()->second.installationPath, core);
}

// ---- Runtime information ----

TEST(ProductRuntimeInfoTest, WritesTheShortVersionText) {
    // A year release drops its fourth number, so 2024, 1, 0, 7 becomes 2024.1.0. Smaller releases
    // drop trailing zeros, giving 26.3, but keep a zero that a later number needs, as in 26.3.0.5.
    // With 26, 10, 2, 0 the second number is padded to three digits: 26.010.2.
    struct Case {
        Version version;
        const char* text;
    } const cases[] = {
        {Version(), "0.0"},
        {Version(2024, 1, 0, 7), "2024.1.0"},
        {Version(26, 3, 0, 0), "26.3"},
        {Version(26, 10, 2, 0), "26.010.2"},
        {Version(26, 3, 0, 5), "26.3.0.5"},
    };
    for (const Case& c : cases) {
        ProductRuntimeInfo info;
        info.version = c.version;
        json::Object object;
        ASSERT_TRUE(info.populateJsonObject(object));
        std::vector<std::string> names;
        for (const auto& member : object) {
            names.push_back(member.name);
            // Fields that were not set have to be written as empty strings, not left out.
            if (member.name != "version") {
                EXPECT_EQ(json::String(member.element).Value(), "");
            }
        }
        // The vector compares the order of the members as well as their names, so reordering the
        // output fails here.
        EXPECT_EQ(names, (std::vector<std::string>{"identifier", "displayName", "version",
                                                   "installationPath", "notes"}));
        EXPECT_EQ(json::String(object["version"]).Value(), c.text);
    }
}

// ---- What a scan saw ----

int64_t witnessNow = 0;
// Handed to the witness by address, so the time sits in a variable that a test has to set before
// it notes a path.
int64_t witnessClock() {
    return witnessNow;
}

// Joins seconds and nanoseconds into one count, so 2 s and 5 ns give 2000000005. The result of
// stat is not looked at: callers pass a path that exists.
int64_t modifiedNanos(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Sets access and modification time alike, splitting the count back into its two parts. The status
// change time cannot be set this way and moves to the present. A failed assertion returns from
// this helper but not from the calling test.
void setModified(const std::string& path, int64_t nanos) {
    const timespec times[2] = {{nanos / 1'000'000'000, nanos % 1'000'000'000},
                               {nanos / 1'000'000'000, nanos % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Changes are made so that the modification time cannot tell them (it is put back), as when two
// changes fall into one tick of the file system's clock.
TEST(ScanWitnessTest, AnyChangeOrARecentStampLeavesNothingProved) {
    const std::string folder = rooted("/opt/Witnessed");
    const std::string file = folder + "/Info.plist";
    // Noted while it does not exist, so the proof has to cover the absence of a file too.
    const std::string absent = folder + "/resource/version.h";
    constexpr int64_t kHour = 3600LL * 1'000'000'000;
    struct Case {
        const char* name;
        // The lambdas refer to the path strings above, which must outlive the table.
        std::function<void()> change;
        int64_t clockAfterStamp;  // the clock at noting, after the newest stamp
        bool proved;
    } const cases[] = {
        {"nothing changed, stamps settled", [] {}, kHour, true},
        {"nothing changed, but a stamp as recent as the clock's granularity", [] {},
         ScanWitness::kSettleNanos / 2, false},
        {"a stamp from the future", [] {}, -kHour, false},
        // Within one tick no stamp tells this change: only the recent stamp at noting does.
        {"same size, new text, in the tick it was noted",
         [&] {
             // "v1" and "v2" have the same length, so the size gives no hint either. The offset 0
             // puts the clock right at the newest stamp, and that alone must deny the proof.
             const int64_t was = modifiedNanos(file);
             writeTestFile(file, "v2");
             setModified(file, was);
         },
         0, false},
        {"longer text",
         [&] {
             // The text grows from 2 to 11 bytes under an unchanged modification time.
             const int64_t was = modifiedNanos(file);
             writeTestFile(file, "v1 and more");
             setModified(file, was);
         },
         kHour, false},
        {"replaced by another file",
         [&] {
             const int64_t was = modifiedNanos(file);
             // Text, size and time stay equal, and what differs is the file itself, swapped in by
             // the rename. The folder's time is put back as well, because a rename changes its
             // entries.
             writeTestFile(file + ".new", "v1");
             setModified(file + ".new", was);
             ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
             setModified(folder, was);
         },
         kHour, false},
        {"removed", [&] { ASSERT_EQ(::unlink(file.c_str()), 0); }, kHour, false},
        {"a file appears where none was", [&] { writeTestFile(absent, "x"); }, kHour, false},
    };
    for (const Case& c : cases) {
        // Rebuilds the starting state, since the case before may have altered or removed the file.
        ZTL::FileUtils::Makedirs(folder);
        writeTestFile(file, "v1");
        ::unlink(absent.c_str());
        // Taken after the file is written, and from the later of its stamp and the real clock, so
        // the offset counts from a moment no older than the newest stamp. With minus one hour that
        // stamp lies in the future.
        witnessNow =
            std::max(modifiedNanos(file), Plenora::ScanWitness::RealClock()) + c.clockAfterStamp;
        ScanWitness witness(&witnessClock);
        witness.note(folder);
        witness.note(file);
        witness.note(absent);
        c.change();
        EXPECT_EQ(witness.unchanged(), c.proved) << c.name;
    }
}

// Two scans may look at one path: the proof holds only if the path is as the first one saw it.
TEST(ScanWitnessTest, APathNotedTwiceMustStillBeAsFirstNoted) {
    const std::string file = rooted("/opt/Witnessed/Twice.plist");
    constexpr int64_t kHour = 3600LL * 1'000'000'000;
    // The run without a change shows that noting a path twice does not by itself spoil the proof.
    for (const bool changedBetween : {false, true}) {
        writeTestFile(file, "v1");
        witnessNow = std::max(modifiedNanos(file), Plenora::ScanWitness::RealClock()) + kHour;
        ScanWitness witness(&witnessClock);
        witness.note(file);
        if (changedBetween) {
            const int64_t was = modifiedNanos(file);
            writeTestFile(file, "v1 and more");
            setModified(file, was);
        }
        // This note sees 11 bytes where the first saw 2. If it replaced the first one, the file
        // would be compared with its changed self and the proof would wrongly hold.
        witness.note(file);
        EXPECT_EQ(witness.unchanged(), !changedBetween) << changedBetween;
    }
}

}  // namespace
