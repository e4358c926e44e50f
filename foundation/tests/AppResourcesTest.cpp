/*
 * Exercises the shared AppResources object: its identity strings can be read back and replaced
 * while another thread reads them, and a file name is looked up below the bundle folder. Both
 * tests work on the instance that getInstance() returns, so strings and sub-paths set by one stay
 * for whatever runs later in the process. The first test therefore needs to run before anything
 * else has set the strings.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AppResources.h"
#include "foundation/PlatformLocations.h"
#include "testing/TestRoot.h"

namespace {

using ZT::AppResources;
using ZT::AppStrings;
using ZT::test::TestRoot;

TEST(AppResources, HoldsTheIdentityStringsOnceSet) {
    AppResources* resources = AppResources::getInstance();
    EXPECT_EQ(AppResources::getInstance(), resources);
    EXPECT_TRUE(resources->getAppStrings().isNull());

    RefPtr<AppStrings> strings(
        new AppStrings("Veltro", "Dir Izedora", "Dir Izedora", "tessel", "vardo"));
    resources->setAppStrings(strings);
    RefPtr<AppStrings> held = resources->getAppStrings();
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ(held->getBrand(), "Veltro");
    EXPECT_EQ(held->getAppName(), "Dir Izedora");
    EXPECT_EQ(held->getInstallFolderName(), "Dir Izedora");
    EXPECT_EQ(held->getProjectName(), "tessel");
    EXPECT_EQ(held->getSubProjectName(), "vardo");

    // Readers on other threads see either strings whole while they are replaced.
    std::thread reader([resources] {
        for (int i = 0; i < 2000; ++i) {
            RefPtr<AppStrings> s = resources->getAppStrings();
            EXPECT_EQ(s->getBrand(), "Veltro");
        }
    });
    // Both sets of strings carry the brand "Veltro", so the reader may expect it whichever set it
    // gets.
    for (int i = 0; i < 2000; ++i) {
        resources->setAppStrings(
            RefPtr<AppStrings>(new AppStrings("Veltro", "Service", "Service", "", "")));
    }
    reader.join();
    EXPECT_EQ(resources->getAppStrings()->getAppName(), "Service");
}

TEST(AppResources, FindsResourceFilesInTheFolderThenItsSubPaths) {
    const std::string dir = TestRoot::makeFolder("bundle");
    ::mkdir((dir + "/resources").c_str(), 0755);
    ::mkdir((dir + "/images").c_str(), 0755);
    std::ofstream(dir + "/top.json") << "{}";
    std::ofstream(dir + "/resources/index.html") << "<html/>";
    std::ofstream(dir + "/images/logo.png") << "png";
    ZT::PlatformLocations::setMainBundleResourcesDir(dir);

    AppResources* resources = AppResources::getInstance();
    std::string path;
    EXPECT_TRUE(resources->getPathForResourceFile("top.json", path));
    EXPECT_EQ(path, dir + "/top.json");
    EXPECT_TRUE(resources->getPathForResourceFile("index.html", path));
    EXPECT_EQ(path, dir + "/resources/index.html");
    // The marker text shows that a failed lookup leaves the caller's string alone.
    path = "untouched";
    EXPECT_FALSE(resources->getPathForResourceFile("logo.png", path));
    EXPECT_EQ(path, "untouched");
    // Unlike "resources", which was searched without being added, "images" takes part only from
    // here on.
    resources->addResourceSubPath("images");
    EXPECT_TRUE(resources->getPathForResourceFile("logo.png", path));
    EXPECT_EQ(path, dir + "/images/logo.png");
    // The path would lead back to the existing top.json, so the refusal is about leaving the
    // folder, not about a file that is absent.
    EXPECT_FALSE(resources->getPathForResourceFile("../bundle/top.json", path));

    EXPECT_TRUE(resources->getInstallPath(path));
    EXPECT_EQ(path, TestRoot::path() + "/opt");
}

}  // namespace
