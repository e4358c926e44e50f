#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "foundation/FileEvent.h"
#include "foundation/Mutex.h"
#include "foundation/Observable.h"
#include "foundation/Preferences.h"
#include "foundation/RefPtr.h"
#include "service/host/EndpointConfig.h"
#include "service/host/KeyValueNotification.h"
#include "service/host/WebAppServer.h"

namespace ZTL {
class Database;
class SystemData;
}  // namespace ZTL

namespace ZT {

class MaskedString;
class AppStrings;
class LoggingComponent;
class RPC_Client;
class ScheduledTask;
class ServiceComposition;
class TesselAppPreferences;
class Version;

// The server object of "Tarnby Service": one per process. initialize brings the service up in a
// fixed order (strings, preferences, pools, banner, database, listeners, resource tree, tasks);
// the steps and resources that belong to higher libraries come from its composition. It hears the
// key-value resource's notifications and, for now, does nothing with them.
class TesselServer : public WebAppServer,
                     public Observer<std::list<RefPtr<FileEvent>>>,
                     public PreferenceObserver,
                     public Plenora::KeyValueNotificationVisitor {
  public:
    static constexpr uint16_t kDefaultHttpPort = 5099;
    static constexpr uint16_t kDefaultWebSocketPort = 0;
    // The service's own XPC service name.
    static constexpr const char* kXPCServiceName = "com.tarnby.service-xpc";

    // Identity of the service.
    static constexpr const char* kProductName = "Tarnby Service";
    static constexpr uint32_t kBuildStamp = 0xE3C5AAE5u;
    static constexpr int kBuildNumber = 21;
    static constexpr const char* kMilestoneCode = "ZRC";
    static constexpr const char* kBuildDate = "Aug 24 2023";
    static constexpr const char* kBuildTime = "18:54:37";
    static constexpr const char* kPlatformName = "Linux";
    static constexpr const char* kPlatformArchitecture = "x86_64";

    // A null composition makes nothing: every resource is a plain node.
    TesselServer(uint16_t httpPort, uint16_t webSocketPort,
                 std::shared_ptr<ServiceComposition> composition = nullptr);
    ~TesselServer() override;

    // The published server object; null before publishInstance and after the destructor.
    static TesselServer* getInstance();
    static void publishInstance(TesselServer* server);

    // Before initialize: "--noservice" runs without the XPC listener.
    void setNoService(bool noService) { _noService = noService; }

    EResult initialize() override;
    EResult stop() override;
    std::string getHtmlContentPath() override;

    // Builds the service's resource tree under the root (called once by initialize).
    virtual void setUpResourceHandlers(ServerResourceHandlerBase& root, RPC_Client& rpcClient);
    // The resource behind the guard its path's access rule asks for (ResourceAccess).
    RefPtr<ServerResourceHandlerBase> withAccessRule(
        const std::string& path, const RefPtr<ServerResourceHandlerBase>& resource);

    // File events reach the resources that watch folders, not the server.
    void notify(const std::list<RefPtr<FileEvent>>& events) override {}

    void onPreferencesLoaded(Preferences* prefs) override {}
    void onPreferencesStored(Preferences* prefs) override {}
    // Reschedules the product update check when the polling-interval key is stored.
    void onPreferenceChanged(Preferences* prefs, const std::string& key,
                             const RefPtr<Preference>& value) override;
    // Schedules the product update check with the stored interval (the default without one),
    // replacing the one scheduled before; initialize calls it so that a restart keeps checking.
    void scheduleUpdateCheck(Preferences* prefs);

    // Throws std::runtime_error "Webserver already running" once a web server exists.
    void setWebPorts(uint16_t httpPort, uint16_t webSocketPort);

    static Version getServerVersion();
    // "Tarnby Service 2024.0.0"
    static void getServerNameAndVersion(std::string& out);
    // "0x" and eight lower-case hexadecimal digits.
    static void getBuildStamp(std::string& out);
    // Writes the start banner at INFO on "main".
    void logStartBanner();
    // The banner's lines, in order.
    std::vector<std::string> getStartBannerLines() const;
    // A copy of the endpoint configuration: the built-in defaults until initialize has loaded
    // "endpoint.config", and whenever that file is missing or does not verify.
    Plenora::EndpointConfig getEndpointConfig() const;
    std::string getServiceVariation() const;
    bool isQaServiceVariation() const { return getServiceVariation() == "qa"; }
    // The support-folder file that loadEndpointConfig reads.
    static std::string getEndpointConfigPath();
    // Step 7 of initialize: the signed file, or the defaults; an error raised while loading is
    // logged and keeps the configuration as it was.
    void loadEndpointConfig();

    // ---- The product database: start-up, recovery, reset ----

    static constexpr int kDatabaseAttempts = 3;
    // Broadcast after a start-up whose database started empty, with "movedAside".
    static constexpr const char* kDatabaseResetEvent = "tessel.service.database-reset";
    // The handshake's notice after a start-up that restored the product database.
    static constexpr const char* kDatabaseRestoredNotice =
        "restored from its backup at start; products installed since that backup were "
        "registered again from their installation records";
    // The text whose signature is the database's pass phrase. It must never change: the
    // database would no longer open.
    static constexpr const char* kDatabasePassphraseText = "/tmp/.zt_products.db";

    // Composes the machine's hardware identifier; false when it cannot. Tests replace it.
    using HardwareIdentifierSource = std::function<bool(std::string&)>;
    void setHardwareIdentifierSource(HardwareIdentifierSource source);

    // Step 11 of initialize: up to three attempts of initDatabase. After an attempt that failed
    // once the file was reached, the backup is restored or the file moved aside; an attempt
    // that failed before (no hardware identifier, no pass phrase) leaves the file alone. When
    // all fail: logs "Invalid database.", writes the reset request and throws
    // std::runtime_error "Invalid database".
    void startProductDatabase();
    // One attempt: configures the shared database, restores a missing file from the backup on
    // the first attempt, creates a missing database, or opens, checks and upgrades an existing
    // one; then the steps that follow every start-up. Throws when the attempt failed.
    void initDatabase(bool firstAttempt);
    // Restores the default backup; when that fails, moves the database file aside and returns
    // the path it went to (empty when it was restored or nothing was moved).
    std::string backupDatabase();
    // Writes the reset request file for the installer; never throws.
    void resetDatabase();
    void markDatabaseRestored();
    // After every successful attempt: the identity context check, then master set priming
    // (both through the composition).
    void afterDatabaseStartup();
    // A reset moved the database aside and the start began again from the backup or from
    // nothing: the accounts signed in at the reset stay signed in when that copy still reads
    // (whole, under the key, of the current schema) and is newer than the backup (last changed
    // at `backupModified`, seconds since the epoch; -1 without one).
    void keepAccountsOfTheReset(ZTL::Database& db, const MaskedString& key, int64_t backupModified);
    // Re-creates an empty database when the file has gone while the service runs; what
    // initDatabase throws reaches the caller.
    void reinitializeDatabaseIfMissing();
    // When the last start-up found no good backup and began with an empty database: the path
    // the damaged file was moved to; empty otherwise.
    std::string getDatabaseResetAside() const;
    // Whether the last start-up restored the product database from its backup: the rows of
    // what was installed after that backup are missing until registered again.
    bool wasDatabaseRestored() const;
    // Installations without a session key file: an existing database still keyed with the
    // pass phrase of the built-in key moves to the machine's own secret, once. A failed move
    // leaves the file as it was and the database keyed with the old pass phrase (returns false).
    bool moveToMachineKey(ZTL::Database& db, const MaskedString& machineKey,
                          const MaskedString& builtInKey);
    // The move once the machine's key is known not to open the file.
    enum class KeyMove { kMoved, kNotMoved, kNeitherKey };
    KeyMove moveFromBuiltInKey(ZTL::Database& db, const MaskedString& machineKey,
                               const MaskedString& builtInKey);
    // Whether the safety net's backup is under way (its steps and its check take a while).
    bool isDatabaseBackupBusy();
    // A copy of the database's system row; empty before the start-up.
    ZTL::SystemData getSystemData() const;
    // $TARNBY_ROOT/var/opt/Tarnby/.service/reset.req
    static std::string getResetRequestPath();

    // The schema version of the product database, as the handshake reports it; empty until
    // the database start-up has set it.
    std::string getDatabaseVersion() const;
    void setDatabaseVersion(const std::string& version);

    TesselAppPreferences* getPreferences() const { return _preferences.get(); }
    RefPtr<ScheduledTask> getUpdateCheckTask();
    // Seconds since the epoch at the end of initialize; 0 before.
    int64_t getStartTime() const { return _startTime.load(); }
    ServiceComposition& getComposition() { return *_composition; }

    // The service's client preferences (settings such as the package service roots).
    static std::string getClientPreferencesPath();
    // Where the service keeps its product database and analytics store.
    static std::string getProductDatabasePath();
    static std::string getAnalyticsDatabasePath();
    // A new temporary folder followed by "/zt_temp" and the name ("." joins a name that does
    // not start with one); an empty name adds nothing. Throws when no folder can be made.
    static void getTempFilePath(const std::string& name, std::string& path);

  protected:
    RefPtr<ServerResourceHandlerBase> createContentResource() override;
    std::unique_ptr<ServiceEndpoint> createXPCServer(const std::string& serviceName) override;

  private:
    void createPools();
    // The product database's own backups: one now, then after changes settle.
    void startDatabaseSafetyNet();
    void closeDatabase();
    void setSystemData(const ZTL::SystemData& system);
    // The composition's resource for the path, else a plain node of the last component's name.
    RefPtr<ServerResourceHandlerBase> makeResource(const std::string& path);
    RefPtr<ServerResourceHandlerBase> makePreferenceResource();
    RefPtr<ServerResourceHandlerBase> makeUpdateFrequencyResource();
    // The rows that this library builds itself (handshake, event stream, session); null for
    // the others.
    RefPtr<ServerResourceHandlerBase> makeHostResource(const std::string& path);

    std::shared_ptr<ServiceComposition> _composition;
    LoggingComponent* _mainLog;
    LoggingComponent* _serviceLog = nullptr;
    std::unique_ptr<TesselAppPreferences> _preferences;
    bool _noService = false;
    Mutex _taskMutex;  // guards the handle below, which is swapped whole
    RefPtr<ScheduledTask> _updateCheckTask;
    RefPtr<ScheduledTask> _safetyNetTask;
    std::function<bool()> _safetyNetBusy;
    std::atomic<int64_t> _startTime{0};
    mutable Mutex _stateMutex;  // guards the members below, read by request threads
    Plenora::EndpointConfig _endpointConfig;
    std::string _databaseVersion;
    std::string _databaseResetAside;
    bool _databaseRestored = false;
    std::unique_ptr<ZTL::SystemData> _systemData;
    HardwareIdentifierSource _hardwareIdentifierSource;
    // The shared product database once an attempt has configured it; touched only by the
    // start-up and, later, on the database strand.
    ZTL::Database* _database = nullptr;
};

}  // namespace ZT
