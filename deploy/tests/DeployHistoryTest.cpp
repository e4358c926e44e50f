/*
 * Checks how DeployHistory names, saves, lists and removes manifests, receipts and registration
 * records, how it tracks the installing user, and what the table of known package archives
 * answers. The tests parse small manifest texts, save them through DeployHistory, and read the
 * files back under the test root. History manifests go through an object bound to one folder,
 * while receipts, records and installing users go through static calls. That is why the fixture
 * holds a history object but the receipt checks ask for the receipts folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "deploy/DeployHistory.h"
#include "deploy/InstallValidation.h"
#include "deploy/package/PackageManifest.h"
#include "model/FileUtils.h"
#include "model/ProductData.h"
#include "testing/LogCapture.h"
#include "testing/TestRoot.h"

using ZT::DeployHistory;

namespace {
namespace deploy_history {

// The smallest manifest the tests need: identity and empty contents. Saved files are compared with
// this text byte for byte, so a change here changes the expected files too.
std::string manifestXml(const std::string& id, const std::string& version) {
    return "<ztmanifest version=\"1.0.0\" product=\"" + id + "\" productversion=\"" + version +
           "\"><contents/></ztmanifest>";
}

ZT::PackageManifest manifestFromText(const std::string& id, const std::string& version) {
    ZT::PackageManifest manifest;
    manifest.ParseManifestXML(manifestXml(id, version));
    return manifest;
}

std::string readFile(const std::string& path) {
    std::string text;
    ZTL::FileUtils::ReadTextFile(path, text);
    return text;
}

// Looks at the entry itself and does not follow links, so a leftover dangling link would still be
// noticed.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A key is the identifier, "_v" and the version. Splitting takes the first "_v":
// "com.my_vendor.x_v1.0" divides inside "my_vendor", giving "com.my" and "endor.x_v1.0". A key
// without a separator comes back whole from both getters. With nothing after the separator, as in
// "trailing_v", the version getter returns the whole key, whereas "_v2" gives an empty identifier
// and version "2".
TEST(DeployHistoryKeys, FollowTheirTable) {
    EXPECT_EQ(DeployHistory::MakeManifestKey("Foobar", "7.8.9"), "Foobar_v7.8.9");
    struct Case {
        const char* key;
        const char* productId;
        const char* version;
    } cases[] = {
        {"com.tarnby.someproduct_v7.8.9", "com.tarnby.someproduct", "7.8.9"},
        {"com.my_vendor.x_v1.0", "com.my", "endor.x_v1.0"},  // splits at the first "_v"
        {"noseparator", "noseparator", "noseparator"},
        {"trailing_v", "trailing", "trailing_v"},
        {"_v2", "", "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeployHistory::GetProductIdFromManifestKey(c.key), c.productId) << c.key;
        EXPECT_EQ(DeployHistory::GetVersionFromManifestKey(c.key), c.version) << c.key;
    }
    // The folder and the "_ztmanifest.xml" ending are stripped. A name without that ending keeps
    // its extension, so "other.xml" stays as it is.
    EXPECT_EQ(DeployHistory::GetManifestKeyFromPath(
                  "/Fake/path/com.tarnby.someproduct_v7.8.9_ztmanifest.xml"),
              "com.tarnby.someproduct_v7.8.9");
    EXPECT_EQ(DeployHistory::GetManifestKeyFromPath("/Fake/other.xml"), "other.xml");
    EXPECT_EQ(DeployHistory::GetDefaultLocation(),
              ZT::test::TestRoot::path() + "/var/opt/Tarnby/.ztdeploy/history");
    EXPECT_EQ(DeployHistory::GetReceiptsFolder(),
              ZT::test::TestRoot::path() + "/var/opt/Tarnby/Installation Receipts");
}

// Identifier and version become parts of file names, so the accepted samples hold just letters,
// digits, dot, underscore, plus and minus.
TEST(DeployHistoryKeys, OnlySafeTextNamesFiles) {
    for (const char* good : {"com.tarnby.x", "1.2.3", "a_b+c-d", "A9"}) {
        EXPECT_TRUE(DeployHistory::IsSafeKeyPart(good)) << good;
    }
    // "." and ".." consist of accepted characters but name folders, so they need refusing as whole
    // words. The last entry shows that a letter outside ASCII is refused as well.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a b", "a\nb", "x$y", "a\"b", "é"}) {
        EXPECT_FALSE(DeployHistory::IsSafeKeyPart(bad)) << bad;
    }
}

class DeployHistoryFiles : public ::testing::Test {
  protected:
    // Must stay declared before _history: members are initialised in declaration order, and
    // _history is built from this string.
    std::string _folder = DeployHistory::GetDefaultLocation();
    DeployHistory _history{_folder};
};

// The two stores treat a repeated key differently. In the history the first manifest stays, and
// saving again still answers true; among the receipts the latest manifest wins.
TEST_F(DeployHistoryFiles, AnExistingHistoryFileStaysAndAReceiptIsReplaced) {
    ZT::test::LogCapture log("deploy");
    ZT::PackageManifest first = manifestFromText("com.tarnby.someproduct", "7.8.9");
    std::string historyPath;
    std::string receiptPath;
    ASSERT_TRUE(_history.SaveManifest(first, historyPath));
    ASSERT_TRUE(DeployHistory::SaveInstallationReceipt(first, receiptPath));
    EXPECT_EQ(historyPath, _folder + "/com.tarnby.someproduct_v7.8.9_ztmanifest.xml");
    EXPECT_EQ(receiptPath,
              DeployHistory::GetReceiptsFolder() + "/com.tarnby.someproduct_v7.8.9-receipt.xml");
    // A manifest parsed from text is saved with one newline added at its end.
    const std::string text = manifestXml("com.tarnby.someproduct", "7.8.9") + "\n";
    EXPECT_EQ(readFile(historyPath), text);
    EXPECT_EQ(readFile(receiptPath), text);
    EXPECT_TRUE(log.contains("SaveInstallationReceipt: " + receiptPath));

    // The same key again, from a manifest file with other bytes.
    const std::string source = ZT::test::TestRoot::makeFolder("pkg") + "/m_ztmanifest.xml";
    // The trailing XML comment changes the bytes but not the product or version, so the second
    // manifest maps to the same key and the same two paths.
    std::ofstream(source) << manifestXml("com.tarnby.someproduct", "7.8.9") << "<!-- v2 -->";
    ZT::PackageManifest second;
    ASSERT_TRUE(second.ParseManifestFile(source));
    ASSERT_TRUE(_history.SaveManifest(second, historyPath));
    ASSERT_TRUE(DeployHistory::SaveInstallationReceipt(second, receiptPath));
    EXPECT_EQ(readFile(historyPath), text);
    // A manifest parsed from a file is saved with the file's own bytes. The source has no final
    // newline, and none is added.
    EXPECT_EQ(readFile(receiptPath), readFile(source));

    struct stat st;
    ASSERT_EQ(::stat(_folder.c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps the set-id and sticky bits, so an unexpected
    // one of those would fail the check too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(receiptPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Each pair has one unacceptable half, so both halves must be checked before a path is built.
// Unchecked, identifier "../x" with version "1.0" would name "x_v1.0-receipt.xml" one level above
// the receipts folder.
TEST_F(DeployHistoryFiles, AnUnsafeIdentifierOrVersionWritesNothing) {
    ZT::test::LogCapture log("deploy");
    for (const auto& key : std::vector<std::pair<std::string, std::string>>{
             {"../x", "1.0"}, {"x", "../../1"}, {"..", "1"}, {"a/b", "1"}, {"x", ""}}) {
        ZT::PackageManifest manifest;
        manifest.ParseManifestXML(manifestXml(key.first, key.second));
        // A marker value: a refused save must leave the caller's path argument untouched.
        std::string path = "unchanged";
        EXPECT_FALSE(_history.SaveManifest(manifest, path)) << key.first;
        EXPECT_FALSE(DeployHistory::SaveInstallationReceipt(manifest, path)) << key.first;
        EXPECT_EQ(path, "unchanged");
        EXPECT_FALSE(DeployHistory::RemoveInstallationReceipt(key.first, key.second));
    }
    EXPECT_TRUE(log.contains("refusing product identifier '../x'"));
    // Neither folder exists, so the refusal comes before any folder is created.
    EXPECT_FALSE(lexists(_folder));
    EXPECT_FALSE(lexists(DeployHistory::GetReceiptsFolder()));
    EXPECT_FALSE(lexists(ZT::test::TestRoot::path() + "/var/opt/Tarnby/x_v1.0-receipt.xml"));
}

// Saving over a link must swap the link for a regular file. Writing through it would overwrite the
// target, which lies outside the receipts folder.
TEST_F(DeployHistoryFiles, AReceiptLinkIsReplacedNotWrittenThrough) {
    const std::string target = ZT::test::TestRoot::makeFolder("elsewhere") + "/passwd";
    std::ofstream(target) << "root:x:0:0";
    // The first save has not happened yet, so the folder must be made here to hold the link.
    ASSERT_EQ(ZTL::FileUtils::MakedirsNoFollow(DeployHistory::GetReceiptsFolder(), 0755), 0);
    const std::string receipt = DeployHistory::GetReceiptsFolder() + "/com.x_v1-receipt.xml";
    ASSERT_EQ(::symlink(target.c_str(), receipt.c_str()), 0);
    std::string path;
    ASSERT_TRUE(DeployHistory::SaveInstallationReceipt(manifestFromText("com.x", "1"), path));
    EXPECT_EQ(readFile(target), "root:x:0:0");
    EXPECT_EQ(readFile(receipt), manifestXml("com.x", "1") + "\n");
}

TEST_F(DeployHistoryFiles, RemovingAReceiptAnswersTrueOnSuccess) {
    std::string path;
    ASSERT_TRUE(DeployHistory::SaveInstallationReceipt(manifestFromText("com.x", "1"), path));
    EXPECT_TRUE(DeployHistory::RemoveInstallationReceipt("com.x", "1"));
    EXPECT_FALSE(lexists(path));
    // The receipt is already gone, and removing it again still counts as success: the answer tells
    // whether the receipt is absent afterwards, not whether this call deleted it.
    EXPECT_TRUE(DeployHistory::RemoveInstallationReceipt("com.x", "1"));
}

// Beside the receipt, the record the service registered: the product record with its files, which
// reads back as the same record; it goes with its receipt.
TEST_F(DeployHistoryFiles, TheRegistrationRecordReadsBackAndGoesWithItsReceipt) {
    ZTL::ProductData registered;
    registered.SetValue("identifier", "com.x");
    registered.SetValue("version", "1");
    registered.SetValue("product_type", "1");
    registered.SetValue("install_state", "1");
    // The quotation marks in the first path check that the record escapes strings on writing and
    // restores them on reading.
    registered.AddInstalledFilePaths({"/opt/X/a \"quoted\"", "/opt/X/b"});
    std::string receipt;
    std::string path;
    ASSERT_TRUE(DeployHistory::SaveInstallationReceipt(manifestFromText("com.x", "1"), receipt));
    ASSERT_TRUE(
        DeployHistory::SaveInstallationRecord(manifestFromText("com.x", "1"), registered, path));
    EXPECT_EQ(path, DeployHistory::GetReceiptsFolder() + "/com.x_v1-receipt.json");
    ZTL::ProductData read;
    ASSERT_TRUE(read.ParseJsonText(readFile(path)));
    EXPECT_EQ(read.GetValue("identifier"), "com.x");
    EXPECT_EQ(read.GetValue("install_state"), "1");
    EXPECT_EQ(read.GetInstalledFilePaths(), registered.GetInstalledFilePaths());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // One call with identifier and version takes away both the XML receipt and the JSON record
    // beside it.
    EXPECT_TRUE(DeployHistory::RemoveInstallationReceipt("com.x", "1"));
    EXPECT_FALSE(lexists(receipt));
    EXPECT_FALSE(lexists(path));
}

// The user who may remove a product without an administrator, after the installs it went
// through: only one who alone installed it; -1 (none) is an administrator's too.
TEST_F(DeployHistoryFiles, AProductIsItsInstallersOnlyWhileNoOtherUserInstallsOverIt) {
    // User 0 is root, and the same number as an owner stands for administrators. Owners are
    // int64_t, so -1 for "none" cannot collide with a 32-bit user number.
    constexpr uint32_t kRoot = 0;
    constexpr uint32_t kAnn = 5001;
    constexpr uint32_t kBob = 5002;
    constexpr int64_t kAdministrators = 0;
    const struct {
        const char* what;
        std::vector<uint32_t> installers;
        int64_t owner;
    } cases[] = {
        {"installed before owners were kept", {}, -1},
        {"one user", {kAnn}, kAnn},
        {"one user's update", {kAnn, kAnn}, kAnn},
        {"root", {kRoot}, kAdministrators},
        {"root over a user's", {kAnn, kRoot}, kAdministrators},
        {"a user over root's", {kRoot, kAnn}, kAdministrators},
        {"another user over a user's", {kAnn, kBob}, kAdministrators},
        {"the first user again after another", {kAnn, kBob, kAnn}, kAdministrators},
    };
    for (const auto& c : cases) {
        // The rows share one product identifier, so what the previous row recorded must be cleared
        // first. In the last row the owner goes from 5001 to 0 when the second user installs, and
        // stays 0 when the first user returns: ownership once lost does not come back through
        // another install.
        DeployHistory::ForgetInstallingUser("com.x");
        for (const uint32_t user : c.installers) {
            DeployHistory::RecordInstallingUser("com.x", user);
        }
        EXPECT_EQ(DeployHistory::InstallingUser("com.x"), c.owner) << c.what;
    }
    // Once uninstalled, the next installer owns it afresh.
    DeployHistory::ForgetInstallingUser("com.x");
    DeployHistory::RecordInstallingUser("com.x", kBob);
    EXPECT_EQ(DeployHistory::InstallingUser("com.x"), kBob);
}

// Two versions of "com.a" and one of "com.b" make three keys but two identifiers. The text file in
// the same folder is not counted.
TEST_F(DeployHistoryFiles, ListsInstalledProductsOnceAndReadsTheFolderOnce) {
    std::string path;
    ASSERT_TRUE(_history.SaveManifest(manifestFromText("com.a", "1.0"), path));
    ASSERT_TRUE(_history.SaveManifest(manifestFromText("com.a", "2.0"), path));
    ASSERT_TRUE(_history.SaveManifest(manifestFromText("com.b", "1.0"), path));
    std::ofstream(_folder + "/notes.txt") << "ignored";
    std::vector<std::string> ids = _history.GetInstalledProductIds();
    // Sorted so that the comparison does not depend on the order of the listing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"com.a", "com.b"}));
    EXPECT_EQ(_history.GetInstalledManifestKeys().size(), 3u);

    ASSERT_TRUE(_history.SaveManifest(manifestFromText("com.c", "1.0"), path));
    // The object keeps the listing from its first read, so a manifest saved afterwards is missing
    // from it: still three keys, while a new object on the same folder sees four.
    EXPECT_EQ(_history.GetInstalledManifestKeys().size(), 3u);
    EXPECT_EQ(DeployHistory(_folder).GetInstalledManifestKeys().size(), 4u);

    ZT::PackageManifest loaded;
    // Loading goes by key and not by the kept listing, so "com.c" loads although this object does
    // not list it.
    ASSERT_TRUE(_history.LoadManifest("com.c_v1.0", loaded));
    EXPECT_EQ(loaded.GetProductId(), "com.c");
    EXPECT_FALSE(_history.LoadManifest("com.none_v1", loaded));
}

TEST(InstallValidationTable, NamesAndRows) {
    // Filled beforehand to show that the call replaces the vector's contents. Appending to these
    // two would give ten names, not eight.
    std::vector<std::string> names{"left", "over"};
    ZT::InstallValidation::GetPackageZipNames(names);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "com.tarnby.vcredist-x64-2012.zip");
    EXPECT_EQ(names.back(), "com.tarnby.branding.zip");

    ZT::InstallInfo info;
    ASSERT_TRUE(ZT::InstallValidation::GetInfoForPackage("com.tarnby.service.zip", info));
    EXPECT_EQ(info.displayName, "Tarnby Service");
    EXPECT_EQ(info.productIdentifier, "com.tarnby.service");
    EXPECT_EQ(info.version, "1.2.2");
    EXPECT_EQ(info.number, 5000u);
    EXPECT_FALSE(info.flag1 || info.flag2 || info.flag3);
    ASSERT_TRUE(ZT::InstallValidation::GetInfoForPackage("com.tarnby.app.zip", info));
    EXPECT_TRUE(!info.flag1 && !info.flag2 && info.flag3);

    ZT::InstallInfo untouched;
    untouched.displayName = "kept";
    // The lookup is case-sensitive, and a miss leaves the caller's info as it was.
    EXPECT_FALSE(ZT::InstallValidation::GetInfoForPackage("COM.TARNBY.SERVICE.ZIP", untouched));
    EXPECT_EQ(untouched.displayName, "kept");

    // Until the build packages the archives, no digest is known and none matches.
    const std::string archive = ZT::test::TestRoot::makeFolder("zips") + "/com.tarnby.app.zip";
    std::ofstream(archive) << "zip";
    ASSERT_TRUE(ZT::InstallValidation::GetInfoForPackage("com.tarnby.app.zip", info));
    EXPECT_FALSE(ZT::InstallValidation::DigestMatches(info, archive));
    // The expected digest is the MD5 of the archive's bytes. Once it is filled in, the same file
    // that failed above matches.
    info.expectedDigest = ZTL::FileUtils::MD5Hash(archive);
    EXPECT_TRUE(ZT::InstallValidation::DigestMatches(info, archive));
    EXPECT_EQ(ZT::VersionCheck::CheckMacApp("/opt/x", "1"), 100);
    EXPECT_FALSE(ZT::ZTDeploymentErrorReport({}).writeHtmlReportAtPath(archive + ".html"));
}

}  // namespace deploy_history
}  // namespace
