/*
 * Checks how the analytics preferences are created from, and written back to, the file
 * "global.cfg". CreateWithGlobalPrefs reads the file, adds values that are absent, raises the run
 * count and stores the result, or returns null when it cannot. The tests compare the object with
 * the file itself, which they read and write through a plain Preferences set. The first test needs
 * a place without the analytics folder, so it cannot follow the others in the same place.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/analytics/ZtaAnalyticsPrefs.h"

using ZT::Preferences;
using ZT::ZtaAnalyticsPrefs;

namespace {

std::string globalPath() {
    std::string path;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(ZtaAnalyticsPrefs::GlobalPrefsPath(path));
    return path;
}

std::string fileBytes(const std::string& path) {
    // Binary mode, so that the comparison sees the bytes exactly as stored.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What the file holds, read by a plain preference set: key -> type.
std::vector<std::pair<std::string, std::string>> storedTypes() {
    // A new set read from disk shows what was really stored and not what the tested object holds
    // in memory.
    Preferences stored(globalPath(), ZtaAnalyticsPrefs::kPreferenceName, 1);
    EXPECT_TRUE(stored.readPrefs());
    std::vector<std::pair<std::string, std::string>> types;
    // The result follows the order of this list, not that of the file. A key that is not stored is
    // left out, so an absent value shows up as a shorter list.
    for (const char* key : {ZtaAnalyticsPrefs::kQAFlagKey, ZtaAnalyticsPrefs::kUserIdKey,
                            ZtaAnalyticsPrefs::kDisableKey, ZtaAnalyticsPrefs::kPromptedKey,
                            ZtaAnalyticsPrefs::kRunCountKey}) {
        RefPtr<ZT::Preference> value;
        if (stored.getPreferenceForKey(key, value)) {
            types.emplace_back(key, value->getPreferenceType());
        }
    }
    return types;
}

// Writes "global.cfg" as a user or another tool might have left it.
template <class Fill>
void writeGlobal(Fill fill) {
    std::filesystem::create_directories(std::filesystem::path(globalPath()).parent_path());
    // Never read before it is stored, so it holds just the values that fill sets.
    Preferences prefs(globalPath(), ZtaAnalyticsPrefs::kPreferenceName, 1);
    fill(prefs);
    // A failure here leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_TRUE(prefs.storePrefs());
}

// Records the key of each change in the order of the calls, repeats included.
struct ChangedKeys : ZT::PreferenceObserver {
    void onPreferencesLoaded(Preferences*) override {}
    void onPreferencesStored(Preferences*) override {}
    void onPreferenceChanged(Preferences*, const std::string& key,
                             const RefPtr<ZT::Preference>&) override {
        keys.push_back(key);
    }
    std::vector<std::string> keys;
};

}  // namespace

TEST(ZtaAnalyticsPrefs, FirstStartMakesTheFileAndTheSecondCountsOn) {
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(globalPath()).parent_path()));
    std::unique_ptr<ZtaAnalyticsPrefs> first = ZtaAnalyticsPrefs::CreateWithGlobalPrefs();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getFilePath(), globalPath());
    EXPECT_NE(globalPath().find("/Tarnby/Analytics/DedudOvirorevODAZ/global.cfg"),
              std::string::npos);
    // The first start stores all five values with their types, including those that only hold a
    // default.
    EXPECT_EQ(storedTypes(), (std::vector<std::pair<std::string, std::string>>{
                                 {"raw.isQAFlagEnabled", "bool"},
                                 {"raw.user.uuid", "std::string"},
                                 {"raw.disable", "bool"},
                                 {"raw.hasPromptedForPermission", "bool"},
                                 {"raw.runCount", "int"}}));
    EXPECT_EQ(first->getRunCount(), 1);
    EXPECT_FALSE(first->hasDisabledAnalytics());
    EXPECT_FALSE(first->shouldMarkEventsWithQAFlag());
    EXPECT_FALSE(first->hasPromptedForPermission());
    const std::string userId = first->queryUserIdentifier();
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(userId.size(), 36u);
    // The first object is gone before the second is made, so the same user id can only have come
    // from the file.
    first.reset();

    std::unique_ptr<ZtaAnalyticsPrefs> second = ZtaAnalyticsPrefs::CreateWithGlobalPrefs();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->queryUserIdentifier(), userId);
    EXPECT_EQ(second->getRunCount(), 2);
    // Read while the second object still exists: the new count is stored on creation and does not
    // wait for the destructor.
    Preferences stored(globalPath(), ZtaAnalyticsPrefs::kPreferenceName, 1);
    ASSERT_TRUE(stored.readPrefs());
    EXPECT_EQ(stored.getIntForKey(ZtaAnalyticsPrefs::kRunCountKey, true, 0), 2);
}

TEST(ZtaAnalyticsPrefs, ValuesSetByHandSurviveAndMissingOnesAreAdded) {
    // Four of the five values are set. The one for kPromptedKey is left out and has to be added.
    writeGlobal([](Preferences& prefs) {
        prefs.setBoolForKey(ZtaAnalyticsPrefs::kDisableKey, true);
        prefs.setBoolForKey(ZtaAnalyticsPrefs::kQAFlagKey, true);
        prefs.setTextForKey(ZtaAnalyticsPrefs::kUserIdKey, "user-1");
        // One more run would overflow an int, so the count is expected to stay at INT_MAX.
        prefs.setIntForKey(ZtaAnalyticsPrefs::kRunCountKey, INT_MAX);
    });
    std::unique_ptr<ZtaAnalyticsPrefs> prefs = ZtaAnalyticsPrefs::CreateWithGlobalPrefs();
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->hasDisabledAnalytics());
    EXPECT_TRUE(prefs->shouldMarkEventsWithQAFlag());
    EXPECT_EQ(prefs->queryUserIdentifier(), "user-1");
    EXPECT_EQ(prefs->getRunCount(), INT_MAX);

    Preferences stored(globalPath(), ZtaAnalyticsPrefs::kPreferenceName, 1);
    ASSERT_TRUE(stored.readPrefs());
    // The fallback is the opposite of the expected value, here and in the next check, so only a
    // value that is really stored can pass.
    EXPECT_TRUE(stored.getBoolForKey(ZtaAnalyticsPrefs::kDisableKey,
                                     ZT::Preferences::Presence::kRequired, false));
    EXPECT_FALSE(stored.getBoolForKey(ZtaAnalyticsPrefs::kPromptedKey,
                                      ZT::Preferences::Presence::kRequired, true));
}

TEST(ZtaAnalyticsPrefs, FailuresGiveNoneAndLeaveTheFile) {
    // A value of another type: the file stays byte for byte.
    writeGlobal([](Preferences& prefs) {
        // The text "3" under a key that needs an int. It is not converted: creation fails, and the
        // file must not be replaced with defaults.
        prefs.setTextForKey(ZtaAnalyticsPrefs::kRunCountKey, "3");
    });
    const std::string before = fileBytes(globalPath());
    EXPECT_FALSE(ZtaAnalyticsPrefs::CreateWithGlobalPrefs());
    EXPECT_EQ(fileBytes(globalPath()), before);

    // A folder that cannot be made (a file stands in its place; root is no exception).
    std::filesystem::remove_all(std::filesystem::path(globalPath()).parent_path().parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the next attempt. It takes the place of the "Analytics" folder, two levels above
    // "global.cfg".
    std::ofstream(std::filesystem::path(globalPath()).parent_path().parent_path().string())
        << "not a folder";
    EXPECT_FALSE(ZtaAnalyticsPrefs::CreateWithGlobalPrefs());
}

TEST(ZtaAnalyticsPrefs, PrimingAsksInTheFilesOrder) {
    const std::string path = std::filesystem::temp_directory_path() / "prime.cfg";
    ZtaAnalyticsPrefs prefs(path);
    ChangedKeys changed;
    prefs.addObserver(&changed);
    prefs._primeDetails();
    // The observer was declared after prefs and is destroyed first, so it has to be taken out
    // before the test ends.
    prefs.removeObserver(&changed);
    // The run count changes twice: once when the absent value is added and once when it is raised
    // for this run, ending at 1. The other four change once.
    EXPECT_EQ(changed.keys,
              (std::vector<std::string>{"raw.isQAFlagEnabled", "raw.user.uuid", "raw.disable",
                                        "raw.hasPromptedForPermission", "raw.runCount",
                                        "raw.runCount"}));
    EXPECT_EQ(prefs.getRunCount(), 1);
}
