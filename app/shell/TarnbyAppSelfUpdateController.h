#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class AppControllerApi;
class BasicServerHandlerPart;
class LoggingComponent;
class ServerRequest;

// The application's side of its self-update, which the service prepares: it tells the page and
// analytics once when the application was updated since its last run, gives the page the action
// "selfupdate" to reach the service's self-update resource and to confirm a prepared update, and
// starts the prepared installer once the main window has closed.
//
// Threads: onAppStartup on the tessel strand, the handler's service calls there too (the
// delivering thread never waits on the service), onAppShutdown on the main thread.
class TarnbyAppSelfUpdateController {
  public:
    static constexpr const char* kLogComponent = "SelfUpdate";
    static constexpr const char* kHandlerName = "selfupdate";
    static constexpr const char* kServicePath = ServicePaths::Tessel::kSelfUpdatePath;
    static constexpr const char* kLastRunKey = "zta.version.last.run";
    static constexpr const char* kUpdateFoundEvent = "zta.version.update.found";
    static constexpr const char* kUpdateCompleteEvent =
        "net.veltro.app-manager.selfupdate.updatecomplete";
    static constexpr const char* kLaunchInstallerEvent =
        "net.veltro.app-manager.selfupdate.launchselfupdateinstaller";

    // The controller must outlive this object.
    explicit TarnbyAppSelfUpdateController(AppControllerApi* appController);
    virtual ~TarnbyAppSelfUpdateController();
    TarnbyAppSelfUpdateController(const TarnbyAppSelfUpdateController&) = delete;
    TarnbyAppSelfUpdateController& operator=(const TarnbyAppSelfUpdateController&) = delete;

    // Reports an update since the last run (log, analytics, page), then records this version.
    void onAppStartup();
    // Starts the confirmed installer, if any, detached so that it outlives this process; it is
    // started only when it passes the installer file check. Always 0.
    int onAppShutdown();
    // The action "selfupdate" (POST): {"type": "GET" | "PUT" | "POST" | "DELETE" | "FINISH"}.
    RefPtr<BasicServerHandlerPart> createHandler();

    // FINISH: asks the service whether an update is prepared, keeps its installer and tells the
    // service to go ahead. The status for the page; 0 once the service's answer was written.
    int16_t _finishSelfUpdate(const RefPtr<ServerRequest>& request);

    std::string getInstallerPath() const;

  private:
    using Holder = ResourceHolder<TarnbyAppSelfUpdateController>;

    int16_t handleRequest(const RefPtr<ServerRequest>& request);
    void setInstallerPath(const std::string& path);
    void log(int level, const std::string& text) const;

    // Written on the tessel strand, read on the main thread at close.
    mutable std::mutex _pathMutex;
    std::string _installerPath;
    AppControllerApi* _appController;
    RefPtr<Holder> _holder;
    LoggingComponent* _log;
};

}  // namespace ZT
