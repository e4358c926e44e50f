/*
 * Runs the service: it opens or recovers the product database, sets up job pools and local
 * endpoints, builds the tree of request handlers and keeps the update check scheduled. initialize
 * drives the start in a fixed order, with preferences, pools and endpoint configuration before the
 * database, and the database before the handlers. The database start retries initDatabase,
 * restoring a backup or moving the file aside between attempts; when all attempts fail it leaves a
 * request file for the installer and throws. ServiceComposition is asked first for resources, and
 * this code fills in what it does not make. Configuration and database facts are shared under
 * _stateMutex, scheduled tasks under _taskMutex.
 */
#include "service/host/TesselServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "foundation/AppResources.h"
#include "foundation/AppStrings.h"
#include "foundation/FileActionHelper.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/MachineIDs.h"
#include "foundation/MaskedString.h"
#include "foundation/PlatformLocations.h"
#include "foundation/ScheduledTaskManager.h"
#include "foundation/Uuid.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Serializable.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/MessageWriter.h"
#include "messaging/PassThroughResourceHandler.h"
#include "messaging/PreferenceResource.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServicePaths.h"
#include "messaging/ServiceSocket.h"
#include "model/DateTime.h"
#include "model/FileUtils.h"
#include "model/LibraryVersion.h"
#include "model/UserAccount.h"
#include "model/Utils.h"
#include "model/Version.h"
#include "service/database/Database.h"
#include "service/database/DatabaseUpdater.h"
#include "service/database/DbReader.h"
#include "service/database/DbWriter.h"
#include "service/database/SystemData.h"
#include "service/database/TesselDatabaseException.h"
#include "service/desktop/PromptResource.h"
#include "service/desktop/SelectionResources.h"
#include "service/host/ApiClientRegistry.h"
#include "service/host/DatabaseSecret.h"
#include "service/host/EventStreamResource.h"
#include "service/host/HardwareIdentifier.h"
#include "service/host/PrivilegedResource.h"
#include "service/host/ProductMaintenanceResource.h"
#include "service/host/ProductMaintenanceTasks.h"
#include "service/host/RequestPeer.h"
#include "service/host/ResourceAccess.h"
#include "service/host/ServiceComposition.h"
#include "service/host/ServiceFileModes.h"
#include "service/host/SessionController.h"
#include "service/host/SessionKey.h"
#include "service/host/SessionResource.h"
#include "service/host/TesselAppPreferences.h"
#include "service/host/TesselClientSession.h"
#include "service/host/TesselEventStream.h"
#include "service/host/TesselHandshakeHandler.h"
#include "service/host/XPCServer.h"

namespace ZT {

namespace {

namespace TesselPaths = ServicePaths::Tessel;
namespace QvoPaths = ServicePaths::Qvo;

constexpr const char* kMainCategory = "main";
constexpr const char* kServiceComponent = "TarnbyService";
constexpr const char* kExtraLogFile = "tarnby-service-ext.log";
constexpr const char* kUserAgentPlatform = "linux";
constexpr size_t kBannerRuleWidth = 45;

// Null until publishInstance stores a server, and null again once that server is destroyed; it is
// atomic so that getInstance needs no lock.
std::atomic<TesselServer*> g_instance{nullptr};

constexpr const char* kServerDatabasePool = "kx.p.db";
constexpr const char* kServerDatabaseStrand = "kx.s.db";
constexpr const char* kResetRequestName = "reset.req";
// The reset request is read by the installer, written by root: nobody else may change it.
constexpr unsigned kResetRequestMode = 0644;

// Copies of a file that a killed backup or key move left beside it ("<name>.XXXXXX", as mkstemp
// names them), with the journal and WAL files the library keeps beside a copy it writes: never
// whole, and holding the database's secrets.
bool isUnfinishedCopyName(const std::string& name, const std::string& prefix) {
    constexpr size_t kSuffixLength = 6;  // mkstemp's XXXXXX
    // With the prefix "store.db.", the names "store.db.aB3x9Z" and "store.db.aB3x9Z-wal" match.
    // "store.db.bak" is too short, and "store.db.aB3x9Z.old" fails on what follows the six
    // characters.
    if (name.size() < prefix.size() + kSuffixLength ||
        name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < prefix.size() + kSuffixLength; ++i) {
        // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127
        // can be.
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    const std::string rest = name.substr(prefix.size() + kSuffixLength);
    return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

// Must run before a backup or key move can start, because a copy still being written has the same
// kind of name. Only regular files of the process's own user are deleted; lstat does not follow
// links, so a link with a matching name stays.
void removeUnfinishedCopies(const std::string& file, LoggingComponent* log) {
    const std::string folder = ZTL::FileUtils::Dirname(file);
    const std::string prefix = ZTL::FileUtils::Basename(file) + ".";
    std::vector<std::string> items;
    FileActionHelper::GetDirectoryItems(folder, items);
    for (const std::string& item : items) {
        struct stat info {};
        if (isUnfinishedCopyName(ZTL::FileUtils::Basename(item), prefix) &&
            ::lstat(item.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid() && ::unlink(item.c_str()) == 0) {
            logTo(log, kLogWarning, "Removed the unfinished copy " + item);
        }
    }
}

// An attempt that failed before the database file was reached: the file may well be sound, so
// nothing is restored or moved aside.
class DatabaseNotReached : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a new product database records of the machine; without it an attempt fails before the
// file is reached.
struct DatabaseMachineIdentity {
    std::string hardwareIdentifier;
    std::string machineUuid;
};

// Both identifiers are required. A missing source, one that returns false and one that yields an
// empty text all end in the same error, and a failure to read the machine UUID is turned into
// DatabaseNotReached too. The type matters: startProductDatabase leaves the database file alone
// for it, but restores or moves the file for other exceptions.
DatabaseMachineIdentity ReadDatabaseMachineIdentity(
    const TesselServer::HardwareIdentifierSource& source) {
    DatabaseMachineIdentity identity;
    if (!source || !source(identity.hardwareIdentifier)) {
        identity.hardwareIdentifier.clear();
    }
    if (identity.hardwareIdentifier.empty()) {
        throw DatabaseNotReached("Required system data could not be retrieved.");
    }
    try {
        identity.machineUuid = MachineIDs::GetMachineUUID();
    } catch (const std::exception& error) {
        throw DatabaseNotReached(std::string("Machine identifier could not be read: ") +
                                 error.what());
    }
    return identity;
}

// The product database's key. Without a key file of its own the session key is the built-in
// one, the same everywhere: the database then has a secret of its own, and the built-in pass
// phrase (left in `builtInKey`) only opens a database that has not moved to it yet.
MaskedString DeriveDatabaseKey(MaskedString& builtInKey, LoggingComponent* log) {
    std::string passphrase;
    if (!SessionController::getInstance().deriveDatabasePassphrase(
            TesselServer::kDatabasePassphraseText, passphrase)) {
        throw DatabaseNotReached("The database pass phrase could not be derived.");
    }
    // With a key file of its own, the machine uses the derived pass phrase as the key and
    // builtInKey stays empty. That emptiness is what later keeps OpenProductDatabase from trying a
    // key move.
    if (!HasSessionKeyFile()) {
        std::string secret;
        std::string error;
        bool created = false;
        if (!LoadOrCreateDatabaseSecret(secret, created, error)) {
            WipeString(passphrase);
            throw DatabaseNotReached("The database secret could not be read: " + error);
        }
        if (created) {
            logTo(log, kLogInfo, "Created this machine's database secret");
        }
        // The built-in phrase must be saved before the swap. Afterwards `passphrase` holds the
        // machine's secret and `secret` holds the old phrase, so wiping `secret` clears the
        // phrase, and the wipe further down clears the secret once the masked key is built.
        builtInKey.assign(passphrase.c_str());
        passphrase.swap(secret);
        WipeString(secret);
    }
    const MaskedString key(passphrase.c_str());
    WipeString(passphrase);
    return key;
}

// The tables and the system row of a new database; throws when either cannot be written.
ZTL::SystemData CreateProductDatabase(ZTL::Database& db, const DatabaseMachineIdentity& identity,
                                      const std::string& creatorVersion, LoggingComponent* log) {
    std::string text;
    const int rc = db.CreateTables("");
    if (rc != 0) {
        logTo(log, kLogError, "CreateTables failed: " + ZTL::Database::GetErrorString(rc, text));
        throw TesselDatabaseException("Error creating tables");
    }
    // A new database is its own creator and last updater, so both version fields start equal. The
    // schema version is the current one because the tables have just been created at it.
    ZTL::SystemData system;
    system.instanceUuid = GenerateUUIDString();
    system.machineUuid = identity.machineUuid;
    system.hardwareIdentifier = identity.hardwareIdentifier;
    system.creationDateTime = ZTL::DateTime::CurrentTimeString(ZTL::kFormatISO8601);
    system.creatorVersion = creatorVersion;
    system.updatedVersion = creatorVersion;
    system.schemaVersion = ZTL::Database::CurrentSchemaVersion();
    system.platformOs = ZTL::Utils::GetOSAbbreviation();
    if (!ZTL::DbWriter::Create(system, db)) {
        logTo(log, kLogError, "Failed to intialize product database.");
        db.Close();
        throw TesselDatabaseException("Failed to initialize product database.");
    }
    return system;
}

// Opens an existing database (moving it to the machine's key first when only the built-in one
// opens it), reads every page once and brings its schema up to date; throws when it cannot.
ZTL::SystemData OpenProductDatabase(TesselServer& server, ZTL::Database& db,
                                    const MaskedString& key, const MaskedString& builtInKey,
                                    LoggingComponent* log) {
    std::string text;
    int rc = db.Open();
    // Each open derives the key, the start's dearest step: only a file that the machine's key
    // does not read at all may be under the built-in key, and a failed open is not repeated.
    if (rc == ZTL::Database::kWrongKey && !builtInKey.empty()) {
        // After kMoved the file opens with the key already set on db. After kNotMoved it is still
        // under the old key, so db is switched to that key and the service runs on it for now.
        // After kNeitherKey, rc keeps the wrong-key error and the failure branch below takes over.
        switch (server.moveFromBuiltInKey(db, key, builtInKey)) {
            case TesselServer::KeyMove::kMoved:
                rc = db.Open();
                break;
            case TesselServer::KeyMove::kNotMoved:
                db.SetKey(builtInKey);
                rc = db.Open();
                break;
            case TesselServer::KeyMove::kNeitherKey:
                break;  // what the start-up's recovery is for
        }
    }
    if (rc != 0) {
        // A file that does not open (another key, not a database) is what recovery is for.
        ZTL::Database::GetErrorString(rc, text);
        logTo(log, kLogError, "Database Init Error: " + text);
        db.Close();
        throw TesselDatabaseException("Database Init Error: " + text, rc);
    }
    ZTL::SystemData system;
    if (!ZTL::DbReader::GetSystemData(system, db, true)) {
        db.Close();
        throw TesselDatabaseException::Corrupt("System data could not be retreived");
    }
    // A damaged page elsewhere would only show when a request reads it, and the backup
    // taken at start would copy the damage: every page is read once now.
    std::string damage;
    if (db.QuickCheck(damage) != 0) {
        db.Close();
        throw TesselDatabaseException::Corrupt("Integrity check failed: " + damage);
    }
    // What an upgrade does can depend on the configured store URL, so the endpoint configuration
    // has to be loaded before the database is opened.
    const ZTL::DatabaseUpdater updater(
        ZTL::DatabaseUpgradeData::ForStore(server.getEndpointConfig().urlStore));
    if (ZTL::DatabaseUpdater::NeedsUpdate(system)) {
        const std::string versions = "old version " + system.schemaVersion + " to new version " +
                                     ZTL::Database::CurrentSchemaVersion();
        logTo(log, kLogInfo, "Database update needed - " + versions);
        // A failed schema update ends the attempt with an exception, because the rest of the
        // service expects the current schema.
        if (updater.Update(db, system) != 0) {
            logTo(log, kLogError, "Database update failed - " + versions);
            db.Close();
            throw TesselDatabaseException("Database schema update failed.");
        }
        logTo(log, kLogInfo, "Database update success.");
    }
    // Unlike the update, a failed checkup is only logged: by now the database has opened, passed
    // its page check and reached the current schema.
    if (updater.RunHealthCheckup(db) != 0) {
        logTo(log, kLogError, "Error db health checkup");
    }
    return system;
}

// One row for createPools: the pool gets `threads` threads, and then its strand is attached with
// `strandThreads`.
struct PoolSpec {
    const char* pool;
    int threads;
    const char* strand;
    int strandThreads;
};

// The service's pools and strands, beside the job manager's standard ones.
// clang-format off
constexpr PoolSpec kServicePools[] = {
    {"kx.p.db",      1, "kx.s.db",      0},  // all product database work
    {"kx.p.file",    2, "kx.s.file",    0},  // files (nothing submits to it yet)
    {"kx.s.p",       1, "kx.s.n",       1},  // event delivery
    {"kx.p.axdb",    1, "kx.s.axdb",    0},  // the analytics store
    {"kx.p.mats",    1, "kx.s.mats",    0},  // the analytics upload
    {"kx.p.quillon", 5, "kx.s.quillon", 0},  // identity-service calls
};
// clang-format on

// A path node of the tree (the routing nodes and the rows not built here).
RefPtr<ServerResourceHandlerBase> node(const std::string& name) {
    return RefPtr<ServerResourceHandlerBase>(new PassThroughResourceHandler(name));
}

// "2024.0.0": the service version without its build part.
std::string threePartVersion() {
    const Version version = TesselServer::getServerVersion();
    return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
           std::to_string(version.bug());
}

// "/a/b/session" gives "session"; a text without a slash is returned whole, and one that ends in a
// slash gives an empty name.
std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The XPC listener as one of the server object's endpoints; it hands its requests to the server.
class XPCEndpoint : public ServiceEndpoint {
  public:
    XPCEndpoint(const std::string& serviceName, ServerListener* listener)
        : _server(serviceName), _log(Logger::getSharedInstance()->getLoggingComponent("AppSvr")) {
        _server.setServerListener(listener);
    }
    // Turns an exception from the listener into a logged false, so the server sees an endpoint
    // that did not start instead of an exception passing through its own start.
    bool start() override {
        try {
            _server.start();
            return true;
        } catch (const std::exception& error) {
            logTo(_log, kLogError, error.what());
            return false;
        }
    }
    void stop() override { _server.stop(); }

  private:
    XPCServer _server;
    LoggingComponent* _log;
};

// What the handshake needs of the service, answered by the server object and the session
// controller.
class ServerHandshakeServices : public TesselHandshakeHandler::Services {
  public:
    // Holds a plain reference, so the server must outlive the handshake handler that owns this
    // object.
    explicit ServerHandshakeServices(TesselServer& server) : _server(server) {}

    std::string registerClientSession(const json::Object& content,
                                      const TesselHandshakeHandler::Peer& peer) override {
        // Content that is refused and content that throws while being read end in the same
        // std::runtime_error, which the handshake handler answers with 401.
        TesselClientSession session;
        bool valid = false;
        try {
            valid = session.initWithJsonObject(content);
        } catch (const std::exception&) {
            valid = false;
        }
        if (!valid) {
            throw std::runtime_error("client session info is invalid");
        }
        // Applied after the content was read, so the transport's pid and user name replace
        // whatever the client claimed. For an unknown peer the claimed values stay.
        if (peer.known) {
            session.clientPid = peer.pid;
            session.username = peer.userName;
        }
        return SessionController::getInstance().registerClientSession(session).sessionCookie;
    }
    uint16_t getHttpPort() override { return _server.getHttpPort(); }
    uint16_t getWebSocketPort() override { return _server.getWebSocketPort(); }
    std::string getDatabaseVersion() override { return _server.getDatabaseVersion(); }
    std::string getDatabaseResetNotice() override {
        const std::string aside = _server.getDatabaseResetAside();
        // A start can both restore a backup and move a damaged file aside; the moved file is then
        // the one reported.
        if (!aside.empty()) {
            return "damaged at start and no good backup: it started empty; the damaged file is '" +
                   aside + "'";
        }
        return _server.wasDatabaseRestored() ? std::string(TesselServer::kDatabaseRestoredNotice)
                                             : std::string();
    }
    std::string getAppVersion() override { return threePartVersion(); }
    uint32_t getBuildStamp() override { return TesselServer::kBuildStamp; }
    void populateWebConfig(json::Object& object) override {
        // getEndpointConfig returns a copy, so the JSON is filled without holding the server's
        // lock.
        _server.getEndpointConfig().populateJsonObject(object);
    }

  private:
    TesselServer& _server;
};

}  // namespace

// A null composition is replaced by a plain ServiceComposition. The hardware identifier source is
// only a default; setHardwareIdentifierSource can replace it, and has to do so before initialize,
// where the database start uses it.
TesselServer::TesselServer(uint16_t httpPort, uint16_t webSocketPort,
                           std::shared_ptr<ServiceComposition> composition)
    : WebAppServer(httpPort, webSocketPort, false),
      _composition(composition ? std::move(composition) : std::make_shared<ServiceComposition>()),
      _mainLog(Logger::getSharedInstance()->getLoggingComponent(kMainCategory)),
      _taskMutex(true),
      _systemData(new ZTL::SystemData()),
      _hardwareIdentifierSource([](std::string& out) { return ComposeHardwareIdentifier(out); }) {}

TesselServer::~TesselServer() {
    logTo(_mainLog, kLogInfo, "Releasing service resources.");
    TesselServer* self = this;
    // Clears the published pointer only if it still names this object, so destroying one server
    // does not unpublish another.
    g_instance.compare_exchange_strong(self, nullptr);
    // The preferences were given a plain pointer to this object as observer, so it is withdrawn
    // before the object goes away.
    if (_preferences && _preferences->getClientPrefs()) {
        _preferences->getClientPrefs()->removeObserver(this);
    }
    _preferences.reset();
    ScopedLock lock(_taskMutex);
    if (_updateCheckTask) {
        // The job manager was handed the task as well, so it is marked for removal before this
        // object's own handle is dropped.
        _updateCheckTask->markForRemoval();
        _updateCheckTask.reset();
    }
    if (_safetyNetTask) {
        _safetyNetTask->markForRemoval();
        _safetyNetTask.reset();
    }
}

// The safety net has three parts: a first job that goes to the database strand now, a task that is
// scheduled, and a function telling whether a backup is running. The last two are stored before
// the first job is submitted, so isDatabaseBackupBusy can already answer while that job runs.
void TesselServer::startDatabaseSafetyNet() {
    ProductMaintenanceTasks::SafetyNet net =
        ProductMaintenanceTasks().createSafetyNet(ProductMaintenanceTasks::SafetyNetTiming());
    {
        ScopedLock lock(_taskMutex);
        _safetyNetTask = net.task;
        _safetyNetBusy = net.busy;
    }
    JobManager::getInstance().submitJob(net.first, kServerDatabasePool, kServerDatabaseStrand, 0);
    JobManager::getInstance().scheduleTask(net.task);
}

// The function is copied out under the lock and called after its release, so its work does not
// hold up the task handles. Before the safety net starts it is empty, and the answer is false.
bool TesselServer::isDatabaseBackupBusy() {
    std::function<bool()> busy;
    {
        ScopedLock lock(_taskMutex);
        busy = _safetyNetBusy;
    }
    return busy && busy();
}

TesselServer* TesselServer::getInstance() {
    return g_instance.load();
}

// Stores a plain pointer and takes no ownership; the caller keeps the server alive, and the
// server's destructor withdraws it.
void TesselServer::publishInstance(TesselServer* server) {
    g_instance.store(server);
}

namespace {

// Used for both the preferences object and getClientPreferencesPath, so the path that is reported
// is built from the same names as the one in use.
RefPtr<AppStrings> serviceStrings() {
    return RefPtr<AppStrings>(new AppStrings("Veltro", "Service", "Service", "tessel", "tessel"));
}

}  // namespace

std::string TesselServer::getClientPreferencesPath() {
    std::string folder;
    AppPreferences::GetPrefsFolder(*serviceStrings(), true, folder);
    return folder + AppPreferences::kClientFile;
}

// The order carries dependencies: pools before database jobs, endpoint configuration before the
// database, because schema upgrades read it, and ports before the base class starts. An exception
// from the database start leaves this method. A failed WebAppServer::initialize does not: it is
// logged, the remaining steps still run, and its result is returned at the end.
EResult TesselServer::initialize() {
    _preferences.reset(new TesselAppPreferences(serviceStrings(), true));

    std::string logDir;
    PlatformLocations::getSystemLogDir(logDir);
    Logger::getSharedInstance()->setDefaultLogPath(logDir + "/Veltro/" + kExtraLogFile);

    createPools();
    _serviceLog = Logger::getSharedInstance()->getLoggingComponent(kServiceComponent);
    if (_preferences->getClientPrefs()) {
        _preferences->getClientPrefs()->addObserver(this);
    }
    loadEndpointConfig();

    logStartBanner();
    std::string userAgent =
        "qvo/" + getServerVersion().GetLegacyVersionString() + "/" + kUserAgentPlatform;
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    std::transform(userAgent.begin(), userAgent.end(), userAgent.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    HttpRequestsUserAgent::getInstance() = userAgent;

    std::string appSupport;
    PlatformLocations::getSystemAppSupportDir(appSupport);
    logTo(_mainLog, kLogDebug, "prefs dir for Server: " + appSupport);

    // Files an earlier build or a person left readable by others: before anything reads them.
    ServiceFileModes::repair(ServiceFileModes::serviceRules(), _mainLog);
    // Throws when the database cannot be opened: nothing below runs then.
    _composition->startProductDatabase(*this);
    // A composition may leave the product database unstarted; _database is then null and there is
    // nothing to back up.
    if (_database != nullptr) {
        startDatabaseSafetyNet();
    }
    // A backup may be older than the last install: both a restore and a reset register again
    // what is installed.
    if (!getDatabaseResetAside().empty() || wasDatabaseRestored()) {
        _composition->productDatabaseWasReset(*this);
    }
    _composition->configureAnalyticsStore(*this);
    _composition->configurePackageService(*this);

    ::unlink(getResetRequestPath().c_str());

    logTo(_mainLog, kLogInfo, "Enabling local IPC...");
    enableDomainSocket(ServiceSocketPath());
    setWebPorts(_preferences->getServerHttpPort(), _preferences->getServerWebsocketPort());
    if (!_noService) {
        setXPCService(kXPCServiceName);
    }
    // The web servers stay off whatever the preferences say; events wait for a web client.
    setHttpEnabled(false);
    setWebSocketEnabled(false);
    setWebClientsReady(false);

    logTo(_mainLog, kLogInfo, "Initializing web app server...");
    // The switches and ports above are set before this call because the base class starts from
    // them.
    const EResult result = WebAppServer::initialize();
    if (result != 0) {
        logTo(_mainLog, kLogError, "WebAppServer::initialize() returned " + std::to_string(result));
    }
    AppResources::getInstance()->addResourceSubPath("html/images");
    // The process-wide registries that the tree's resources and the transports share.
    SessionController::getInstance();
    TesselEventStream::getInstance();
    Plenora::ApiClientRegistry::getInstance();
    _composition->createSelfUpdateController(*this);
    setUpResourceHandlers(*this, *this);
    _composition->schedulePeriodicTasks(*this);
    // The observer only reports later changes, so the first check has to be scheduled here from
    // the stored period.
    scheduleUpdateCheck(_preferences->getClientPrefs().get());
    _composition->submitStartupJobs(*this);
    // Set last, so it marks the moment the start was complete, not when it began.
    _startTime.store(static_cast<int64_t>(std::time(nullptr)));
    return result;
}

// Running work is cancelled first, while the server's transports are still up; then the base class
// shuts them down.
EResult TesselServer::stop() {
    logTo(_mainLog, kLogInfo, "Stopping services");
    if (_composition) {
        _composition->cancelRunningWork(*this);
    }
    return WebAppServer::stop();
}

std::string TesselServer::getHtmlContentPath() {
    return _preferences ? _preferences->getPathToHtmlContent() : std::string();
}

// Each pool is given its threads before the strand is attached to it by name, so this has to run
// before a job names one of these pools.
void TesselServer::createPools() {
    JobManager& jobs = JobManager::getInstance();
    for (const PoolSpec& spec : kServicePools) {
        jobs.addPoolThreads(spec.pool, spec.threads);
        jobs.addStrandToPool(spec.pool, spec.strand, spec.strandThreads);
    }
}

// Tries the composition, then this server's own resources, and at last a plain path node named
// after the final part of the path. The result is therefore never empty: a path that nobody
// implements still takes its place in the tree.
RefPtr<ServerResourceHandlerBase> TesselServer::makeResource(const std::string& path) {
    RefPtr<ServerResourceHandlerBase> resource = _composition->createResource(path, *this);
    if (!resource) {
        resource = makeHostResource(path);
    }
    return resource ? resource : node(lastComponent(path));
}

RefPtr<ServerResourceHandlerBase> TesselServer::makeHostResource(const std::string& path) {
    if (path == ServicePaths::kContentPath) {
        // The base class is named explicitly. A plain call would reach the override below, which
        // calls makeResource and so comes back here without end.
        return WebAppServer::createContentResource();
    }
    if (path == TesselPaths::kHandshakePath) {
        return RefPtr<ServerResourceHandlerBase>(
            new TesselHandshakeHandler(std::make_shared<ServerHandshakeServices>(*this)));
    }
    if (path == TesselPaths::EventStream::kPath) {
        return RefPtr<ServerResourceHandlerBase>(new EventStreamResource());
    }
    if (path == TesselPaths::Maintenance::kProductPath) {
        return RefPtr<ServerResourceHandlerBase>(
            new ProductMaintenanceResource(ProductMaintenanceTasks()));
    }
    if (path == TesselPaths::kBrowseDirPath || path == TesselPaths::kBrowseFilePath) {
        // Without preferences the handle stays empty, and the selection resources are made without
        // remembered folders.
        RefPtr<Preferences> lastPaths;
        if (_preferences) {
            lastPaths = _preferences->getLastPathsPrefs();
        }
        if (path == TesselPaths::kBrowseDirPath) {
            return RefPtr<ServerResourceHandlerBase>(new FolderSelectionResource(this, lastPaths));
        }
        return RefPtr<ServerResourceHandlerBase>(new FileSelectionResource(this, lastPaths));
    }
    if (path == TesselPaths::kPromptPath) {
        return RefPtr<ServerResourceHandlerBase>(new PromptResource());
    }
    if (path == TesselPaths::kSessionPath) {
        // Ports and version are read once, while the tree is being built, so setWebPorts has to
        // come earlier, as it does in initialize.
        SessionServerInfo info;
        info.httpPort = getHttpPort();
        info.wsPort = getWebSocketPort();
        getServerNameAndVersion(info.serverVersion);
        getBuildStamp(info.buildStamp);
        return RefPtr<ServerResourceHandlerBase>(new SessionResource(info));
    }
    return RefPtr<ServerResourceHandlerBase>();
}

RefPtr<ServerResourceHandlerBase> TesselServer::createContentResource() {
    return makeResource(ServicePaths::kContentPath);
}

std::unique_ptr<ServiceEndpoint> TesselServer::createXPCServer(const std::string& serviceName) {
    // The composition may supply its own endpoint; an empty result selects the XPC listener of
    // this file, with this server as receiver of the requests.
    std::unique_ptr<ServiceEndpoint> endpoint = _composition->createXPCServer(serviceName, *this);
    if (!endpoint) {
        endpoint.reset(new XPCEndpoint(serviceName, this));
    }
    return endpoint;
}

RefPtr<ServerResourceHandlerBase> TesselServer::makePreferenceResource() {
    // Uses _preferences without a test, so it may only be called once initialize has created them.
    RefPtr<PreferenceResource> resource(
        new PreferenceResource("client", _preferences->getClientPrefs()));
    // Any local user may read the settings; only a privileged peer may change the root
    // service's settings.
    resource->setUpdateGuard(
        [](const ServerRequest& request) { return RequestPeer(request).isPrivileged(); });
    return resource;
}

namespace {

constexpr int16_t kAnswered = 0;
constexpr int16_t kUnknownFrequencyStatus = 400;
constexpr int16_t kNoPreferencesStatus = 500;

// The period a frequency's name gives the update check; false for a name that is none.
bool periodOfFrequency(const std::string& name, int& seconds) {
    // Names are compared exactly, including case, and `seconds` is left untouched when no row
    // matches.
    for (const TesselAppPreferences::UpdateFrequency& row :
         TesselAppPreferences::kUpdateFrequencies) {
        if (name == row.name) {
            seconds = row.seconds;
            return true;
        }
    }
    return false;
}

// The name of a stored period; empty for one that no frequency gives (set by hand).
std::string frequencyOfPeriod(int seconds) {
    // If two rows shared a period, the name of the first would be given.
    for (const TesselAppPreferences::UpdateFrequency& row :
         TesselAppPreferences::kUpdateFrequencies) {
        if (seconds == row.seconds) {
            return row.name;
        }
    }
    return std::string();
}

// Answers with the body; 0 (answered) for a success, else the error status set on the writer.
int16_t answerJson(const RefPtr<ServerRequest>& request, int16_t status,
                   const SerializableJsonObject& body) {
    // The error status is set on the writer before the body is added. Without a writer there is
    // nowhere to put a body, and only the status is returned.
    if (const RefPtr<MessageWriter> writer = request->getMessageWriter()) {
        if (status != kAnswered) {
            writer->setError(status);
        }
        writer->addToMessage(body);
    }
    return status;
}

}  // namespace

RefPtr<ServerResourceHandlerBase> TesselServer::makeUpdateFrequencyResource() {
    // {"frequency": name, "interval": seconds}: the machine's update check, read by anyone and
    // changed under the access rule of its path (an administrator's: the check serves everyone).
    const auto current = [this](const RefPtr<ServerRequest>& request) {
        // Falls back to the default period when there are no client preferences, so reading
        // succeeds even where a change would get status 500.
        RefPtr<Preferences> client = _preferences->getClientPrefs();
        const int seconds =
            client ? client->getIntForKey(TesselAppPreferences::kPollingIntervalKey, false,
                                          TesselAppPreferences::kDefaultPollingIntervalSeconds)
                   : TesselAppPreferences::kDefaultPollingIntervalSeconds;
        SerializableJsonObject body;
        body.string("frequency", frequencyOfPeriod(seconds)).int32("interval", seconds);
        return answerJson(request, kAnswered, body);
    };
    RefPtr<BasicServerHandlerPart> part(new BasicServerHandlerPart(TesselPaths::kUpdateFrequency));
    part->setGetHandler(current);
    part->setUpdateHandler([this, current](const RefPtr<ServerRequest>& request) -> int16_t {
        json::Object content;
        std::string name;
        int seconds = 0;
        // Evaluated left to right, each test needing the one before: the body must parse, hold a
        // string "frequency", and that string must be a known name. All three failures get the
        // same 400, and nothing has been stored by then.
        if (!request->getJsonContent(content) ||
            !GetJsonType<json::String>("frequency", name, content) ||
            !periodOfFrequency(name, seconds)) {
            SerializableJsonObject body;
            body.int32("status", kUnknownFrequencyStatus)
                .string("message", "Unknown update frequency");
            return answerJson(request, kUnknownFrequencyStatus, body);
        }
        RefPtr<Preferences> client = _preferences->getClientPrefs();
        if (!client) {
            SerializableJsonObject body;
            body.int32("status", kNoPreferencesStatus)
                .string("message", "The service has no preferences");
            return answerJson(request, kNoPreferencesStatus, body);
        }
        client->setIntForKey(TesselAppPreferences::kPollingIntervalKey, seconds);
        // Scheduled directly, so the new period is in force before the answer goes out. Should the
        // preference observer fire for the same change, the later call merely replaces the task.
        scheduleUpdateCheck(client.get());
        // Answers through the read handler, so the client is told what is now stored and not an
        // echo of its request.
        return current(request);
    });
    return part;
}

RefPtr<ServerResourceHandlerBase> TesselServer::withAccessRule(
    const std::string& path, const RefPtr<ServerResourceHandlerBase>& resource) {
    const ResourceAccess::Rule* rule = ResourceAccess::Find(path);
    if (rule == nullptr) {
        // A node nobody said who may use is root's alone until someone does.
        logTo(_mainLog, kLogError, "No access rule for " + path + ": only root may use it");
        return PrivilegedResource::Guard(resource);
    }
    // kAdministrator guards every kind of request. kAdministratorToChange guards only post, update
    // and delete, so reading stays open. For kAnyone and kOwner this method adds no guard and
    // hands the resource back as it came.
    switch (rule->who) {
        case ResourceAccess::Who::kAdministrator:
            return PrivilegedResource::Guard(resource);
        case ResourceAccess::Who::kAdministratorToChange:
            return PrivilegedResource::Guard(
                resource, {eServerRequestPost, eServerRequestUpdate, eServerRequestDelete});
        case ResourceAccess::Who::kAnyone:
        case ResourceAccess::Who::kOwner:
            break;
    }
    return resource;
}

// Builds two branches, tessel and qvo, from the leaves up. The children are added to the bare node
// first, and the node is wrapped in its access rule only when it is hung under its parent, because
// the guard may be a different object from the node it protects.
void TesselServer::setUpResourceHandlers(ServerResourceHandlerBase& root, RPC_Client&) {
    auto debug = [this](const std::string& text) { logTo(_mainLog, kLogDebug, text); };
    debug("Setting up resource handlers");
    // Every node goes in with the access rule of its path (ResourceAccess).
    const auto made = [this](const std::string& path) {
        return withAccessRule(path, makeResource(path));
    };
    const auto named = [this](const std::string& path) {
        // For nodes that only route: they are made straight from the last part of the path,
        // without asking the composition for a resource.
        return withAccessRule(path, node(lastComponent(path)));
    };

    // Made here but added further down, after the maintenance node, so creation order and order in
    // the tree differ.
    RefPtr<ServerResourceHandlerBase> system = made(TesselPaths::System::kPath);
    RefPtr<ServerResourceHandlerBase> prefsNode = node(TesselPaths::kPrefs);
    prefsNode->addHandler(makePreferenceResource());
    prefsNode->addHandler(
        withAccessRule(TesselPaths::kUpdateFrequencyPath, makeUpdateFrequencyResource()));
    RefPtr<ServerResourceHandlerBase> prefs = withAccessRule(TesselPaths::kPrefsPath, prefsNode);

    debug("Adding v1 handlers");
    RefPtr<ServerResourceHandlerBase> v1Node = node(ServicePaths::kV1);
    const std::pair<const char*, const char*> v1Rows[] = {
        {TesselPaths::kHandshakePath, "TesselHandshakeHander added"},
        {TesselPaths::UserAccount::kPath, "UserAccountResource added"},
        {TesselPaths::Products::kPath, "ProductResource added"},
        {TesselPaths::kSelfUpdatePath, "SelfUpdateResource added"},
        {TesselPaths::EventStream::kPath, "EventStreamResource added"},
        {TesselPaths::SupportPackage::kPath, "SupportPackageResource added"},
        {TesselPaths::kSessionPath, "SessionResource added"},
    };
    for (const auto& row : v1Rows) {
        v1Node->addHandler(made(row.first));
        debug(row.second);
    }

    debug("Adding v1/maintenance handlers");
    RefPtr<ServerResourceHandlerBase> maintenance = node(TesselPaths::Maintenance::kName);
    // The two maintenance leaves skip the rule lookup of `made`; the rule put on their common
    // parent stands in front of both.
    maintenance->addHandler(makeResource(TesselPaths::Maintenance::kProductPath));
    debug("ProductMaintenanceResource added");
    maintenance->addHandler(makeResource(TesselPaths::Maintenance::kAnalyticsPath));
    debug("AnalyticsMaintenanceResource added");

    // Backups and analytics upkeep make root write and send: the whole node is guarded.
    v1Node->addHandler(withAccessRule(TesselPaths::Maintenance::kPath, maintenance));
    v1Node->addHandler(system);
    const char* const desktopPaths[] = {TesselPaths::kBrowseDirPath, TesselPaths::kBrowseFilePath,
                                        TesselPaths::FileUtils::kPath, TesselPaths::kPromptPath,
                                        TesselPaths::kLaunchPath};
    for (const char* path : desktopPaths) {
        v1Node->addHandler(made(path));
    }
    v1Node->addHandler(prefs);
    v1Node->addHandler(made(TesselPaths::kResourceMapPath));
    debug("System handlers added");

    RefPtr<ServerResourceHandlerBase> tessel = named(TesselPaths::kPath);
    tessel->addHandler(withAccessRule(TesselPaths::kV1Path, v1Node));
    root.addHandler(tessel);

    // A second node with the same name as the one above; the two do not clash because each hangs
    // under its own parent.
    RefPtr<ServerResourceHandlerBase> qvoV1 = node(ServicePaths::kV1);
    const char* const qvoPaths[] = {QvoPaths::kAuthorizePath, QvoPaths::Service::kPath,
                                    QvoPaths::kUserPath,      QvoPaths::kProductsPath,
                                    QvoPaths::kKvpPath,       QvoPaths::Analytics::kPath};
    for (const char* path : qvoPaths) {
        qvoV1->addHandler(made(path));
    }
    RefPtr<ServerResourceHandlerBase> qvo = named(QvoPaths::kPath);
    qvo->addHandler(withAccessRule(QvoPaths::kV1Path, qvoV1));
    root.addHandler(qvo);
}

// Reacts to a single key, the one that announces a changed polling interval, and reads the period
// itself afresh in scheduleUpdateCheck.
void TesselServer::onPreferenceChanged(Preferences* prefs, const std::string& key,
                                       const RefPtr<Preference>&) {
    if (key != TesselAppPreferences::kPollingIntervalChangedKey || prefs == nullptr) {
        return;
    }
    scheduleUpdateCheck(prefs);
}

// Brings the scheduled check in line with the stored period, replacing an earlier task. It can be
// called repeatedly, and from initialize, the observer or a request; a null `prefs` means the
// default period.
void TesselServer::scheduleUpdateCheck(Preferences* prefs) {
    int seconds = prefs != nullptr
                      ? prefs->getIntForKey(TesselAppPreferences::kPollingIntervalKey, false,
                                            TesselAppPreferences::kDefaultPollingIntervalSeconds)
                      : TesselAppPreferences::kDefaultPollingIntervalSeconds;
    // Tested before the minimum, so that the value for no periodic check is never taken for a
    // period that is too short and raised to one.
    if (seconds == TesselAppPreferences::kNoPeriodicCheck) {
        logTo(_serviceLog, kLogInfo, "PrefUpdated: no periodic product check");
        RefPtr<ScheduledTask> previous;
        {
            ScopedLock lock(_taskMutex);
            // The old task is swapped out under the lock but marked only after its release, so no
            // call into the task is made while _taskMutex is held.
            previous = _updateCheckTask;
            _updateCheckTask = RefPtr<ScheduledTask>();
        }
        if (previous) {
            previous->markForRemoval();
        }
        return;
    }
    if (seconds < TesselAppPreferences::kMinPollingIntervalSeconds) {
        logTo(_serviceLog, kLogWarning,
              "PrefUpdated: product check interval of " + std::to_string(seconds) +
                  " seconds is below the minimum; using " +
                  std::to_string(TesselAppPreferences::kMinPollingIntervalSeconds));
        // The raised value is used for this task only; the preference keeps the number that was
        // set.
        seconds = TesselAppPreferences::kMinPollingIntervalSeconds;
    }
    logTo(
        _serviceLog, kLogInfo,
        "PrefUpdated: setting product check interval to " + std::to_string(seconds) + " seconds ");
    // A period is fixed when the task is created, so a change means a new task and not an altered
    // one.
    RefPtr<ScheduledTask> task = ProductMaintenanceTasks().createCheckForUpdatesTask(seconds);
    RefPtr<ScheduledTask> previous;
    {
        ScopedLock lock(_taskMutex);
        previous = _updateCheckTask;
        _updateCheckTask = task;
    }
    if (previous) {
        // The old task is marked before the new one is scheduled, so a change of period does not
        // leave both in place.
        previous->markForRemoval();
    }
    JobManager::getInstance().scheduleTask(task);
}

RefPtr<ScheduledTask> TesselServer::getUpdateCheckTask() {
    ScopedLock lock(_taskMutex);
    return _updateCheckTask;
}

// Ports can only be changed while no web server exists; after that the call throws and the old
// ports stay.
void TesselServer::setWebPorts(uint16_t httpPort, uint16_t webSocketPort) {
    if (hasWebServers()) {
        throw std::runtime_error("Webserver already running");
    }
    setPorts(httpPort, webSocketPort);
}

Version TesselServer::getServerVersion() {
    return Version(2024, 0, 0, 0);
}

void TesselServer::getServerNameAndVersion(std::string& out) {
    out = std::string(kProductName) + " " + threePartVersion();
}

void TesselServer::getBuildStamp(std::string& out) {
    // Exactly "0x", eight hex digits and the closing zero.
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08x", kBuildStamp);
    out = text;
}

std::vector<std::string> TesselServer::getStartBannerLines() const {
    const std::string versionText = threePartVersion();
    const std::string rule(kBannerRuleWidth, '-');
    return {
        std::string(kBannerRuleWidth, '='),
        "Veltro Application Service | System |",
        " v" + versionText + " (b:" + std::to_string(kBuildNumber) + ") ",
        rule,
        rule,
        std::string("Built on ") + kBuildDate + " @ " + kBuildTime,
        std::string("Platform: ") + kPlatformName + " (" + kPlatformArchitecture + ")",
        std::string("Milestone code: ") + kMilestoneCode,
        "Service class: " + getServiceVariation(),
    };
}

void TesselServer::logStartBanner() {
    for (const std::string& line : getStartBannerLines()) {
        logTo(_mainLog, kLogInfo, line);
    }
}

// Returns a copy made under the lock, so the caller can go on reading it while another thread
// stores a new configuration.
Plenora::EndpointConfig TesselServer::getEndpointConfig() const {
    ScopedLock lock(_stateMutex);
    return _endpointConfig;
}

std::string TesselServer::getServiceVariation() const {
    ScopedLock lock(_stateMutex);
    return _endpointConfig.serviceVariation;
}

std::string TesselServer::getEndpointConfigPath() {
    return ServiceSupportFolder() + "/" + Plenora::EndpointConfig::kFileName;
}

void TesselServer::loadEndpointConfig() {
    // The file is read into a copy that starts from the current values, without the lock, since
    // file access can be slow. Only the final assignment is locked, so readers see either the old
    // configuration or the new one, never a mixture.
    Plenora::EndpointConfig config = getEndpointConfig();
    Plenora::LoadEndpointConfig(getEndpointConfigPath(), config, _mainLog);
    ScopedLock lock(_stateMutex);
    _endpointConfig = config;
}

std::string TesselServer::getDatabaseVersion() const {
    ScopedLock lock(_stateMutex);
    return _databaseVersion;
}

void TesselServer::setDatabaseVersion(const std::string& version) {
    ScopedLock lock(_stateMutex);
    _databaseVersion = version;
}

// "log" and ".log" both give "<folder>/zt_temp.log", and an empty name gives "<folder>/zt_temp".
// Only the folder is created here, not the file; when that fails the method throws and `path` is
// unchanged.
void TesselServer::getTempFilePath(const std::string& name, std::string& path) {
    std::string folder;
    if (!FileActionHelper::CreateTemporaryFolder(folder)) {
        throw std::runtime_error("Could not create a temporary folder");
    }
    path = folder + "/zt_temp";
    if (!name.empty()) {
        path += name[0] == '.' ? name : "." + name;
    }
}

std::string TesselServer::getProductDatabasePath() {
    return ServiceDatabasePath();
}

std::string TesselServer::getAnalyticsDatabasePath() {
    std::string shared;
    PlatformLocations::getSharedDir(shared);
    return shared + "/Veltro/.service/analytics.db";
}

// ---- The product database ----

void TesselServer::setHardwareIdentifierSource(HardwareIdentifierSource source) {
    _hardwareIdentifierSource = std::move(source);
}

std::string TesselServer::getResetRequestPath() {
    return ZTL::FileUtils::Dirname(getProductDatabasePath()) + "/" + kResetRequestName;
}

ZTL::SystemData TesselServer::getSystemData() const {
    ScopedLock lock(_stateMutex);
    return *_systemData;
}

// The locked block ends before setDatabaseVersion, which takes the same mutex itself. Going
// through this method keeps the reported database version equal to the row's schema version.
void TesselServer::setSystemData(const ZTL::SystemData& system) {
    {
        ScopedLock lock(_stateMutex);
        *_systemData = system;
    }
    setDatabaseVersion(system.schemaVersion);
}

// For a damaged file, attempt 1 fails in OpenProductDatabase and backupDatabase then either
// restores the backup or moves the file aside; attempt 2 opens the restored file or creates an
// empty one. Returning normally means the database is open and ready. After kDatabaseAttempts
// failures the installer is asked for a reset and the exception stops the service's start.
void TesselServer::startProductDatabase() {
    removeUnfinishedCopies(getProductDatabasePath(), _mainLog);
    removeUnfinishedCopies(ProductMaintenanceTasks().defaultBackupFile(), _mainLog);
    std::string aside;
    for (int attempt = 1; attempt <= kDatabaseAttempts; ++attempt) {
        bool reached = true;
        try {
            // Only the first attempt may treat a missing file as missing at start. Later the file
            // may be gone because backupDatabase moved it, after its restore had already failed,
            // so trying the backup again would be pointless.
            initDatabase(attempt == 1);
            // The reset is recorded only once an attempt has succeeded.
            if (!aside.empty()) {
                // Never silent: the log, "qv1 service info" and an event of the application.
                logTo(_mainLog, kLogCritical,
                      "The product database was damaged and no good backup existed: it starts "
                      "empty, and the damaged file was moved to '" +
                          aside + "'");
                ScopedLock lock(_stateMutex);
                _databaseResetAside = aside;
            }
            return;
        } catch (const DatabaseNotReached& error) {
            // This handler must stand before the general one, which would catch the same exception
            // and have a sound file restored over or moved.
            reached = false;
            logTo(_mainLog, kLogError, "Error initializing database");
            logTo(_mainLog, kLogError, std::string("reason: ") + error.what());
        } catch (const std::exception& error) {
            logTo(_mainLog, kLogError, "Error initializing database");
            logTo(_mainLog, kLogError, std::string("reason: ") + error.what());
        }
        if (reached) {
            const std::string movedTo = backupDatabase();
            // An empty result means restored, or not moved; the name from an earlier attempt is
            // then kept.
            if (!movedTo.empty()) {
                aside = movedTo;
            }
        }
        // initDatabase opens an existing file only if the handle is not open already. Without this
        // close, the next attempt could skip the opening and its checks.
        closeDatabase();
    }
    logTo(_mainLog, kLogCritical, "Invalid database.");
    resetDatabase();
    throw std::runtime_error("Invalid database");
}

// The pointer is kept after closing, because it names the shared instance, which the next
// initDatabase configures and opens again. A failed close is logged and not passed on.
void TesselServer::closeDatabase() {
    if (_database == nullptr) {
        return;
    }
    const int rc = _database->Close();
    if (rc != 0) {
        std::string text;
        logTo(_mainLog, kLogError,
              "Can't close database: " + ZTL::Database::GetErrorString(rc, text));
    }
}

// One attempt. Identity and key come first, since they can fail without the file having been
// touched. Then the shared database is configured, and the file is restored, created or opened. If
// the file exists and the handle is already open, neither of the last two branches runs and the
// stored system data stays as it was.
void TesselServer::initDatabase(bool firstAttempt) {
    const std::string creatorVersion = ZTL::Version(2024, 0, 0).GetVersionString();
    const DatabaseMachineIdentity identity = ReadDatabaseMachineIdentity(_hardwareIdentifierSource);
    logTo(_mainLog, kLogDebug, "Service " + creatorVersion + " on machine " + identity.machineUuid);

    MaskedString builtInKey;
    const MaskedString key = DeriveDatabaseKey(builtInKey, _mainLog);
    ZTL::Database::ConfigureSharedInstance(getProductDatabasePath(), true, key);
    ZTL::Database& db = ZTL::Database::GetSharedInstance();
    // Points at the process-wide instance and owns nothing. It is set before the file is opened,
    // so closeDatabase can clean up after a failure further down.
    _database = &db;
    db.SetKey(key);  // a later attempt, or an earlier key whose move failed
    db.SetJobDispatcher([](const RefPtr<Job>& job) {
        JobManager::getInstance().submitJob(job, kServerDatabasePool, kServerDatabaseStrand, 0);
    });

    // Asked once and remembered, because the restore below can make the file exist.
    const bool missingAtStart = firstAttempt && !db.Exists();
    // The restore moves the backup into place: when it was made is read first.
    struct stat backupInfo {};
    // -1 stands for no backup, or for a file that was there at start. Being lower than any real
    // time, it makes a moved-aside copy count as the newer of the two in keepAccountsOfTheReset.
    const int64_t backupModified =
        missingAtStart &&
                ::lstat(ProductMaintenanceTasks().defaultBackupFile().c_str(), &backupInfo) == 0
            ? static_cast<int64_t>(backupInfo.st_mtime)
            : -1;
    if (missingAtStart) {
        RefPtr<Job> restore = ProductMaintenanceTasks().createRestoreDatabaseJob();
        // The job is executed in place, not submitted, because the next step needs its result.
        // Failure is no error here: a first start has no backup and goes on to create an empty
        // database.
        if (restore->executeJob() == eJobSuccess) {
            logTo(_mainLog, kLogInfo, "Restored backup of product DB");
            markDatabaseRestored();
        }
    }

    // Existence is asked again: a restored file now takes the second branch and gets the same
    // opening, page check and schema update as any other.
    if (!db.Exists()) {
        setSystemData(CreateProductDatabase(db, identity, creatorVersion, _mainLog));
    } else if (!db.IsOpen()) {
        setSystemData(OpenProductDatabase(*this, db, key, builtInKey, _mainLog));
    }
    if (missingAtStart) {
        keepAccountsOfTheReset(db, key, backupModified);
    }
    afterDatabaseStartup();
}

// Carries the signed-in accounts of a moved-aside database into the one just restored or created.
// With a copy set aside at second 1500, a backup from 1000 lets the transfer go on and one from
// 1600 ends it. It is best effort: a problem is at most logged, and the start continues.
void TesselServer::keepAccountsOfTheReset(ZTL::Database& db, const MaskedString& key,
                                          int64_t backupModified) {
    const std::vector<MovedAsideDatabase> copies = MovedAsideDatabases(db.GetPath());
    if (copies.empty() || backupModified >= copies.back().seconds) {
        return;  // the backup is as recent as the reset, or the copy is of an earlier one
    }
    const MovedAsideDatabase& copy = copies.back();
    struct stat info {};
    // Only a regular file of the process's own user is read; lstat refuses a link instead of
    // following it.
    if (::lstat(copy.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return;
    }
    std::vector<ZTL::UserAccount> accounts;
    {
        // The copy is opened with the machine's key alone and must have the current schema and
        // pass the page check. The block ends the handle's life before the live database is
        // changed.
        ZTL::Database moved(copy.path, true, &key);
        ZTL::SystemData system;
        std::string damage;
        if (moved.Open() != 0 || !ZTL::DbReader::GetSystemData(system, moved, true) ||
            ZTL::DatabaseUpdater::NeedsUpdate(system) || moved.QuickCheck(damage) != 0 ||
            !ZTL::DbReader::GetAllUserAccounts(accounts, moved, false)) {
            logTo(_mainLog, kLogWarning,
                  "The accounts of " + copy.path + " are not kept: the copy does not read");
            return;
        }
    }
    // The copy's accounts are the newer: a sign-out since the backup stays one too.
    if (db.Exec("DELETE FROM ZTL_UserAccount;") != 0) {
        logTo(_mainLog, kLogError, "The accounts of " + copy.path + " could not be kept");
        return;
    }
    size_t kept = 0;
    for (ZTL::UserAccount& account : accounts) {
        // Counts only rows that were written, so the logged number can be lower than the number of
        // accounts read.
        kept += ZTL::DbWriter::Create(account, db) ? 1 : 0;
    }
    logTo(_mainLog, kLogInfo,
          "Kept " + std::to_string(kept) + " signed-in account(s) of " + copy.path);
}

// Runs at the end of each successful initDatabase, so also after a database that went missing has
// been created anew.
void TesselServer::afterDatabaseStartup() {
    _composition->checkIdentityContext(*this);
    _composition->primeMasterProductSet(*this);
}

// False only when the built-in key opens the file but the move fails. True covers a file already
// under the machine's key, one just moved, and one that neither key opens. The probe is confined
// to a block so that its handle is gone before the move.
bool TesselServer::moveToMachineKey(ZTL::Database& db, const MaskedString& machineKey,
                                    const MaskedString& builtInKey) {
    {
        ZTL::Database probe(db.GetPath(), true, &machineKey);
        if (probe.Open() == 0) {
            return true;
        }
    }
    return moveFromBuiltInKey(db, machineKey, builtInKey) != KeyMove::kNotMoved;
}

TesselServer::KeyMove TesselServer::moveFromBuiltInKey(ZTL::Database& db,
                                                       const MaskedString& machineKey,
                                                       const MaskedString& builtInKey) {
    const std::string& path = db.GetPath();
    // A handle of its own is used for the old key; `db` only lends its path, so its key and state
    // are untouched and the caller decides how to open it next.
    ZTL::Database old(path, true, &builtInKey);
    if (old.Open() != 0) {
        return KeyMove::kNeitherKey;
    }
    // The copy under the new key replaces the file in one rename: a kill at any moment leaves
    // either the old file or the new one, and each opens with its own key.
    std::string message;
    const int rc = old.ExportKeyedCopy(path, machineKey, message);
    // Closed before rc is looked at, so the old handle is released on both outcomes and the caller
    // can open the path again.
    old.Close();
    if (rc != 0) {
        logTo(_mainLog, kLogError,
              "Could not move the product database to this machine's secret; it keeps its old "
              "key: " +
                  message);
        return KeyMove::kNotMoved;
    }
    logTo(_mainLog, kLogInfo, "Moved the product database to this machine's secret");
    return KeyMove::kMoved;
}

bool TesselServer::wasDatabaseRestored() const {
    ScopedLock lock(_stateMutex);
    return _databaseRestored;
}

void TesselServer::markDatabaseRestored() {
    ScopedLock lock(_stateMutex);
    _databaseRestored = true;
}

std::string TesselServer::getDatabaseResetAside() const {
    ScopedLock lock(_stateMutex);
    return _databaseResetAside;
}

// Tries the backup first and moves the file away only if that fails. A non-empty result is the new
// name of the moved file. Empty means either that the backup is in place or that the move failed;
// the restored flag tells the two apart.
std::string TesselServer::backupDatabase() {
    RefPtr<std::string> error(new std::string());
    RefPtr<Job> restore = ProductMaintenanceTasks().createRestoreDatabaseJob("", error);
    if (restore->executeJob() == eJobSuccess) {
        logTo(_mainLog, kLogWarning, "Restored the product database from its backup");
        markDatabaseRestored();
        return std::string();
    }
    logTo(_mainLog, kLogError, "Failed to restore the database: " + *error);
    logTo(_mainLog, kLogInfo, "Moving corrupt db out of the way so we can recover");
    const std::string path = getProductDatabasePath();
    // The time in seconds keeps successive copies apart: "store.db" set aside at 1700000000
    // becomes "store.db-1700000000-db.bak".
    const std::string aside =
        path + "-" + std::to_string(static_cast<int64_t>(std::time(nullptr))) + "-db.bak";
    // A journal left beside the file belongs to it: the library would replay it into a new one.
    const std::string journal = path + "-journal";
    if (ZTL::FileUtils::FileExists(journal)) {
        // The journal takes the name of the moved database plus "-journal", so the two still
        // belong together at the new place.
        FileActionHelper::MoveFileToPath(journal, aside + "-journal", true);
    }
    if (!FileActionHelper::MoveFileToPath(path, aside, true)) {
        logTo(_mainLog, kLogError, "Error moving corrupt db to '" + aside + "'");
        return std::string();
    }
    return aside;
}

// Does not touch the database: it writes {"resetDatabase": true} to a file beside it for the
// installer. A later successful start removes the file again in initialize. An error is only
// logged, since the caller throws anyway.
void TesselServer::resetDatabase() {
    logTo(_mainLog, kLogInfo, "Creating installer reset request file.");
    const std::string path = getResetRequestPath();
    const std::string folder = ZTL::FileUtils::Dirname(path);
    try {
        // Two calls because the parent and the database folder get different modes. Each step
        // returns 0 or an error number, and a failure skips the steps after it.
        int rc = ZTL::FileUtils::MakedirsNoFollow(ZTL::FileUtils::Dirname(folder),
                                                  ZTL::Database::kParentFolderMode);
        if (rc == 0) {
            rc = ZTL::FileUtils::MakedirsNoFollow(folder, ZTL::Database::kDatabaseFolderMode);
        }
        if (rc == 0) {
            rc = ZTL::FileUtils::ReplaceFileNoFollow(
                path, _JSON_BUILDER().boolean("resetDatabase", true).toJson(), kResetRequestMode);
        }
        if (rc != 0) {
            throw std::runtime_error(path + ": " + std::strerror(rc));
        }
    } catch (const std::exception& error) {
        logTo(_mainLog, kLogWarning, std::string("Error writing reset file: ") + error.what());
    }
}

// Does nothing while the file is there. Otherwise it creates an empty database in the running
// service; exceptions from initDatabase reach the caller, as there is no retry here.
void TesselServer::reinitializeDatabaseIfMissing() {
    // Before any start-up the shared database is not configured: look at the file itself.
    if (ZTL::FileUtils::FileOrDirectoryExists(getProductDatabasePath())) {
        return;
    }
    logTo(_mainLog, kLogWarning, "Database went missing. Attempting to reinitialize");
    // The handle may still be open on the file that vanished, so it is closed before the shared
    // database is set up again.
    closeDatabase();
    // False means that the missing file is not looked for in the backup: the new database starts
    // empty, and no accounts are carried over.
    initDatabase(false);
    if (ZTL::FileUtils::FileOrDirectoryExists(getProductDatabasePath())) {
        logTo(_mainLog, kLogInfo, "Database reinitialized");
    }
}

}  // namespace ZT
