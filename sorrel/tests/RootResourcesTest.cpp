// The feature-flag, preference and drag-and-drop resources as the page reaches them: below an API
// root, through bridge messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/FeatureFlags.h"
#include "foundation/JobManager.h"
#include "foundation/Preferences.h"
#include "foundation/json/Reader.h"
#include "messaging/DragDropResource.h"
#include "messaging/PreferenceResource.h"
#include "sorrel/api/SxApiRoot.h"
#include "testing/ApiRootHarness.h"
#include "testing/CompactJson.h"
#include "testing/TestRoot.h"

using ZT::test::ApiRootHarness;
using ZT::test::CompactJson;

namespace {

// Gives a fixed answer whatever the check context holds, so the expected JSON depends only on the
// flags a test registers.
class ConstantFlag : public ZT::FeatureFlag {
  public:
    ConstantFlag(const std::string& name, bool enabled) : FeatureFlag(name, ""), _enabled(enabled) {}
    bool isEnabledFor(ZT::FeatureCheckContext&) override { return _enabled; }

  private:
    bool _enabled;
};

class RootResourcesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The harness goes first, so that its root is released while the job manager still exists.
        harness.reset();
        ZT::JobManager::destroyInstance();
    }

    // The answer's status and its payload on one line.
    std::pair<int32_t, std::string> ask(const std::string& method, const std::string& path,
                                        const std::string& data = "") {
        ApiRootHarness::PageMessage answer;
        EXPECT_TRUE(harness->ask(method, path, data, answer)) << method << " " << path;
        // Only successful answers are held to the JSON type; error answers are compared by code
        // and payload alone.
        if (answer.message.getErrorCode() == 0) {
            EXPECT_EQ(answer.message.getMimeType(), "application/json") << path;
        }
        return {answer.message.getErrorCode(), CompactJson(answer.payload)};
    }

    // Built anew with each test's fixture, so handlers and flags installed by one test do not show
    // up in another.
    std::unique_ptr<ApiRootHarness> harness{new ApiRootHarness()};
};

}  // namespace

TEST_F(RootResourcesTest, FeatureFlagsAreServedFromTheirPlaceholderUntilInstalled) {
    using Answer = std::pair<int32_t, std::string>;
    // The path must answer before any flags are installed: an empty object with status 0, not a
    // missing resource.
    EXPECT_EQ(ask("GET", "/sx_api/featureFlags"), Answer(0, "{}"));

    RefPtr<ZT::FeatureFlags> flags(new ZT::FeatureFlags());
    flags->registerFlag(RefPtr<ZT::FeatureFlag>(new ConstantFlag("f", true)));
    harness->root().installFeatureFlags(flags);
    EXPECT_EQ(ask("GET", "/sx_api/featureFlags"), Answer(0, R"({"f":{"enabled":true}})"));

    // Added after the installation and without installing again. The resource reads the registry
    // at each request, so "g" appears in the next answer.
    flags->registerFlag(RefPtr<ZT::FeatureFlag>(new ConstantFlag("g", false)));
    EXPECT_EQ(ask("GET", "/sx_api/featureFlags"),
              Answer(0, R"({"f":{"enabled":true},"g":{"enabled":false}})"));

    // Installing null takes the flags away again and must bring back the empty object, not leave
    // the resource with a null registry.
    harness->root().installFeatureFlags(RefPtr<ZT::FeatureFlags>());
    EXPECT_EQ(ask("GET", "/sx_api/featureFlags"), Answer(0, "{}")) << "never 500";
    EXPECT_EQ(ask("POST", "/sx_api/featureFlags").first, 501);
}

TEST_F(RootResourcesTest, PreferencesAreReadAndWrittenByKey) {
    RefPtr<ZT::Preferences> prefs(new ZT::Preferences(
        ZT::test::TestRoot::makeFolder("prefs") + "/client.prefs", "client_js", 1));
    // Stored directly, not through the API, so the reads below do not depend on a PUT having
    // worked.
    prefs->setTextForKey("va.application.selectedLanguage", "fr");
    harness->root().addHandler(
        RefPtr<ZT::ServerResourceHandlerBase>(new ZT::PreferenceResource("userprefs", prefs)));

    // The rows run in order against one store. A PUT needs an object with both a type and a value:
    // the array and the object without a type are refused with 400. An unknown key gives 404, and
    // DELETE is not supported and gives 501.
    struct Case {
        const char* method;
        const char* path;
        const char* data;
        int32_t errorCode;
        const char* inAnswer;
    } cases[] = {
        {"GET", "/sx_api/userprefs", "", 0, "\"va.application.selectedLanguage\""},
        {"POST", "/sx_api/userprefs", "{}", 0, "\"client_js\""},
        {"GET", "/sx_api/userprefs/va.application.selectedLanguage", "", 0, "\"fr\""},
        {"GET", "/sx_api/userprefs/missing", "", 404, ""},
        {"PUT", "/sx_api/userprefs/zta.updates.frequency", R"({"type":"std::string","value":"daily"})",
         0, "\"daily\""},
        {"PUT", "/sx_api/userprefs/zta.updates.frequency", R"(["daily"])", 400, ""},
        {"PUT", "/sx_api/userprefs/zta.updates.frequency", R"({"value":"daily"})", 400, ""},
        {"DELETE", "/sx_api/userprefs/zta.updates.frequency", "", 501, ""},
    };
    for (const auto& c : cases) {
        const auto answer = ask(c.method, c.path, c.data);
        EXPECT_EQ(answer.first, c.errorCode) << c.method << " " << c.path << " " << c.data;
        // An empty inAnswer is found in any string, so for the error rows only the code is really
        // checked.
        EXPECT_NE(answer.second.find(c.inAnswer), std::string::npos) << answer.second;
    }
    // Read from the store itself to show that the PUT reached it and that the refused requests
    // after it did not remove the value.
    EXPECT_EQ(prefs->getTextForKey("zta.updates.frequency", false, ""), "daily");
}

TEST_F(RootResourcesTest, DraggedPathsAreServedInDropOrder) {
    RefPtr<ZT::DragDropResource> dragDrop(new ZT::DragDropResource());
    // The test keeps its own reference to the handler the root serves, so paths set on it later
    // show up in the next request.
    harness->root().addHandler(dragDrop);
    using Answer = std::pair<int32_t, std::string>;
    EXPECT_EQ(ask("GET", "/sx_api/dragdrop"), Answer(0, R"({"filePaths":[]})"));
    // The "b" path comes before the "a" path to show that the list is not sorted, and the quotes
    // in the second name have to come out escaped in the JSON.
    dragDrop->setLastDraggedPaths({"/home/u/b.pkg", "/home/u/a \"q\".pkg"});
    const Answer expected(0, R"({"filePaths":["/home/u/b.pkg","/home/u/a \"q\".pkg"]})");
    EXPECT_EQ(ask("GET", "/sx_api/dragdrop"), expected);
    EXPECT_EQ(ask("GET", "/sx_api/dragdrop"), expected) << "reading does not clear";
    // Each call replaces the whole list, so an empty one is how the paths are cleared. The key
    // stays in the answer with an empty array.
    dragDrop->setLastDraggedPaths({});
    EXPECT_EQ(ask("GET", "/sx_api/dragdrop"), Answer(0, R"({"filePaths":[]})"));
}
