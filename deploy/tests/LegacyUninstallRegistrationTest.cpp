/*
 * Tests how legacy uninstall arguments become groups and files in a store, and how that store is
 * then used to choose what to uninstall. ScanArguments cuts the argument list into blocks,
 * Register writes the blocks to the default store, and a ZTProductController opened on the same
 * path reads the result back. Later tests delete groups, follow the uninstall choice through the
 * tree and make the store unwritable. The last two start from the deployment engine, which fills
 * tokens into the arguments and registers what it placed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deploy/Deploy.h"
#include "deploy/LegacyUninstallRegistration.h"
#include "testing/TestRoot.h"
#include "testing/ZipBuilder.h"

using ZT::ZTProductController;
using ZT::LegacyUninstallRegistration::Block;
using ZT::LegacyUninstallRegistration::Register;
using ZT::LegacyUninstallRegistration::ScanArguments;
using ZT::test::TestRoot;

namespace {
namespace legacy_uninstall_registration {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// A block is "-a", a dotted path, a name and then files up to the next argument that starts with a
// dash. Arguments outside a block are passed over and not counted; the skipped count covers only a
// "-a" whose path or name is lacking or empty.
TEST(LegacyRegistrationScan, BlocksFilesAndLackingValues) {
    struct Case {
        const char* name;
        Args arguments;
        std::vector<Args> expected;  // per block: path components, name, then its files
        int skipped;
    } cases[] = {
        {"nothing", {}, {}, 0},
        {"other arguments are skipped", {"-x", "y", "z"}, {}, 0},
        {"one block with files",
         {"-a", "ae.2023.fx", "Effects", "/opt/a", "/opt/b"},
         {{"ae", "2023", "fx", "|Effects", "/opt/a", "/opt/b"}},
         0},
        {"files end at a dash; the rest waits for the next -a",
         {"-a", "g", "G", "/f1", "-q", "/not-a-file", "-a", "h", "H", "/f2"},
         {{"g", "|G", "/f1"}, {"h", "|H", "/f2"}},
         0},
        {"a second -a ends the files", {"-a", "g", "G", "-a", "h", "H"}, {{"g", "|G"}, {"h", "|H"}}, 0},
        {"-a without a name", {"-a", "g"}, {}, 1},
        {"-a at the end", {"-a", "g", "G", "/f", "-a"}, {{"g", "|G", "/f"}}, 1},
        {"an empty path or name", {"-a", "", "G", "-a", "g", ""}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1, so a scan that never writes the count fails even where 0 is expected.
        int skipped = -1;
        const std::vector<Block> blocks = ScanArguments(c.arguments, &skipped);
        std::vector<Args> flat;
        for (const Block& block : blocks) {
            Args one = block.groupPath;
            // The bar marks the display name, so a value that slips from the path to the name or
            // from the name to the files changes the comparison.
            one.push_back("|" + block.displayName);
            one.insert(one.end(), block.files.begin(), block.files.end());
            flat.push_back(one);
        }
        EXPECT_EQ(flat, c.expected);
        EXPECT_EQ(skipped, c.skipped);
    }
}

class LegacyRegistry : public ::testing::Test {
  protected:
    std::string store() const { return ZTProductController::GetDefaultStorePath(); }
    // The group at the path of short names below the root, or 0.
    int64_t group(ZTProductController& controller, const Args& path) {
        // Walks down from the root one short name at a time. Once a step finds nothing the id
        // stays 0, and no further lookup is made below a group that does not exist.
        int64_t id = controller.rootGroup();
        for (const std::string& shortname : path) {
            id = id == 0 ? 0 : controller.subgroupForShortname(id, shortname);
        }
        return id;
    }
    static unsigned mode(const std::string& path) {
        struct stat status;
        // A file that cannot be read gives 0, which never equals the expected mode, so a missing
        // file fails the test as well.
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
};

TEST_F(LegacyRegistry, RecordsGroupsAndFilesAsTheArgumentsSay) {
    EXPECT_EQ(store(), TestRoot::path() + "/var/lib/Receipts/ZTInstallManifestv1.db");
    // Each Register call works on the same store, so the groups made here are the parents that the
    // later calls look up.
    EXPECT_EQ(Register({"-a", "host", "Host", "/opt/shared"}), 0);
    EXPECT_EQ(Register({"-a", "host.2023", "Host 2023"}), 0);
    // Three components: only the last is made; the parents are found in any letter case.
    EXPECT_EQ(Register({"-a", "HOST.2023.fx", "Effects", "/opt/a", "/opt/shared", "/opt/a"}), 0);
    // An unknown parent skips its block only.
    testing::internal::CaptureStdout();
    // The block after the failing one is still recorded and the call still returns 0; the printed
    // line is the only sign of the skipped block.
    EXPECT_EQ(Register({"-a", "nope.x", "X", "/opt/x", "-a", "other", "Other", "/opt/o"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parent group does not exist\n");
    // The same block again neither doubles nor renames the group.
    EXPECT_EQ(Register({"-a", "host.2023.FX", "Renamed", "/opt/a"}), 0);

    ZTProductController controller(store());
    ASSERT_TRUE(controller.IsOpen());
    const int64_t fx = group(controller, {"host", "2023", "fx"});
    ASSERT_NE(fx, 0);
    EXPECT_EQ(controller.nameOf(fx), "Effects");
    EXPECT_EQ(controller.filesOf(fx), (Args{"/opt/a", "/opt/shared"}));
    EXPECT_EQ(controller.filesOf(group(controller, {"host"})), Args{"/opt/shared"});
    EXPECT_EQ(controller.filesOf(group(controller, {"other"})), Args{"/opt/o"});
    EXPECT_EQ(group(controller, {"nope"}), 0);
    // One file row for a path in two groups.
    EXPECT_EQ(controller.countFiles(), 3);
    // Wildcards are plain characters.
    EXPECT_EQ(controller.subgroupForShortname(controller.rootGroup(), "*"), 0);
    // As a pattern, "hos_" would match the existing group "host"; 0 shows that the name is
    // compared literally.
    EXPECT_EQ(controller.subgroupForShortname(controller.rootGroup(), "hos_"), 0);
    EXPECT_EQ(Register({"-a", "*", "Star"}), 0);
    // The controller was opened before this group was registered, so the lookup has to read the
    // store afresh.
    EXPECT_NE(controller.subgroupForShortname(controller.rootGroup(), "*"), 0);
    // SQLite normally removes the -shm and -wal files when the last connection closes, so the
    // modes are read while the controller is still open.
    for (const char* suffix : {"", "-shm", "-wal"}) {
        EXPECT_EQ(mode(store() + suffix), 0774u) << suffix;
    }
}

TEST_F(LegacyRegistry, DeletingAGroupTakesItsSubgroupsAndOrphanFiles) {
    // The parent "a" comes before "a.b" in the same call, since a block whose parent is not there
    // yet would be skipped.
    ASSERT_EQ(Register({"-a", "a", "A", "/shared", "/only-a", "-a", "a.b", "B", "/only-b", "-a",
                        "c", "C", "/shared"}),
              0);
    ZTProductController controller(store());
    const int64_t a = group(controller, {"a"});
    EXPECT_EQ(controller.countFiles(), 3);
    // The subgroup "a.b" goes with its parent. "/only-a" and "/only-b" then belong to no group and
    // are dropped, which takes the count from 3 to 1.
    ASSERT_TRUE(controller.deleteItem(a));
    EXPECT_EQ(group(controller, {"a"}), 0);
    EXPECT_EQ(controller.countFiles(), 1);  // "/shared" stays with "c"
    EXPECT_EQ(controller.filesOf(group(controller, {"c"})), Args{"/shared"});
}

// The value is 1 for chosen, 0 for not chosen and -1 for a group whose items differ. A group's
// value follows from its items, so a change at one item is announced for it and then for each
// group up to the root.
TEST_F(LegacyRegistry, TheUninstallChoiceFollowsTheTreeAndIsAnnounced) {
    // root: a (a1, a2), b
    ASSERT_EQ(Register({"-a", "a", "A", "-a", "a.a1", "A1", "-a", "a.a2", "A2", "-a", "b", "B"}), 0);
    ZTProductController controller(store());
    const int64_t root = controller.rootGroup();
    const int64_t a = group(controller, {"a"});
    const int64_t a1 = group(controller, {"a", "a1"});
    const int64_t a2 = group(controller, {"a", "a2"});
    const int64_t b = group(controller, {"b"});
    std::vector<int64_t> told;
    controller.setUninstallValueObserver([&told](int64_t item) { told.push_back(item); });
    using Ids = std::vector<int64_t>;

    EXPECT_EQ(controller.uninstallValue(root), 0);
    EXPECT_TRUE(controller.productsToUninstall(root).empty());

    // With a1 at 1 and a2 still at 0, "a" is mixed, and so is the root. Only a1 itself is listed
    // for uninstalling.
    controller.setUninstallValue(a1, 1);
    EXPECT_EQ(told, (Ids{a1, a, root}));
    EXPECT_EQ(controller.uninstallValue(a), -1);
    EXPECT_EQ(controller.uninstallValue(root), -1);
    EXPECT_EQ(controller.productsToUninstall(root), Ids{a1});

    // A group takes the value for all its items; a chosen group stands for them.
    told.clear();
    controller.setUninstallValue(a, 1);
    // The items are announced before their group, and the root comes last.
    EXPECT_EQ(told, (Ids{a1, a2, a, root}));
    EXPECT_EQ(controller.uninstallValue(a), 1);
    EXPECT_EQ(controller.productsToUninstall(root), Ids{a});

    // A mixed box clicked turns everything on.
    controller.setUninstallValue(root, -1);
    EXPECT_EQ(controller.uninstallValue(root), 1);
    EXPECT_EQ(controller.uninstallValue(b), 1);
    // The root is fully chosen but is not listed itself; its direct groups stand for it.
    EXPECT_EQ(controller.productsToUninstall(root), (Ids{a, b}));
    // Switching off a2 makes "a" mixed again, so the list goes one level deeper there and names
    // a1, while "b" still stands whole.
    controller.setUninstallValue(a2, 0);
    EXPECT_EQ(controller.productsToUninstall(root), (Ids{a1, b}));

    // Changing the items announces the groups above; a deleted item has no choice.
    told.clear();
    ASSERT_TRUE(controller.deleteItem(a));
    EXPECT_EQ(told, Ids{root});
    EXPECT_EQ(controller.uninstallValue(a), 0);
    EXPECT_EQ(controller.uninstallValue(a1), 0);
    // Only "b" is left below the root and it is chosen, so the root turns from mixed to 1.
    EXPECT_EQ(controller.uninstallValue(root), 1);
    told.clear();
    // The new item starts at 0. "b" was chosen as a group without items, but now takes its value
    // from b1 and falls back to 0.
    const int64_t b1 = controller.newSubgroup(b, "B1", "b1");
    ASSERT_NE(b1, 0);
    EXPECT_EQ(told, (Ids{b, root}));
    EXPECT_EQ(controller.uninstallValue(b), 0);  // now its new item's value

    // Never stored: a second controller starts with nothing chosen.
    controller.setUninstallValue(root, 1);
    // The first controller is still open with everything chosen, so the 0 read here shows that the
    // choice lives in the controller and not in the store.
    ZTProductController again(store());
    EXPECT_EQ(again.uninstallValue(again.rootGroup()), 0);
}

TEST_F(LegacyRegistry, AStoreThatCannotBeWrittenIsAFailure) {
    fs::create_directories(store());  // a folder where the file belongs
    // Keeps the failure message out of the test output; its wording is not checked.
    testing::internal::CaptureStdout();
    EXPECT_NE(Register({"-a", "g", "G", "/f"}), 0);
    testing::internal::GetCapturedStdout();
    fs::remove_all(store());
    // The folder the link points into exists and only the file is absent, so opening the store
    // through the link could create it. Register must fail and leave nothing at the target.
    fs::create_directories(TestRoot::path() + "/elsewhere");
    fs::create_symlink(TestRoot::path() + "/elsewhere/db", store());
    EXPECT_NE(Register({"-a", "g", "G", "/f"}), 0);
    EXPECT_FALSE(fs::exists(TestRoot::path() + "/elsewhere/db"));
}

TEST(LegacyUninstallArguments, TokensAreFilledInOncePerArgument) {
    // The record holds the argument templates, the version key, the host name and the files, in
    // that order.
    ZT::LegacyInstallRecord record{{"-a", "ae.${HostAppVKey}.${HostAppVKey}",
                                    "${HostAppVKey} ${HostAppVName}", "x${HostAppVName}",
                                    "${Files-to-uninstall}", "${Files-to-uninstall} "},
                                   "2023",
                                   "After Effects",
                                   {"/opt/p1", "/opt/p2"}};
    // Only the first token in an argument is replaced: "ae.${HostAppVKey}.${HostAppVKey}" keeps
    // its second one, and the argument with both key and name keeps the name token. The files
    // token expands to one argument per file only when it is the whole argument; with a trailing
    // space it stays as text.
    EXPECT_EQ(ZT::Deploy::LegacyUninstallArguments(record),
              (Args{"-a", "ae.2023.${HostAppVKey}", "2023 ${HostAppVName}", "xAfter Effects",
                    "/opt/p1", "/opt/p2", "${Files-to-uninstall} "}));
    ZT::Deploy engine(ZT::Deploy::Options().withLegacyUninstall(), nullptr);
    EXPECT_EQ(engine.RegisterLegacyUninstall(), 0);  // no records: the store is not even made
    EXPECT_FALSE(fs::exists(ZTProductController::GetDefaultStorePath()));
}

TEST(LegacyUninstallArguments, TheEngineRegistersEachPlacedApplication) {
    const std::string path = TestRoot::makeFolder("legacy") + "/com.x.legacy.zip";
    // The policy block carries the same kind of arguments as above, here read from a package
    // manifest.
    ASSERT_TRUE(ZT::test::WritePackage(
        path,
        "<ztmanifest version=\"1.0.0\" product=\"com.x.legacy\" productversion=\"1.0\">"
        "<installer-policy><mac-legacy-uninstallToolArgs><arg>-a</arg><arg>legacy</arg>"
        "<arg>Legacy Tool</arg><arg>${Files-to-uninstall}</arg></mac-legacy-uninstallToolArgs>"
        "</installer-policy><product-data><value key=\"identifier\">com.x.legacy</value>"
        "<value key=\"version\">1.0</value><value key=\"product_type\">1</value></product-data>"
        "<contents><payload id=\"app\" type=\"app\" os=\"*\"><source>Tool.app</source></payload>"
        "</contents></ztmanifest>",
        {{"Tool.app/Contents/MacOS/Tool", "tool"}}));
    ZT::Deploy engine(ZT::Deploy::Options().withLegacyUninstall(), nullptr);
    engine.BeginRun();
    ASSERT_EQ(engine.DeployPackages({path}, false).result, ZT::kResult_installed);
    // RegisterLegacyUninstall is not called here: the deployment registers its records itself and
    // leaves none behind.
    EXPECT_TRUE(engine.GetLegacyInstallRecords().empty());
    ZTProductController controller;
    const int64_t legacy = controller.subgroupForShortname(controller.rootGroup(), "legacy");
    ASSERT_NE(legacy, 0);
    EXPECT_EQ(controller.nameOf(legacy), "Legacy Tool");
    // The files token was filled with the path where the application was placed, and not with the
    // files inside the bundle.
    EXPECT_EQ(controller.filesOf(legacy), Args{TestRoot::path() + "/opt/Tool.app"});
}

}  // namespace legacy_uninstall_registration
}  // namespace
