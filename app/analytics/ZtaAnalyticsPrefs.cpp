/*
 * Loads the analytics options from a file in the user's data folder, creating it if needed, and
 * counts each successful start. The factory reads the file, asks every getter once so that missing
 * keys receive defaults, raises the run count and stores the result. Callers get either a fully
 * primed object or null.
 */
#include "app/analytics/ZtaAnalyticsPrefs.h"

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"
#include "foundation/Uuid.h"

namespace ZT {

namespace {

constexpr const char* kAnalyticsPrefsFolder = "Tarnby/Analytics/DedudOvirorevODAZ";

}  // namespace

ZtaAnalyticsPrefs::ZtaAnalyticsPrefs(const std::string& filePath)
    : Preferences(filePath, kPreferenceName, kVersion) {}

bool ZtaAnalyticsPrefs::GlobalPrefsPath(std::string& path) {
    std::string dataFolder;
    // On failure the caller's path is left unchanged.
    if (!PlatformLocations::getUserAppSupportDir(dataFolder)) {
        return false;
    }
    path = (std::filesystem::path(dataFolder) / kAnalyticsPrefsFolder / kFileName).string();
    return true;
}

std::unique_ptr<ZtaAnalyticsPrefs> ZtaAnalyticsPrefs::CreateWithGlobalPrefs() {
    std::string path;
    if (!GlobalPrefsPath(path)) {
        return nullptr;
    }
    std::error_code error;
    // Folders that already exist are no error here; the error_code overload reports failures
    // without throwing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) {
        return nullptr;
    }
    std::unique_ptr<ZtaAnalyticsPrefs> prefs(new ZtaAnalyticsPrefs(path));
    try {
        if (prefs->readPrefs()) {
            // Priming comes before storing, so a value of the wrong type throws while the file is
            // still untouched.
            prefs->_primeDetails();
            prefs->storePrefs();
        } else {
            prefs->_primeDetails();
            prefs->storePrefs();
            // A newly written file is read back at once, so a store that did not work shows up now
            // and not at the next start.
            if (!prefs->readPrefs()) {
                throw std::runtime_error("error reading prefs");
            }
        }
    } catch (const std::exception& failure) {
        logTo(prefs->getLoggingComponent(), kLogError,
              std::string("Analytics options unavailable: ") + failure.what());
        return nullptr;
    }
    return prefs;
}

std::string ZtaAnalyticsPrefs::queryUserIdentifier() {
    RefPtr<Preference> stored;
    // Looked up first so that a UUID is generated only when none is stored; the identifier then
    // stays the same from start to start.
    if (getPreferenceForKey(kUserIdKey, stored)) {
        return getTextForKey(kUserIdKey, false, std::string());
    }
    return getTextForKey(kUserIdKey, false, GenerateUUIDString());
}

bool ZtaAnalyticsPrefs::hasDisabledAnalytics() {
    return getBoolForKey(kDisableKey, Presence::kOptional, false);
}

bool ZtaAnalyticsPrefs::shouldMarkEventsWithQAFlag() {
    return getBoolForKey(kQAFlagKey, Presence::kOptional, false);
}

bool ZtaAnalyticsPrefs::hasPromptedForPermission() {
    return getBoolForKey(kPromptedKey, Presence::kOptional, false);
}

int ZtaAnalyticsPrefs::getRunCount() {
    return getIntForKey(kRunCountKey, false, 0);
}

void ZtaAnalyticsPrefs::setRunCount(int count) {
    setIntForKey(kRunCountKey, count);
}

void ZtaAnalyticsPrefs::_primeDetails() {
    // The results are ignored: these calls are made so that missing keys take their defaults
    // before the store.
    shouldMarkEventsWithQAFlag();
    queryUserIdentifier();
    hasDisabledAnalytics();
    hasPromptedForPermission();
    // A new file gives 0 here, so the first start is stored as 1 and the next as 2.
    const int runs = getRunCount();
    // A count edited up to the limit stays there rather than overflow.
    setRunCount(runs < std::numeric_limits<int>::max() ? runs + 1 : runs);
}

}  // namespace ZT
