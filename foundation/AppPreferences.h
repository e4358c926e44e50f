#pragma once

// A program's settings: four preference files in one folder, the settings the runtime itself
// needs, and the choice of the log file at start-up. Every change of any set stores all four.

#include <cstdint>
#include <string>

#include "foundation/AppStrings.h"
#include "foundation/Preferences.h"
#include "foundation/RefPtr.h"

namespace ZT {

class AppPreferences : public PreferenceObserver {
  public:
    static constexpr const char* kServerHttpPortKey = "app.svr.http";
    static constexpr const char* kServerWebsocketPortKey = "app.svr.ws";
    static constexpr const char* kServerHttpEnabledKey = "app.svr.http.enable";
    static constexpr const char* kServerWsEnabledKey = "app.svr.ws.enable";
    static constexpr const char* kUseDebugContentKey = "app.content.useDebug";
    static constexpr const char* kLogToStdOutKey = "app.log.out";
    static constexpr const char* kCanSendAnalyticsKey = "app.raw.events.enabled";
    static constexpr const char* kPathToLogFilesKey = "app.path.log.custom";

    static constexpr const char* kDialogFile = "dialog.prefs";
    static constexpr const char* kClientFile = "client.prefs";
    static constexpr const char* kLastPathsFile = "last_paths.prefs";
    static constexpr const char* kSessionFile = "session.prefs";
    static constexpr int kPrefsVersion = 1;

    // The numbered log files kept in the log folder.
    static constexpr int kLogFilesToKeep = 10;
    static constexpr int kLogFileNumberDigits = 3;

    // strings must be set. programWide puts the files under the system-wide folder.
    AppPreferences(const RefPtr<AppStrings>& strings, bool programWide);
    ~AppPreferences() override;
    AppPreferences(const AppPreferences&) = delete;
    AppPreferences& operator=(const AppPreferences&) = delete;

    bool initialize() { return true; }
    // Stores the four sets; answers the result of the last store.
    bool syncPrefsFile();

    void onPreferencesLoaded(Preferences* prefs) override;
    void onPreferencesStored(Preferences* prefs) override;
    void onPreferenceChanged(Preferences* prefs, const std::string& key,
                             const RefPtr<Preference>& value) override;

    // 0 when the stored number is no port (outside 0..65535).
    virtual uint16_t getServerHttpPort();
    virtual uint16_t getServerWebsocketPort();
    virtual bool getServerHttpEnabled();
    virtual bool getServerWsEnabled();
    virtual std::string getPathToHtmlContent();
    virtual std::string getPathToLogFiles();
    virtual bool shouldLogToStdOut();
    virtual void setCanSendAnalytics(bool canSend);
    virtual bool canSendAnalytics();
    virtual bool getHtmlRootDirectory(std::string& out, bool useDebug);

    RefPtr<Preferences> getDialogPrefs() const { return _dialogPrefs; }
    RefPtr<Preferences> getClientPrefs() const { return _clientPrefs; }
    RefPtr<Preferences> getLastPathsPrefs() const { return _lastPathsPrefs; }
    RefPtr<Preferences> getSessionPrefs() const { return _sessionPrefs; }
    const std::string& getPrefsFolder() const { return _prefsFolder; }
    RefPtr<AppStrings> getAppStrings() const { return _appStrings; }

    static bool GetPrefsFolder(const AppStrings& strings, bool programWide, std::string& out);

  protected:
    RefPtr<Preferences> openSet(const char* fileName, const char* prefName);
    uint16_t readPort(const char* key);

    RefPtr<Preferences> _dialogPrefs;
    RefPtr<Preferences> _clientPrefs;
    RefPtr<Preferences> _lastPathsPrefs;
    RefPtr<Preferences> _sessionPrefs;
    std::string _htmlContentFolder;
    std::string _logFolder;
    RefPtr<AppStrings> _appStrings;
    std::string _prefsFolder;
};

}  // namespace ZT
