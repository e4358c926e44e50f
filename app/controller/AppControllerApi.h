#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/controller/AppControllerInterface.h"
#include "app/controller/TesselServiceWebConfig.h"
#include "foundation/RefPtr.h"

namespace ZT {

class AppPreferences;
class TarnbyAppNotifier;

// The calls that the application's resources, URL actions and services make on the one
// application controller. The shell implements it; the libraries below the shell know only this.
class AppControllerApi : public AppControllerInterface {
  public:
    ~AppControllerApi() override;

    // The page has loaded ("appstartup"); runs on the strand "job.strand.tessel".
    virtual void handleClientStartup() = 0;
    // Acted on now when the page has started, else kept until it has.
    virtual void handleLaunchUrls(const std::vector<std::string>& urls) = 0;
    // After a service repair: tells the user to restart, then ends the process. Any thread.
    virtual void showRestartDialog() = 0;

    virtual bool hasValidTesselEventStreamConnection() = 0;
    virtual void resetTesselEventStreamConnection() = 0;
    // False once a service repair was attempted in this process.
    virtual bool isTesselServerRunning() = 0;

    // A copy of the web configuration of the service's handshake at start.
    virtual TesselServiceWebConfig getWebConfig() const = 0;
    // At most one service repair per process through the deployment manager: 0 when the first
    // one started, -1 when it could not; every later call answers the count of attempts (1).
    virtual int32_t attemptServiceRepair() = 0;

    // The calls of the "qvapp://" URL actions.
    virtual void requestContentInstallation(const std::string& contentIdentifier) = 0;
    virtual void notifyAppOpenRequest(const std::string& source, const std::string& version) = 0;
    // An address names a product: the page shows it (the identifier is only looked up there).
    virtual void showProduct(const std::string& identifier) = 0;
    // An address asks to continue the sign-in in the user's web browser. Its query is never
    // used: the page asks the person, whose yes comes back as startBrowserSignIn.
    virtual void requestExternalLoginViaExternalBrowser(const std::string& browserQuery) = 0;
    // The person chose the browser sign-in: the login host opens the application's own request.
    virtual void startBrowserSignIn() = 0;
    virtual void abortExternalLogin() = 0;
    // The page asks for the login view's page again ("refreshLoginPage").
    virtual void abortLogin() = 0;
    // The identity provider's redirect; the state must be one the login host issued.
    virtual void authorizeIdentityWithCode(const std::string& code, const std::string& state) = 0;

    // Where events for the page go; empty before the page exists.
    virtual RefPtr<TarnbyAppNotifier> getNotifier() = 0;
    // The user's preference set ("client.prefs" among it); may be empty.
    virtual const RefPtr<AppPreferences>& getPreferences() const = 0;

    // Loads the string table of the language and hands it to the page's locale resource.
    // Main thread; throws std::exception when no page exists to take it.
    virtual void LoadLanguage(const std::string& language) = 0;
};

// The process-wide controller: set by its constructor on the main thread before any other
// thread can ask for it, cleared by its destructor; null while no application runs.
extern AppControllerApi* app;

}  // namespace ZT
