/*
 * Checks the application's preference files on disk, the settings and folders worked out from
 * them, and the feature flags that read their state from preferences. Constructing AppPreferences
 * already has effects: it writes missing files and may set the shared logger's path, so tests
 * prepare client.prefs or the logger's earlier path first. Getters replace unusable stored values,
 * such as a port out of range or a log folder that cannot be made, with a default. The flags ask a
 * Preferences object at each check, so giving them another one changes their answers.
 */
#include "foundation/AppPreferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/AppStrings.h"
#include "foundation/FeatureFlags.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "testing/TestRoot.h"

namespace {
namespace app_preferences_test {

using ZT::AppPreferences;
using ZT::Preferences;

// The first two strings become the two folder levels below the user's directories, and the second
// also begins the log file's name. The folder helpers below repeat them and must change with them.
RefPtr<ZT::AppStrings> appStrings() {
    return new ZT::AppStrings("Veltro", "Dir Izedora", "Veltro", "qva", "");
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// search in the callers.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Ends with a slash, so that file names can be appended directly; logsFolder does not.
std::string userPrefsFolder() {
    std::string folder;
    ZT::PlatformLocations::getUserPreferencesDir(folder);
    return folder + "/Veltro/Dir Izedora/";
}

std::string logsFolder() {
    std::string folder;
    ZT::PlatformLocations::getUserAppSupportDir(folder);
    return folder + "/Veltro/Dir Izedora/Logs";
}

// Has to run before AppPreferences is constructed, so that the constructor finds this file instead
// of writing defaults. The folder is made first because ofstream does not create one, and the
// temporary stream closes, and so flushes, at the end of its statement.
void writeClient(const std::string& values) {
    ZT::FileActionHelper::CreateFolderIfNotExists(userPrefsFolder(), true);
    std::ofstream(userPrefsFolder() + "client.prefs")
        << R"({"preference":"client_js","version":1,"values":[)" << values << "]}";
}

TEST(AppPreferencesTest, FirstStartWritesTheFourFilesWithDefaults) {
    AppPreferences prefs(appStrings(), false);
    EXPECT_EQ(prefs.getPrefsFolder(), userPrefsFolder());
    for (const char* name : {"dialog.prefs", "client.prefs", "last_paths.prefs", "session.prefs"}) {
        EXPECT_TRUE(exists(userPrefsFolder() + name)) << name;
    }
    // No setting has been asked for yet, so these keys come from the constructor alone.
    const std::string client = readFile(userPrefsFolder() + "client.prefs");
    EXPECT_NE(client.find("\"app.log.out\""), std::string::npos) << client;
    const std::string session = readFile(userPrefsFolder() + "session.prefs");
    EXPECT_NE(session.find("\"app.path.log.custom\""), std::string::npos) << session;
    EXPECT_NE(readFile(userPrefsFolder() + "dialog.prefs").find("\"dlg_settings\""),
              std::string::npos);
    EXPECT_NE(readFile(userPrefsFolder() + "last_paths.prefs").find("\"dir_paths\""),
              std::string::npos);

    // The numbered log file of the application in the default log folder.
    const std::string logPath = ZT::Logger::getSharedInstance()->getDefaultLogPath();
    EXPECT_EQ(logPath, logsFolder() + "/Dir Izedora app 000.log");

    // Defaults of a fresh client set; reading one stores it in every file.
    EXPECT_TRUE(prefs.canSendAnalytics());
    EXPECT_NE(readFile(userPrefsFolder() + "client.prefs").find("app.raw.events.enabled"),
              std::string::npos);
    EXPECT_EQ(prefs.getServerHttpPort(), 0);
    EXPECT_FALSE(prefs.getServerHttpEnabled());

    prefs.setCanSendAnalytics(false);
    // Opens the file a second time, apart from prefs, to show that the setter wrote to disk at
    // once. The default passed below is true, so a false answer can only have come from the file.
    Preferences reread(userPrefsFolder() + "client.prefs", "client_js", 1);
    ASSERT_TRUE(reread.readPrefs());
    EXPECT_FALSE(
        reread.getBoolForKey("app.raw.events.enabled", ZT::Preferences::Presence::kRequired, true));
}

TEST(AppPreferencesTest, ProgramWideFolderIsUnderTheSystemFolder) {
    std::string expected;
    ZT::PlatformLocations::getSystemAppSupportDir(expected);
    expected += "/Veltro/Service/preferences/";
    std::string folder;
    // The flag true selects the system folder over the user's, and this static call needs no
    // AppPreferences object. Here the second string, Service, names the folder.
    ASSERT_TRUE(AppPreferences::GetPrefsFolder(
        ZT::AppStrings("Veltro", "Service", "Veltro", "svc", ""), true, folder));
    EXPECT_EQ(folder, expected);
}

// One value lies above 65535 and the other below 0. Both read as 0, the same answer as for a port
// that was not set.
TEST(AppPreferencesTest, PortsOutsideTheirRangeAreRefused) {
    writeClient(R"({"value":70000,"key":"app.svr.http","type":"int"},
                   {"value":-1,"key":"app.svr.ws","type":"int"})");
    AppPreferences prefs(appStrings(), false);
    EXPECT_EQ(prefs.getServerHttpPort(), 0);
    EXPECT_EQ(prefs.getServerWebsocketPort(), 0);
    // The upper end of the range is itself valid, and the getter sees a change made straight
    // through the client preferences.
    prefs.getClientPrefs()->setIntForKey("app.svr.http", 65535);
    EXPECT_EQ(prefs.getServerHttpPort(), 65535);
}

TEST(AppPreferencesTest, LogToStdOutMakesNoLogFile) {
    writeClient(R"({"value":true,"key":"app.log.out","type":"bool"})");
    // The logger is shared by the whole process and may hold a path from an earlier test, so the
    // path is compared with its former value instead of an empty one.
    const std::string before = ZT::Logger::getSharedInstance()->getDefaultLogPath();
    AppPreferences prefs(appStrings(), false);
    EXPECT_TRUE(prefs.shouldLogToStdOut());
    EXPECT_EQ(ZT::Logger::getSharedInstance()->getDefaultLogPath(), before);
    EXPECT_FALSE(exists(logsFolder() + "/Dir Izedora app 000.log"));
}

TEST(AppPreferencesTest, LogFolderFallsBackWhenTheCustomOneCannotBeMade) {
    // A regular file stands where a parent folder would be needed, so creating blocker/logs must
    // fail and the default folder is used.
    const std::string blocker = ZT::test::TestRoot::makeFolder("blocked") + "/file";
    std::ofstream(blocker) << "x";
    AppPreferences prefs(appStrings(), false);
    prefs.getSessionPrefs()->setTextForKey("app.path.log.custom", blocker + "/logs");
    EXPECT_EQ(prefs.getPathToLogFiles(), logsFolder());

    // The last folder does not exist yet: asking for the path also creates it, as the IsDirectory
    // check confirms.
    const std::string custom = ZT::test::TestRoot::makeFolder("custom") + "/logs";
    prefs.getSessionPrefs()->setTextForKey("app.path.log.custom", custom);
    EXPECT_EQ(prefs.getPathToLogFiles(), custom);
    EXPECT_TRUE(ZT::FileActionHelper::IsDirectory(custom));
}

TEST(AppPreferencesTest, HtmlContentIsTheFolderOfTheBundleIndex) {
    const std::string resources = ZT::test::TestRoot::makeFolder("bundle");
    ZT::PlatformLocations::setMainBundleResourcesDir(resources);
    AppPreferences prefs(appStrings(), false);
    // Without an index.html the answer is an empty string. That answer is not remembered, since
    // the same object finds the folder once the file has been written.
    EXPECT_EQ(prefs.getPathToHtmlContent(), "");
    ZT::FileActionHelper::CreateFolderIfNotExists(resources + "/html", true);
    std::ofstream(resources + "/html/index.html") << "<html/>";
    // The path found here is remembered by the object, so deleting the index afterwards does not
    // take it back.
    EXPECT_EQ(prefs.getPathToHtmlContent(), resources + "/html");
    ::unlink((resources + "/html/index.html").c_str());
    EXPECT_EQ(prefs.getPathToHtmlContent(), resources + "/html");  // kept
}

// A flag enabled by a preference key, to drive the registry.
class PrefFlag : public ZT::FeatureFlag {
  public:
    PrefFlag(const std::string& name, const std::string& key)
        : ZT::FeatureFlag(name, "from " + key), _key(key) {}
    // Goes through the context instead of a stored answer, so a flag follows the preferences in
    // force at the moment of the check.
    bool isEnabledFor(ZT::FeatureCheckContext& context) override {
        return context.getPrefBoolean(_key);
    }

  private:
    std::string _key;
};

TEST(FeatureFlagsTest, FlagsFollowTheirPreferences) {
    ZT::FeatureFlags flags;
    EXPECT_EQ(flags.toJson(), "{}");
    // A flag without a name and a null pointer are both ignored: the registry stays empty and
    // nothing is thrown.
    flags.registerFlag(new PrefFlag("", "ignored"));
    flags.registerFlag(RefPtr<ZT::FeatureFlag>());
    EXPECT_EQ(flags.toJson(), "{}");

    flags.registerFlag(new PrefFlag("beta", "ff.beta"));
    flags.registerFlag(new PrefFlag("alpha", "ff.alpha"));
    EXPECT_FALSE(flags.isEnabled("alpha"));  // no preference set yet
    EXPECT_FALSE(flags.isEnabled("unknown"));
    // An unknown name must clear the caller's string, so that an old description is not taken for
    // the answer.
    std::string description = "stale";
    flags.getDescription("unknown", description);
    EXPECT_EQ(description, "");
    flags.getDescription("beta", description);
    EXPECT_EQ(description, "from ff.beta");

    RefPtr<Preferences> prefs(
        new Preferences(ZT::test::TestRoot::makeFolder("ff") + "/f.prefs", "f", 1));
    prefs->setBoolForKey("ff.beta", true);
    flags.setPrefs(prefs);
    EXPECT_TRUE(flags.isEnabled("beta"));
    EXPECT_FALSE(flags.isEnabled("alpha"));
    RefPtr<ZT::Preference> stored;
    // Merely asking about alpha added its key to the preferences, so a check of a flag is also a
    // write.
    EXPECT_TRUE(prefs->getPreferenceForKey("ff.alpha", stored));  // stored as false

    // The list is replaced, not extended: "old" has to disappear.
    std::vector<std::string> enabled{"old"};
    flags.getAllEnabledFlags(enabled);
    EXPECT_EQ(enabled, std::vector<std::string>{"beta"});
    json::Object object;
    flags.populateJsonObject(object);
    // Unlike the list of enabled flags, the JSON form includes disabled ones. They come in name
    // order: alpha leads although beta was registered first.
    ASSERT_EQ(object.Size(), 2u);
    EXPECT_EQ(object.Begin()->name, "alpha");
    EXPECT_FALSE(static_cast<const json::Boolean&>(object["alpha"]["enabled"]).Value());
    EXPECT_TRUE(static_cast<const json::Boolean&>(object["beta"]["enabled"]).Value());

    std::ostringstream log;
    ZT::Mutex logMutex;
    ZT::LoggingComponent* component = ZT::Logger::getSharedInstance()->getLoggingComponent("flags");
    // The component belongs to the shared logger and outlives this test, while the stream and the
    // mutex are local. It must therefore be detached before they go out of scope.
    component->setAndShareStream(&log, &logMutex);
    flags.logActiveFlags(component);
    // A null component is accepted and adds nothing to the log.
    flags.logActiveFlags(nullptr);
    const std::string text = log.str();
    EXPECT_LT(text.find("--- Active Features ---"), text.find("beta"));
    // The closing line is a longer run of dashes than the three on either side of the heading, so
    // this search cannot match the heading itself. If beta were missing, its position would be the
    // largest size_t and the comparison would fail.
    EXPECT_LT(text.find("beta"), text.find("-----------------------"));
    EXPECT_EQ(text.find("alpha"), std::string::npos);
    component->detachStream();
}

}  // namespace app_preferences_test
}  // namespace
