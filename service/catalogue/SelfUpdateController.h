#pragma once

#include <cstdint>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class BasicServerHandlerPart;
class Job;
class LoggingComponent;

// What the self-update controller asks of the libraries above it (the task controller) and of
// the host. The task controller registers its own in the interface store; until it does, the
// controller uses the host's database backup, the event stream and its own folder clean-up.
class SelfUpdateTasks {
  public:
    virtual ~SelfUpdateTasks() = default;
    // One backup of the product database, on strand "kx.s.db"; true when it was written.
    virtual bool backUpProductDatabase() = 0;
    // Asks every client to shut down ("sys.tessel.request-shutdown").
    virtual void sendClientShutdownRequests(const std::string& reason) = 0;
    // Empties the self-update download folder, in a job of its own.
    virtual void emptySelfUpdateDirectory() = 0;
};

// The service's record of a prepared update of the desktop application, and the resource
// "/tessel/v1/selfupdate" through which the application asks for it (GET), accepts it (POST:
// back up the database, then ask every client to shut down so the installer can run) or rejects
// it (DELETE: empty the download folder). The folder is also emptied 20 minutes after start-up,
// unless a self-update started meanwhile.
//
// The info, the prepared flag and the pending clean-up are guarded by the controller's mutex;
// nothing is called under it.
class SelfUpdateController {
  public:
    static constexpr const char* kResourceName = ServicePaths::Tessel::kSelfUpdate;
    static constexpr const char* kLogComponent = "SelfUpdate";
    static constexpr const char* kShutdownEvent = "sys.tessel.request-shutdown";
    // The delay of the start-up clean-up.
    static constexpr int64_t kStartupCleanUpDelayMs = 1200000;

    // The prepared installer.
    class UpdateInfo : public Serializable {
      public:
        // {"installer"}
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new UpdateInfo(*this); }

        std::string installer;
    };

    // The process-wide controller, made on first use and never freed.
    static SelfUpdateController& getInstance();

    // A controller of its own (tests); the service has only the one of getInstance.
    SelfUpdateController();
    ~SelfUpdateController();
    SelfUpdateController(const SelfUpdateController&) = delete;
    SelfUpdateController& operator=(const SelfUpdateController&) = delete;

    // The part "selfupdate" with GET, POST and DELETE; the server mounts it under "/tessel/v1/".
    RefPtr<BasicServerHandlerPart> createHandler();

    // $TARNBY_ROOT/var/opt/Veltro/Service/Downloads/self-update
    static std::string getDownloadFolder();

    // The task controller's notices: a self-update task started; its installer is ready.
    void onUpdateRequested();
    void onUpdatePrepared(const UpdateInfo& info);
    // Submits the delayed clean-up; called once by the server's start-up.
    void afterTesselLaunched();

    // Fills `info` and answers true when an update is prepared.
    bool getUpdateInfo(UpdateInfo& info);
    void onUserAcceptsUpdate();
    void onUserRejectsUpdate();
    void cleanUpDownloadFolder();

    // The delayed clean-up job (empty before afterTesselLaunched).
    RefPtr<Job> getPendingJob();
    // Tests shorten the start-up delay.
    void setStartupCleanUpDelay(int64_t milliseconds) { _startupCleanUpDelayMs = milliseconds; }

  private:
    void log(const std::string& text);
    static void cleanUp(LoggingComponent* log);

    Mutex _mutex;
    UpdateInfo _updateInfo;
    bool _prepared = false;
    RefPtr<Job> _pendingJob;
    LoggingComponent* _log;
    int64_t _startupCleanUpDelayMs = kStartupCleanUpDelayMs;
};

// The registered SelfUpdateTasks, or the default one over the host.
SelfUpdateTasks& GetSelfUpdateTasks();

}  // namespace ZT
