// After the product database had to start empty: products come back from the registration
// records beside their receipts, only from records the service can trust and only while their
// files are in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "model/ProductData.h"
#include "service/catalogue/ProductController.h"
#include "service/catalogue/tests/CatalogueFixture.h"
#include "service/catalogue/tests/TestFiles.h"

using ZT::test::CatalogueFixture;
using ZT::test::rooted;
using ZT::test::writeTestFile;

namespace {
namespace receipt_recovery {

std::string receipts() {
    return rooted("/var/opt/Tarnby/Installation Receipts");
}

// The record as the deploy helper writes it beside the receipt.
std::string writeRecord(const std::string& identifier, const std::string& version,
                        const std::vector<std::string>& files,
                        const std::string& name = std::string()) {
    ZTL::ProductData record;
    record.SetValue(ZTL::kProductIdentifierKey, identifier);
    record.SetValue(ZTL::kProductVersionKey, version);
    record.SetValue(ZTL::kProductDisplayNameKey, identifier);
    record.SetValue(ZTL::kProductTypeKey, "1");
    record.SetValue(ZTL::kProductInstallStateKey, "1");
    record.AddInstalledFilePaths(files);
    std::vector<std::string> keys = record.GetKeys(true);
    // The file paths are added to the key list by hand, so that the JSON written below names the
    // files.
    keys.push_back(ZTL::kProductInstalledFilePathsKey);
    // Without a name the path follows the content: "com.example.sample" and "1.0" give
    // "com.example.sample_v1.0-receipt.json". A given name lets a test make the two disagree.
    const std::string path =
        receipts() + "/" + (name.empty() ? identifier + "_v" + version + "-receipt.json" : name);
    // The mode is set after the write, so it does not depend on the umask and a record starts out
    // writable by its owner alone.
    writeTestFile(path, record.GetJsonForKeys(keys));
    ::chmod(path.c_str(), 0644);
    return path;
}

class ReceiptRecovery : public CatalogueFixture {
  protected:
    // Returns how many records were registered, which can exceed the number of products left
    // installed.
    size_t recover() {
        size_t registered = 0;
        onDb([&] { registered = controller->registerProductsFromReceipts(); });
        return registered;
    }
    // Rows that are stored but no longer installed are left out, so an older version replaced by a
    // newer one does not show.
    std::vector<std::string> installedVersions(const std::string& identifier) {
        std::vector<std::string> versions;
        for (const ZTL::Product& row : rowsOf(identifier)) {
            if (row.installState > 0) {
                versions.push_back(row.GetVersion());
            }
        }
        return versions;
    }
};

TEST_F(ReceiptRecovery, ATrustedRecordWhoseFilesAreInPlaceRegistersItsProductWithItsFiles) {
    // Only this file is created. The record also names gone.txt, so one file in place is enough to
    // register the product, and the missing path is stored with it all the same.
    const std::string file = rooted("/opt/Sample/sample.txt");
    writeTestFile(file);
    writeRecord("com.example.sample", "1.0", {file, rooted("/opt/Sample/gone.txt")});
    // An old receipt alone, the way earlier helpers left them, is read by nobody and harms nothing.
    writeTestFile(receipts() + "/com.example.old_v1.0-receipt.xml", "<manifest/>");

    // Two files lie in the folder, but only the JSON record counts.
    EXPECT_EQ(recover(), 1u);
    ASSERT_EQ(installedVersions("com.example.sample"), std::vector<std::string>{"1.0"});
    const ZTL::Product row = rowsOf("com.example.sample").front();
    EXPECT_EQ(database->storedFilePaths(static_cast<int64_t>(row.GetDatabaseID())),
              (std::vector<std::string>{file, rooted("/opt/Sample/gone.txt")}));
    EXPECT_TRUE(rowsOf("com.example.old").empty());
}

TEST_F(ReceiptRecovery, AnUpdateComesBackAsTheVersionInstalledLast) {
    const std::string file = rooted("/opt/Sample/sample.txt");
    writeTestFile(file);
    // The newer version is written first, and as text "1.10" sorts before "1.9". Neither the order
    // of writing nor a text comparison would therefore leave 1.10 installed; the parts have to be
    // compared as numbers, 10 against 9.
    writeRecord("com.example.sample", "1.10", {file});
    writeRecord("com.example.sample", "1.9", {file});
    // Both records register, yet a single version remains installed.
    EXPECT_EQ(recover(), 2u);
    EXPECT_EQ(installedVersions("com.example.sample"), std::vector<std::string>{"1.10"});
}

TEST_F(ReceiptRecovery, RecordsThatCannotBeTrustedOrWhoseFilesAreGoneRegisterNothing) {
    const std::string file = rooted("/opt/Sample/sample.txt");
    writeTestFile(file);
    struct Case {
        const char* name;
        std::string identifier;
        // Changes the record after it was written properly, so each case breaks one condition
        // only. Null leaves the record as it is.
        std::function<void(const std::string& path)> spoil;
        // Empty stands for the usual name built from identifier and version.
        std::string recordName;
    };
    std::vector<Case> cases = {
        {"files gone", "com.example.gone", nullptr, ""},
        {"writable by others", "com.example.shared",
         [](const std::string& path) { ::chmod(path.c_str(), 0666); }, ""},
        {"names another product", "com.example.named", nullptr,
         "com.example.other_v1.0-receipt.json"},
        {"not json", "com.example.garbled",
         [](const std::string& path) { writeTestFile(path, "{ \"identifier\": "); }, ""},
        {"a link", "com.example.link",
         [](const std::string& path) {
             // The record is moved aside and linked under its old name. Its content still reads
             // correctly, so being a link is the only reason to refuse it.
             const std::string target = path + ".target";
             ::rename(path.c_str(), target.c_str());
             ::symlink(target.c_str(), path.c_str());
         },
         ""},
    };
    // Giving a file to another user takes root rights, so the case is added only when the tests
    // run as root.
    if (::geteuid() == 0) {
        // Another user's file, as one left it in a folder that was once open to all.
        cases.push_back({"owned by another user", "com.example.planted",
                         [](const std::string& path) { ::chown(path.c_str(), 65534, 65534); }, ""});
    }
    // The record's path is unlinked at the end of each round, so the next count sees only its own
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen by the text of the case name, so renaming that case means changing it here too.
        // Its path is never created; the other cases name a file that exists, so a missing file
        // cannot be what stops them.
        const std::vector<std::string> files = std::string(c.name) == "files gone"
                                                   ? std::vector<std::string>{rooted("/opt/Gone/x")}
                                                   : std::vector<std::string>{file};
        const std::string path = writeRecord(c.identifier, "1.0", files, c.recordName);
        // An empty std::function throws when called, so cases without a change skip the call.
        if (c.spoil) {
            c.spoil(path);
        }
        EXPECT_EQ(recover(), 0u);
        EXPECT_TRUE(rowsOf(c.identifier).empty());
        ::unlink(path.c_str());
    }
}

}  // namespace receipt_recovery
}  // namespace
