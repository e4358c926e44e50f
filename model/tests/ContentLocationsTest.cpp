/*
 * Checks the content paths, which are expected below the test root, and the parsing of a content
 * manifest. Getters with the same signature run from one table of function pointers. The profiles
 * getter is called separately because it treats its argument differently.
 */
#include <gtest/gtest.h>

#include "model/ContentLocations.h"
#include "testing/TestRoot.h"

using ZT::ContentLocations;

TEST(ContentLocations, PathsUnderTheRoot) {
    const std::string root = ZT::test::TestRoot::path();
    struct Case {
        bool (*get)(std::string&);
        std::string expected;
    } cases[] = {
        {ContentLocations::GetAppInstallPath, root + "/opt"},
        {ContentLocations::GetDBStoreFolder, root + "/var/opt/Veltro/Dir Izedora/Content"},
        {ContentLocations::GetDBStoreName, "TarnbyAppContentCache.db"},
        {ContentLocations::GetPathToStoreDB,
         root + "/var/opt/Veltro/Dir Izedora/Content/TarnbyAppContentCache.db"},
        {ContentLocations::GetPathToMediaContent,
         root + "/var/opt/Veltro/Dir Izedora/Content/media"},
        {ContentLocations::GetPathToManifest,
         root + "/var/opt/Veltro/Dir Izedora/Content/content-manifest.json"},
        {ContentLocations::GetAcknowledgementsPath,
         root + "/var/lib/Veltro/Dir Izedora/Documentation/Acknowledgements/Acknowledgements.txt"},
        {ContentLocations::GetQv1Path, root + "/var/lib/Veltro/Tools/qv1"},
    };
    for (const auto& c : cases) {
        // Starts with text in it, so a getter that appended instead of replacing would fail.
        std::string out = "old";
        EXPECT_TRUE(c.get(out));
        EXPECT_EQ(out, c.expected);
    }
    // This getter appends to the string it is given, so "/tmp" stays in front. A caller who wants
    // the bare path has to pass an empty string.
    std::string profiles;
    ContentLocations::GetRovuduvUrozeProfilesRoot(profiles);
    EXPECT_EQ(profiles, root + "/var/opt/Veltro/RovuduvUroze/plugins/profiles");
    std::string prefixed = "/tmp";
    ContentLocations::GetRovuduvUrozeProfilesRoot(prefixed);
    EXPECT_EQ(prefixed, "/tmp" + root + "/var/opt/Veltro/RovuduvUroze/plugins/profiles");
}

TEST(ContentManifest, Items) {
    ZT::ContentManifest m;
    EXPECT_TRUE(m.initWithJson(R"({"items": [{"a": 1}, {"b": 2}, 3]})"));
    ASSERT_EQ(m.items().size(), 3u);
    // The 3 is not an object, yet it keeps its place as an empty entry.
    EXPECT_TRUE(m.items()[2].Empty());
    EXPECT_EQ(m.items()[0].begin()->name, "a");
    ZT::ContentManifest bad;
    // A missing list, or an object in its place, fails the parse, whereas a wrong entry inside the
    // list does not.
    EXPECT_FALSE(bad.initWithJson(R"({"other": []})"));
    EXPECT_FALSE(bad.initWithJson(R"({"items": {}})"));
}
