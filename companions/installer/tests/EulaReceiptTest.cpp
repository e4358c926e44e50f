/*
 * Tests how an installer model records that the user agreed to the licence: StoreEulaAcceptance
 * copies the licence from the bundle's resources to a receipt in the shared folder, under a name
 * EulaReceiptName builds from the suite's name and version. ReceiptModel fills the suite data
 * itself, so the tests need no Initialize call. The resources folder is set process-wide, so the
 * model made last decides which licence is read. Tests that list the receipts expect no entries
 * but their own.
 */
#include <gtest/gtest.h>

#include <log4cpp/Priority.hh>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companions/installer/InstallerModel.h"
#include "foundation/PlatformLocations.h"
#include "testing/FakeAppBundleLocator.h"
#include "testing/Log4CppCapture.h"
#include "testing/TestRoot.h"

namespace fs = std::filesystem;
using ZT::InstallerModel;

namespace {

const char* const kLicence = "{\\rtf1 licence}";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask keeps the permission bits and drops the file type, so a plain file can compare equal to
// 0644. A path that cannot be read gives 0, which matches none of the modes expected below.
unsigned permissions(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::string sharedFolder() {
    std::string shared;
    ZT::PlatformLocations::getSharedDir(shared);
    return shared;
}

std::string receiptsFolder() {
    return sharedFolder() + "/Tarnby/Installation Receipts/EULA";
}

// A model whose suite has the given name, over resources holding a licence.
class ReceiptModel : public InstallerModel {
  public:
    explicit ReceiptModel(const std::string& displayName)
        : InstallerModel(std::make_shared<ZT::test::FakeAppBundleLocator>(), {}) {
        static int made = 0;
        const std::string resources = ZT::test::TestRoot::makeFolder("res" + std::to_string(++made));
        std::ofstream(resources + "/ZTS_license.rtf") << kLicence;
        ZT::PlatformLocations::setMainBundleResourcesDir(resources);
        std::string escaped;
        for (char c : displayName) {
            // A quote or a backslash in the name would break the JSON text below, so each gets a
            // backslash in front.
            escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        suiteData.ParseJsonText("{\"display_name\":\"" + escaped +
                                "\",\"version\":\"2024.0.0\",\"identifier\":\"x\"}");
    }
};

}  // namespace

TEST(EulaReceipt, Names) {
    // A slash becomes an underscore, so ../x turns into .._x and stays one path component. An
    // empty name, one dot or two dots give no receipt name, while three dots are an ordinary name.
    struct Case {
        const char* displayName;
        const char* name;
    } cases[] = {
        {"Veltro App", "Veltro App_v2024.0.0_EULA.rtf"},
        {"../x", ".._x_v2024.0.0_EULA.rtf"},
        {"a/b/c", "a_b_c_v2024.0.0_EULA.rtf"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"...", "..._v2024.0.0_EULA.rtf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayName);
        EXPECT_EQ(InstallerModel::EulaReceiptName(c.displayName, "2024.0.0"), c.name);
    }
    // The length of 3 is given because a plain literal would end at the zero byte; that byte
    // becomes an underscore too.
    EXPECT_EQ(InstallerModel::EulaReceiptName(std::string("a\0b", 3), "1"), "a_b_v1_EULA.rtf");
}

TEST(EulaReceipt, TheFirstReceiptStays) {
    ReceiptModel model("Veltro App");
    ASSERT_TRUE(model.StoreEulaAcceptance());
    const std::string receipt = receiptsFolder() + "/Veltro App_v2024.0.0_EULA.rtf";
    EXPECT_EQ(readAll(receipt), kLicence);
    EXPECT_EQ(permissions(receipt), 0644u);
    for (const std::string& folder :
         {sharedFolder() + "/Tarnby", sharedFolder() + "/Tarnby/Installation Receipts",
          receiptsFolder()}) {
        EXPECT_EQ(permissions(folder), 0755u) << folder;
    }

    // A second agreement leaves the first receipt as it was written.
    std::ofstream(receipt) << "first";
    EXPECT_TRUE(model.StoreEulaAcceptance());
    EXPECT_EQ(readAll(receipt), "first");
    // Listing the folder shows that the second call left no further file beside the receipt.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(receiptsFolder())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Veltro App_v2024.0.0_EULA.rtf"});
}

TEST(EulaReceipt, ANameCannotLeaveTheReceiptsFolder) {
    ReceiptModel model("../x");
    ASSERT_TRUE(model.StoreEulaAcceptance());
    EXPECT_EQ(readAll(receiptsFolder() + "/.._x_v2024.0.0_EULA.rtf"), kLicence);
    // Used as a path, ../x would have put the receipt one level up, beside the EULA folder.
    std::vector<std::string> above;
    for (const auto& entry : fs::directory_iterator(receiptsFolder() + "/..")) {
        above.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(above, std::vector<std::string>{"EULA"});
}

TEST(EulaReceipt, NoReceiptIsAWarningNotAFailure) {
    struct Case {
        const char* name;
        const char* displayName;
        bool blockFolder;  // a file where the receipts' folder belongs
        bool withLicence;
    } cases[] = {
        {"no usable name", "..", false, true},
        {"folder cannot be made", "Veltro App", true, true},
        {"bundle without the licence", "Veltro App", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so a receipt or a blocking file from an earlier one must go
        // first.
        fs::remove_all(sharedFolder() + "/Tarnby");
        ReceiptModel model(c.displayName);
        if (!c.withLicence) {
            std::string resources;
            ZT::PlatformLocations::getMainBundleResourcesDir(resources);
            fs::remove(resources + "/ZTS_license.rtf");
        }
        if (c.blockFolder) {
            // With a plain file at this path, the EULA folder beneath it cannot be created.
            fs::create_directories(sharedFolder() + "/Tarnby");
            std::ofstream(sharedFolder() + "/Tarnby/Installation Receipts") << "file";
        }
        ZT::test::Log4CppCapture log("deploy");
        EXPECT_FALSE(model.StoreEulaAcceptance());
        EXPECT_EQ(log.linesAt(log4cpp::Priority::WARN).size(), 1u);
        EXPECT_FALSE(fs::exists(receiptsFolder() + "/Veltro App_v2024.0.0_EULA.rtf"));
    }
}
