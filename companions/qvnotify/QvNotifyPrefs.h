#pragma once

#include <memory>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/Preferences.h"

namespace ZT {

// The user's notification settings in "notifications.cfg" under the user's preferences folder
// ("Veltro/Services"): a master switch, one switch per kind of update and a minimum interval per
// event name. A key read for the first time is stored with its default, and every change is
// written at once. A file that cannot be read or written leaves the values in memory; a value
// of the wrong type reads as the default.
class QvNotifyPrefs : public PreferenceObserver {
  public:
    static constexpr const char* kPreferenceName = "notifications";
    static constexpr int kVersion = 1;
    static constexpr const char* kEnabledKey = "notifications.enabled";
    static constexpr const char* kThrottleSuffix = "-throttle";
    static constexpr int kDefaultThrottleSeconds = 10;

    // The process-wide settings at the user's file; made on first use.
    static QvNotifyPrefs& getInstance();
    // Settings at another file (tests, fuzzing).
    explicit QvNotifyPrefs(std::string filePath);
    ~QvNotifyPrefs() override;

    // "<XDG_CONFIG_HOME>/Veltro/Services/notifications.cfg"
    static std::string defaultFilePath();
    const std::string& filePath() const { return _path; }

    bool allowsNotifications();
    void setShouldAllowNotifications(bool allow);
    bool shouldDisplayNotification(const std::string& key);
    void setShouldDisplayNotification(const std::string& key, bool display);
    int getNotificationThrottle(const std::string& eventName, int defaultSeconds);
    void setNotificationThrottle(const std::string& eventName, int seconds);
    // Drops the settings, deletes the file and starts again from the defaults.
    void resetPrefs();

    void onPreferencesLoaded(Preferences* prefs) override {}
    void onPreferencesStored(Preferences* prefs) override {}
    void onPreferenceChanged(Preferences* prefs, const std::string& key,
                             const RefPtr<Preference>& value) override;

  private:
    void _init();
    bool readBool(const std::string& key, bool defaultValue);

    Mutex _mutex;  // recursive
    std::string _path;
    std::unique_ptr<Preferences> _prefs;
};

}  // namespace ZT
