/*
 * Opens an application's four preference sets, keeps them stored and answers typed questions from
 * them, such as ports, switches and folders. The constructor finds the folder, opens the session
 * and client sets, uses them to choose where logging goes, and then opens the other two. The
 * object observes all four sets, so a change in one leads to a store of them all, and the
 * destructor takes the observer off again.
 */
#include "foundation/AppPreferences.h"

#include <stdexcept>

#include "foundation/AppResources.h"
#include "foundation/AppStrings.h"
#include "foundation/FileActionHelper.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/PlatformLocations.h"

namespace ZT {
namespace {

constexpr uint16_t kNoPort = 0;
constexpr int kHighestPort = 65535;

}  // namespace

// Builds the folder from brand and application name, for example B/A/ below the user's
// preferences, or B/A/preferences/ below the system's support folder when programWide is set.
// Returns false and leaves out untouched when the platform gives no base folder.
bool AppPreferences::GetPrefsFolder(const AppStrings& strings, bool programWide, std::string& out) {
    std::string folder;
    const bool found = programWide ? PlatformLocations::getSystemAppSupportDir(folder)
                                   : PlatformLocations::getUserPreferencesDir(folder);
    if (!found) {
        return false;
    }
    FileActionHelper::AppendPathComponent(folder, strings.getBrand());
    FileActionHelper::AppendPathComponent(folder, strings.getAppName());
    if (programWide) {
        FileActionHelper::AppendPathComponent(folder, "preferences");
    }
    // openSet adds the file name by plain concatenation, so the slash must be there.
    FileActionHelper::AddTrailingSlashIfMissing(folder);
    out = folder;
    return true;
}

AppPreferences::AppPreferences(const RefPtr<AppStrings>& strings, bool programWide)
    : _appStrings(strings) {
    if (!strings) {
        throw std::invalid_argument("AppPreferences needs the application strings");
    }
    AppResources* resources = AppResources::getInstance();
    // The strings are shared through the one AppResources instance; the first ones set stay, and
    // later objects do not replace them.
    if (!resources->getAppStrings()) {
        resources->setAppStrings(strings);
    }
    if (GetPrefsFolder(*strings, programWide, _prefsFolder)) {
        FileActionHelper::CreateFolderIfNotExists(_prefsFolder, true);
    }

    // These two come first because the logging choice below reads them: the client set says
    // whether to log to standard output, the session set may name the log folder.
    _sessionPrefs = openSet(kSessionFile, "session");
    _clientPrefs = openSet(kClientFile, "client_js");

    // This class's own choices: a subclass is not constructed yet.
    if (AppPreferences::shouldLogToStdOut()) {
        Logger::getSharedInstance()->directLoggingComponentToStdOut("UI");
    } else {
        std::string logPath;
        if (FileActionHelper::CreateNumberedPath(AppPreferences::getPathToLogFiles(),
                                                 strings->getAppName() + " app ", "log",
                                                 kLogFilesToKeep, kLogFileNumberDigits, logPath)) {
            // When no numbered path could be made, the logger's default path is left as it was.
            Logger::getSharedInstance()->setDefaultLogPath(logPath);
        }
    }

    _dialogPrefs = openSet(kDialogFile, "dlg_settings");
    _lastPathsPrefs = openSet(kLastPathsFile, "dir_paths");
    syncPrefsFile();
}

// The sets may be held elsewhere after this object is gone: they must not call it then.
AppPreferences::~AppPreferences() {
    for (const RefPtr<Preferences>& prefs :
         {_dialogPrefs, _clientPrefs, _lastPathsPrefs, _sessionPrefs}) {
        if (prefs) {
            prefs->removeObserver(this);
        }
    }
}

RefPtr<Preferences> AppPreferences::openSet(const char* fileName, const char* prefName) {
    RefPtr<Preferences> prefs(new Preferences(_prefsFolder + fileName, prefName, kPrefsVersion));
    // Reading comes before adding the observer, so loading the file does not call back into an
    // object still being constructed.
    prefs->readPrefs();
    prefs->addObserver(this);
    return prefs;
}

bool AppPreferences::syncPrefsFile() {
    bool result = false;
    for (const RefPtr<Preferences>& prefs :
         {_dialogPrefs, _clientPrefs, _lastPathsPrefs, _sessionPrefs}) {
        // Sets not opened yet are null. A change during construction can therefore store those
        // that exist.
        if (prefs) {
            result = prefs->storePrefs();
        }
    }
    return result;
}

void AppPreferences::onPreferencesLoaded(Preferences*) {}
void AppPreferences::onPreferencesStored(Preferences*) {}

void AppPreferences::onPreferenceChanged(Preferences*, const std::string&,
                                         const RefPtr<Preference>&) {
    // Stores at once, so a change does not wait for shutdown to reach the files.
    syncPrefsFile();
}

// A number that is no port is refused rather than cut to its low 16 bits, which would quietly
// pick an unrelated port.
uint16_t AppPreferences::readPort(const char* key) {
    // A missing key reads as 0, the same value a refused number gives, so callers see one "no
    // port" answer. The value is kept as an int until it is checked: 73616 cut to 16 bits would
    // become 8080.
    const int value = _clientPrefs->getIntForKey(key, false, 0);
    if (value < 0 || value > kHighestPort) {
        logTo(_clientPrefs->getLoggingComponent(), kLogError,
              std::string("Ignoring ") + key + ": " + std::to_string(value) + " is not a port");
        return kNoPort;
    }
    return static_cast<uint16_t>(value);
}

uint16_t AppPreferences::getServerHttpPort() {
    return readPort(kServerHttpPortKey);
}

uint16_t AppPreferences::getServerWebsocketPort() {
    return readPort(kServerWebsocketPortKey);
}

bool AppPreferences::getServerHttpEnabled() {
    return _clientPrefs->getBoolForKey(kServerHttpEnabledKey, Preferences::Presence::kOptional,
                                       false);
}

bool AppPreferences::getServerWsEnabled() {
    return _clientPrefs->getBoolForKey(kServerWsEnabledKey, Preferences::Presence::kOptional,
                                       false);
}

bool AppPreferences::shouldLogToStdOut() {
    return _clientPrefs->getBoolForKey(kLogToStdOutKey, Preferences::Presence::kOptional, false);
}

void AppPreferences::setCanSendAnalytics(bool canSend) {
    _clientPrefs->setBoolForKey(kCanSendAnalyticsKey, canSend);
}

// Unlike the other switches here, this one defaults to true, so a missing key means analytics may
// be sent.
bool AppPreferences::canSendAnalytics() {
    return _clientPrefs->getBoolForKey(kCanSendAnalyticsKey, Preferences::Presence::kOptional,
                                       true);
}

std::string AppPreferences::getPathToHtmlContent() {
    // The folder is looked up once and then kept, so a later change of the debug setting has no
    // effect on this object. A failed lookup leaves it empty and is tried again on the next call.
    if (_htmlContentFolder.empty()) {
        const bool useDebug = _clientPrefs->getBoolForKey(kUseDebugContentKey,
                                                          Preferences::Presence::kOptional, false);
        getHtmlRootDirectory(_htmlContentFolder, useDebug);
    }
    return _htmlContentFolder;
}

// Succeeds only if the folder holds an index.html that is not itself a directory; out is written
// only then. The flag is ignored in this implementation.
bool AppPreferences::getHtmlRootDirectory(std::string& out, bool) {
    std::string resources;
    if (!PlatformLocations::getMainBundleResourcesDir(resources)) {
        return false;
    }
    std::string folder = resources;
    FileActionHelper::AppendPathComponent(folder, "html");
    std::string index = folder;
    FileActionHelper::AppendPathComponent(index, "index.html");
    if (!FileActionHelper::DoesPathExist(index) || FileActionHelper::IsDirectory(index)) {
        return false;
    }
    out = folder;
    return true;
}

// Prefers the folder named in the session set and otherwise uses Logs below the user's support
// folder. It is worked out anew on each call, so a changed setting takes effect on the next one.
std::string AppPreferences::getPathToLogFiles() {
    std::string custom = _sessionPrefs->getTextForKey(kPathToLogFilesKey, false, "");
    if (!custom.empty()) {
        FileActionHelper::CreateFolderIfNotExists(custom, true);
        // The result of creating the folder is not looked at; this check decides. A custom path
        // that is a file or cannot be written to is dropped, and the default folder is used.
        if (!FileActionHelper::IsDirectory(custom) || !FileActionHelper::CanWriteToPath(custom)) {
            custom.clear();
        }
    }
    _logFolder = custom;
    if (!_logFolder.empty()) {
        return _logFolder;
    }
    std::string folder;
    PlatformLocations::getUserAppSupportDir(folder);
    FileActionHelper::AppendPathComponent(folder, _appStrings->getBrand());
    FileActionHelper::AppendPathComponent(folder, _appStrings->getAppName());
    FileActionHelper::AppendPathComponent(folder, "Logs");
    FileActionHelper::CreateFolderIfNotExists(folder, true);
    _logFolder = folder;
    return _logFolder;
}

}  // namespace ZT
