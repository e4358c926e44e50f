/*
 * Keeps the user's notification switches and throttle intervals in a Preferences object bound to
 * one file. Getters and setters go through that object under a recursive mutex, and this class
 * observes it, so a reported change leads straight to a store of the file. Construction and reset
 * share one loading path, _init().
 */
#include "companions/qvnotify/QvNotifyPrefs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/PlatformLocations.h"

namespace ZT {
namespace {

// The error code decides, because create_directories also returns false when the folder already
// exists.
bool makeFolders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error;
}

}  // namespace

QvNotifyPrefs& QvNotifyPrefs::getInstance() {
    // Never deleted, so the settings outlive the destruction of static objects at exit.
    static QvNotifyPrefs* instance = new QvNotifyPrefs(defaultFilePath());
    return *instance;
}

std::string QvNotifyPrefs::defaultFilePath() {
    std::string folder;
    PlatformLocations::getUserPreferencesDir(folder);
    return folder + "/Veltro/Services/notifications.cfg";
}

QvNotifyPrefs::QvNotifyPrefs(std::string filePath) : _path(std::move(filePath)) { _init(); }

QvNotifyPrefs::~QvNotifyPrefs() {
    ScopedLock lock(_mutex);
    if (_prefs) {
        _prefs->removeObserver(this);
    }
}

void QvNotifyPrefs::_init() {
    ScopedLock lock(_mutex);
    const size_t slash = _path.rfind('/');
    // A path such as "/notifications.cfg" has its slash at 0 and a bare file name has none:
    // neither has a folder to make.
    if (slash != std::string::npos && slash > 0) {
        makeFolders(_path.substr(0, slash));
    }
    _prefs.reset(new Preferences(_path, kPreferenceName, kVersion));
    _prefs->addObserver(this);
    struct stat info {};
    if (::stat(_path.c_str(), &info) != 0) {
        _prefs->storePrefs();
    }
    _prefs->readPrefs();
}

void QvNotifyPrefs::onPreferenceChanged(Preferences* prefs, const std::string&,
                                        const RefPtr<Preference>&) {
    if (prefs) {
        prefs->storePrefs();
    }
}

bool QvNotifyPrefs::readBool(const std::string& key, bool defaultValue) {
    ScopedLock lock(_mutex);
    if (!_prefs) {
        return true;
    }
    try {
        return _prefs->getBoolForKey(key, false, defaultValue);
    } catch (const std::exception&) {
        // A value of another type in the user's file.
        return defaultValue;
    }
}

bool QvNotifyPrefs::allowsNotifications() { return readBool(kEnabledKey, true); }

void QvNotifyPrefs::setShouldAllowNotifications(bool allow) {
    ScopedLock lock(_mutex);
    if (_prefs) {
        _prefs->setBoolForKey(kEnabledKey, allow);
    }
}

bool QvNotifyPrefs::shouldDisplayNotification(const std::string& key) {
    return readBool(key, true);
}

void QvNotifyPrefs::setShouldDisplayNotification(const std::string& key, bool display) {
    ScopedLock lock(_mutex);
    if (_prefs) {
        _prefs->setBoolForKey(key, display);
    }
}

int QvNotifyPrefs::getNotificationThrottle(const std::string& eventName, int defaultSeconds) {
    ScopedLock lock(_mutex);
    if (!_prefs) {
        return kDefaultThrottleSeconds;
    }
    try {
        // The suffix gives each event name its own key, such as
        // "tessel.product.updates-available-throttle".
        return _prefs->getIntForKey(eventName + kThrottleSuffix, false, defaultSeconds);
    } catch (const std::exception&) {
        return defaultSeconds;
    }
}

void QvNotifyPrefs::setNotificationThrottle(const std::string& eventName, int seconds) {
    ScopedLock lock(_mutex);
    if (_prefs) {
        _prefs->setIntForKey(eventName + kThrottleSuffix, seconds);
    }
}

void QvNotifyPrefs::resetPrefs() {
    // Held from dropping the old object until _init() has built the new one, so no other caller
    // finds the settings missing. _init() locks again, which needs the mutex to be recursive.
    ScopedLock lock(_mutex);
    if (_prefs) {
        _prefs->removeObserver(this);
        _prefs.reset();
    }
    ::unlink(_path.c_str());
    _init();
}

}  // namespace ZT
