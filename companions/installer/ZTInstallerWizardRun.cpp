// The wizard's installation run with its progress, cancellation and failure alert, and the
// start-up checks and authorisation before it.
#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include <sstream>
#include <thread>

#include "companions/installer/FlatButton.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/ZTColorProgressIndicator.h"
#include "companions/installer/ZTInstallerWizardController.h"
#include "deploy/ZTDeploymentException.h"
#include "foundation/PlatformLocations.h"
#include "foundation/SystemLog.h"

namespace ZT {

namespace {

// The id of the label that setText rewrites as the run goes on: cancelled, undone, ended with an
// error or complete. Each outcome replaces the title in place rather than adding a new label.
constexpr const char* kInstallTitleId = "com.tarnby.installtitle";
// Spent in blessHelperWithLabel as a sleep on the calling thread, so a longer value would hold up
// whatever that thread does.
constexpr std::chrono::milliseconds kPauseAfterBlessing{10};
// A wrapped detail line's natural width, which the page's width fits.
constexpr int kWrappedDetailChars = 80;

log4cpp::Category& runLog() {
    return log4cpp::Category::getInstance("Installer");
}

// "<system application support>/Veltro/Tools/qv1"
std::string installedQv1() {
    std::string folder;
    PlatformLocations::getSystemAppSupportDir(folder);
    return folder + "/Veltro/Tools/qv1";
}

}  // namespace

// ---- Run and progress ----

void ZTInstallerWizardController::showInstallView() {
    // The page is loaded, styled and filled on the first call and kept in installationView; later
    // calls reuse it and only reset the buttons and the progress.
    if (installationView == nullptr) {
        installationView = loadViewNamed("InstallationView");
        if (installationView == nullptr) {
            SystemLog::Write("ERROR!!! isntall view failed to load");
        }
        setContentViewStyle(installationView);
        setTextFieldFromResource(InstallerModel::kStringKey_InstallerTitle, installationView);
        fixTitleFieldFontSizeInSuperview(installationView);
        setTextFieldFromResource(InstallerModel::kStringKey_InstallerWaitMessage, installationView);
    }
    if (installationView != nullptr && activeView == installationView) {
        SystemLog::Write(
            "WARNING: unexpected logic, installation view already active in showInstallView");
    } else {
        showWizardView(installationView);
    }
    FlatButton::customSetEnabled(nextButton, false);
    FlatButton::customSetEnabled(backButton, false);
    // Sets the starting state before the first answer from the helper arrives, since
    // startDeployment only begins to poll later.
    updateProgress("Preparing installation", 1);
    if (installationView != nullptr) {
        gtk_widget_queue_draw(installationView);
    }
}

// Needs authRef from a successful blessHelperWithLabel: the deployer keeps it and removes the
// helper with it at the end. The call returns as soon as the run is started; everything after
// that, the outcome included, comes through updateTimerFired.
void ZTInstallerWizardController::startDeployment() {
    wizardState = kStateInstalling;
    FlatButton::customSetEnabled(backButton, false);
    FlatButton::customSetEnabled(nextButton, false);
    ZTPackageDeployer::Options options;
    // The sense is reversed here: a model that cannot register sets the skip option, which puts
    // --notesselcalls into the helper's command line.
    options.shouldSkipTesselRegistration = !_model.canRegisterWithService;
    _deployer->runDeployer(authRef, deselectedProductIdentifiers, options);
    _updateTimer = g_timeout_add(
        kProgressIntervalMs,
        [](gpointer self) -> gboolean {
            auto* controller = static_cast<ZTInstallerWizardController*>(self);
            controller->updateTimerFired();
            // updateTimerFired may call stopUpdateTimer, which sets _updateTimer to 0 while this
            // handler is still running. The answer follows that field, so GLib's view of the
            // source and ours agree. The raw pointer means that the controller must not go away
            // before the timer is stopped.
            return controller->_updateTimer != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this);
}

void ZTInstallerWizardController::stopUpdateTimer() {
    // Zero stands for "no timer", so a second call does nothing.
    if (_updateTimer != 0) {
        // Removed here, or by the handler's answer when it stops itself.
        GSource* source = g_main_context_find_source_by_id(nullptr, _updateTimer);
        // The source is looked up first because g_source_remove complains about an id that no
        // longer exists.
        if (source != nullptr && !g_source_is_destroyed(source)) {
            g_source_destroy(source);
        }
        _updateTimer = 0;
    }
}

// One tick of the run. A finished deployer is handled first and ends the polling, with four
// outcomes in this order: a cancel that was undone, a cancel that ended in another way, a failure,
// and success. Otherwise the tick looks after a pending cancel and then asks the helper for
// progress, whose answer is seen by a later tick.
void ZTInstallerWizardController::updateTimerFired() {
    if (_deployer->deployerFinished) {
        stopUpdateTimer();
        // A pause still waiting would call showCancelledScreen after the outcome is shown, for
        // example over the final screen of a run that completed despite the cancel.
        if (_cancelPause != 0) {
            g_source_remove(_cancelPause);
            _cancelPause = 0;
        }
        // The result can still be read afterwards: the clean-up leaves deployerResult and
        // deployerOutput alone, and raises the deployer's generation so that late replies cannot
        // change them.
        _deployer->cleanUpHelperTool();
        // The helper ends a run it was asked to stop with this code, once it has undone it.
        const bool undone = wizardState == kStateCancelling &&
                            _deployer->deployerResult == kDeployCode_UserCancelled;
        if (undone) {
            runLog().info("The cancelled installation was undone.");
            // Called before the title is set, because on its first call it writes "Installation
            // cancelled." itself. If the page was already showing, it returns at once and only the
            // title and the detail line change.
            showCancelledScreen();
            setText(kCancelledUndoneTitle, kInstallTitleId);
            setDetailText("");
            return;
        }
        // Any other code lands here, 0 included, since a cancel can arrive too late or meet an
        // error on the way.
        if (wizardState == kStateCancelling) {
            finishCancelledRun();
            return;
        }
        if (_deployer->deployerResult != 0) {
            showInstallationFailedError();
            return;
        }
        finishDeployment();
        return;
    }
    if (wizardState == kStateCancelling) {
        // Both conditions are needed to start the pause only once: _cancelPause is set while it
        // waits, and _cancelledShown after it has fired. Without them each tick would add another
        // timeout.
        if (!_cancelledShown && _cancelPause == 0) {
            // The pause keeps the main loop running, so the window still draws.
            _cancelPause = g_timeout_add(
                _cancelPauseMs,
                [](gpointer self) -> gboolean {
                    auto* controller = static_cast<ZTInstallerWizardController*>(self);
                    // The source goes away when this handler returns, so its id is forgotten
                    // first; otherwise updateTimerFired would later try to remove a source that is
                    // gone.
                    controller->_cancelPause = 0;
                    controller->showCancelledScreen();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        // Measured on the steady clock, so a change of the system time neither shortens nor
        // stretches the wait.
        if (std::chrono::steady_clock::now() - _cancelledAt > _cancelEndLimit) {
            // The helper never reported the end: it stays, rather than be cut off mid-work.
            runLog().warn(
                "The installation helper did not report the end of the cancelled "
                "installation in time; it stays installed.");
            // With the timer gone nobody reads the deployer's result any more, so the cancelled
            // page is the last word of this run.
            stopUpdateTimer();
            // If the pause is still pending it fires later, finds _cancelledShown set and does
            // nothing.
            if (!_cancelledShown) {
                showCancelledScreen();
            }
            return;
        }
    }
    // Asked during a cancel too: the helper's end is heard through the answer to this question, so
    // without it a cancelled run could only run into the time limit.
    _deployer->checkProgress();
    if (progressIndicator != nullptr) {
        gtk_widget_queue_draw(progressIndicator);
    }
}

// Reached from the pause, from the time limit and from both ends of a cancelled run, in varying
// order. The flag lets only the first call through; a repeated one would put "Installation
// cancelled." back over a more exact title.
void ZTInstallerWizardController::showCancelledScreen() {
    if (_cancelledShown) {
        return;
    }
    _cancelledShown = true;
    setText("Installation cancelled.", kInstallTitleId);
    // Nothing is being installed any more.
    setViewHidden(true, InstallerModel::kStringKey_InstallerWaitMessage);
    // The Next button takes over as the way out, since the Cancel button is disabled just below.
    gtk_button_set_label(nextButton, "Close");
    FlatButton::customSetEnabled(cancelButton, false);
    FlatButtonCell::makeNormalButton(cancelButton);
    FlatButton::customSetEnabled(nextButton, true);
}

// Ends a cancelled run whose result is anything but kDeployCode_UserCancelled. Result 0 becomes a
// normal completion with its own title; every other code is shown as an error on the page, and in
// an alert if the cancelled page had not been shown before.
void ZTInstallerWizardController::finishCancelledRun() {
    runLog().info("The cancelled installation ended with " +
                  std::to_string(_deployer->deployerResult));
    if (_deployer->deployerResult == 0) {
        // The helper completed the run before the cancel reached it: everything is installed,
        // and "Installation cancelled." would have the person believe nothing was.
        finishDeployment();
        // Done after finishDeployment, which calls showFinalScreen, so that this text is the last
        // one written to the title. GTK_IS_LABEL is false for a null pointer, so a view without
        // that label is left as it is.
        if (GtkWidget* title = findSubview(finalView, kFinalTitleId); GTK_IS_LABEL(title)) {
            gtk_label_set_text(GTK_LABEL(title), kCompletedDespiteCancelTitle);
            // Longer than the page is wide at the title's size.
            gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
        }
        return;
    }
    // Read before showCancelledScreen sets the flag; read afterwards it would be true every time
    // and the alert below would never be shown.
    const bool told = _cancelledShown;
    const std::string text = cancelEndedWithErrorText();
    runLog().error(text);
    showCancelledScreen();
    setText(kCancelEndedWithErrorTitle, kInstallTitleId);
    // The empty text leaves the detail label untouched and only the indicator gets its new value;
    // the label is filled by setDetailText below.
    updateProgress("", -1);
    if (progressDetailTextField != nullptr) {
        // Several sentences: wrapped within the page, not cut short, nor widening the window.
        GtkLabel* detail = GTK_LABEL(progressDetailTextField);
        gtk_label_set_ellipsize(detail, PANGO_ELLIPSIZE_NONE);
        gtk_label_set_line_wrap(detail, TRUE);
        gtk_label_set_max_width_chars(detail, kWrappedDetailChars);
    }
    setDetailText(text);
    if (told) {
        // The page already offers Close; it now says how the run ended.
        return;
    }
    InstallerAlerts::Alert alert;
    alert.message = kCancelEndedWithErrorTitle;
    alert.text = text;
    alert.buttons = {"Quit"};
    alert.title = "Installation cancelled";
    alert.done = [this](int) { _env.quit(kExitFailure); };
    _alerts.show(std::move(alert));
}

// Builds the explanation from the deployer's own output and a closing sentence chosen by who
// produced the result. For example, a connection lost in the middle gives kResultNoHelper and the
// "not known" ending, while an error code reported by the helper gives the "undid" ending.
std::string ZTInstallerWizardController::cancelEndedWithErrorText() const {
    std::string text =
        "You asked to cancel the installation. Before the cancel was done, it "
        "ended with this error: " +
        _deployer->deployerOutput;
    const int result = _deployer->deployerResult;
    if (result == ZTPackageDeployer::kResultNoHelper ||
        result == ZTPackageDeployer::kResultUnsafeCommand) {
        // The helper's own end was never heard: what it did is not known here.
        text +=
            "\nIt is not known whether the installation helper undid what it had installed "
            "so far: some products may be installed in part. Run the installer again to install "
            "them completely.";
    } else {
        // The helper undoes every run that it ends with an error before it reports the end.
        text +=
            "\nThe installation helper undid what this installation had changed, so the "
            "products are as they were before.";
    }
    return text;
}

// The shared end of a successful run, called for a plain result 0 and for a cancel that came too
// late.
void ZTInstallerWizardController::finishDeployment() {
    // Set by doTessel312Check at start-up, where the user was told about the logout.
    if (isTesselUpdatingFrom312) {
        std::string output;
        // The outcome of the command is not checked: a failed logout shows only in the logged
        // output and does not hold up the completion.
        _env.run({installedQv1(), "user", "logout"}, output);
        runLog().info("User log out result: " + output);
    }
    runLog().info("Installation complete.");
    setText("Installation complete", kInstallTitleId);
    updateProgress("", -1);
    gtk_widget_hide(GTK_WIDGET(backButton));
    gtk_widget_hide(GTK_WIDGET(cancelButton));
    wizardState = kStateComplete;
    showFinalScreen();
    _model.NotifyOfInstallComplete();
    // The desktop learns of the programs before the application is started, so that its own
    // addresses ("qvapp:") reach it from the first moment.
    if (!_env.registerWithDesktop()) {
        runLog().error("The installed programs could not be registered with the desktop.");
    }
    launchTarnbyApp();
}

void ZTInstallerWizardController::handleProgressUpdateNotification(
    const ZTPackageDeployer::Progress& progress) {
    // Only the display is held back. The deployer keeps the code in deployerResult by itself, and
    // updateTimerFired reads it on its next tick.
    if (wizardState == kStateCancelling && progress.hasError && progress.error != 0) {
        // The helper's way of saying it stopped: the cancel's own outcome follows, not an error.
        return;
    }
    if (progress.hasError && progress.error != 0) {
        // A general line only; the helper's own message is kept in deployerOutput and reaches the
        // user through showInstallationFailedError.
        updateProgress("An error has occurred...", 0);
    } else {
        // A message without a percentage puts the indicator at 0: {"progressText":"Copying"} shows
        // "Copying" and 0, while adding "progressPercent":40 shows 40.
        updateProgress(progress.text, progress.hasPercent ? progress.percent : 0);
    }
}

// An empty text means "keep the current line", so callers can move the indicator alone. To clear
// the line, use setDetailText.
void ZTInstallerWizardController::updateProgress(const std::string& text, int percent) {
    if (progressDetailTextField != nullptr) {
        if (!gtk_widget_get_visible(progressDetailTextField)) {
            gtk_widget_show(progressDetailTextField);
        }
        // Unchanged text is skipped, as the same line can come back with many polls and would be
        // redrawn each time.
        if (!text.empty() && text != gtk_label_get_text(GTK_LABEL(progressDetailTextField))) {
            gtk_label_set_text(GTK_LABEL(progressDetailTextField), text.c_str());
            gtk_widget_queue_draw(progressDetailTextField);
        }
    }
    if (progressIndicator != nullptr) {
        ZTColorProgressIndicator::of(progressIndicator)->setValue(percent);
        gtk_widget_queue_draw(progressIndicator);
    }
}

// Writes whatever it is given, the empty string included, which is how the undone cancel clears
// the last progress line.
void ZTInstallerWizardController::setDetailText(const std::string& text) {
    if (progressDetailTextField != nullptr) {
        gtk_label_set_text(GTK_LABEL(progressDetailTextField), text.c_str());
    }
}

// Shows the code in the heading and the deployer's output below it: result 5 gives "Installation
// failed with status 5". Closing the alert quits with kExitFailure.
void ZTInstallerWizardController::showInstallationFailedError() {
    std::string message = "Installation failed";
    if (_deployer->deployerResult != 0) {
        message += " with status " + std::to_string(_deployer->deployerResult);
    }
    runLog().error(_deployer->deployerOutput);
    InstallerAlerts::Alert alert;
    alert.message = message;
    alert.text = _deployer->deployerOutput;
    alert.buttons = {"Quit"};
    alert.title = "Installation failed";
    alert.done = [this](int) { _env.quit(kExitFailure); };
    _alerts.show(std::move(alert));
}

// ---- Start-up checks and authorisation ----

void ZTInstallerWizardController::failureAlert(const std::string& message,
                                               const std::string& detail, int exitStatus) {
    // For conditions that the installer cannot go on from: answering the alert quits with
    // exitStatus. The calls in runStartupSequence leave that argument out and take the default
    // from the declaration.
    InstallerAlerts::Alert alert;
    alert.message = message;
    alert.text = detail;
    alert.buttons = {"OK"};
    alert.style = InstallerAlerts::Style::kCritical;
    alert.done = [this, exitStatus](int) { _env.quit(exitStatus); };
    _alerts.show(std::move(alert));
}

void ZTInstallerWizardController::showAssistanceModal(const std::string& message,
                                                      const std::string& text) {
    // There is no done handler, so closing this alert changes nothing and the wizard stays where
    // it is.
    _alerts.show({message, text, {"OK"}, InstallerAlerts::Style::kInformational, nullptr});
}

void ZTInstallerWizardController::retryAlert(const std::string& message, const std::string& text,
                                             void (ZTInstallerWizardController::*check)()) {
    // Ties an alert to the check that raised it. Retry runs that check again, which either returns
    // quietly or raises the alert anew, so the user goes round until the condition is gone or Exit
    // is chosen.
    InstallerAlerts::Alert alert;
    alert.message = message;
    alert.text = text;
    alert.buttons = {"Exit", "Retry"};
    alert.done = [this, check](int button) {
        // The index follows the order of the buttons above, 0 for Exit and 1 for Retry, so
        // reordering the list would swap their effects.
        if (button == 0) {
            _env.quit(0);
        } else {
            (this->*check)();
        }
    };
    _alerts.show(std::move(alert));
}

void ZTInstallerWizardController::runStartupSequence() {
    // At most one alert comes out of this chain, the more basic problem first. The order also
    // matters because makeTarnbyDirectory can create folders: it is reached only when the packages
    // are valid and not all of them lack a host.
    if (!_model.packagesValid) {
        failureAlert("Invalid installation",
                     "This installer's product packages could not be verified. The installer "
                     "will now exit.");
    } else if (_model.AllPackagesMissingHosts()) {
        failureAlert("No host applications detected",
                     "This installer's products require host applications which are not present "
                     "on this computer. The installer will now exit.");
    } else if (!ZTPackageDeployer::makeTarnbyDirectory()) {
        std::string shared;
        PlatformLocations::getSharedDir(shared);
        failureAlert("Failed to create Tarnby directory",
                     "An unexpected permissions error prevented this installer from creating a "
                     "required directory at " +
                         shared + "/Tarnby. The installation cannot be completed.");
    } else if (_model.SomePackagesMissingHosts()) {
        showAssistanceModal("Some install packages unavailable.",
                            "Some products in this installer require host applications which are "
                            "not installed. Installation of these packages will not be enabled.");
    }
    // Each check returns at once when it finds nothing. The first one also sets
    // isTesselUpdatingFrom312, which finishDeployment relies on, so it has to run before an
    // installation starts.
    doTessel312Check();
    doAppManagerCheck();
    doVeltroProductsCheck();
    doHostAppCheck();
    // With nothing to choose from, the first button already starts the installation, so its label
    // says Install and it stays disabled until the licence is accepted.
    if (!hasSelectableContent()) {
        gtk_button_set_label(nextButton, "Install");
        FlatButton::customSetEnabled(nextButton, licenseAccepted);
        if (licenseAccepted) {
            FlatButtonCell::makeActionButton(nextButton);
        } else {
            FlatButtonCell::makeNormalButton(nextButton);
        }
        gtk_widget_set_sensitive(GTK_WIDGET(nextButton), licenseAccepted);
    }
}

void ZTInstallerWizardController::doTessel312Check() {
    // The suite's name is compared first, so the service is asked for its version only when the
    // answer can matter.
    if (_model.suiteData.GetValue(InstallerModel::kProductKey_display_name) !=
        kLoggingOutSuiteName) {
        return;
    }
    std::string version;
    // A service that does not answer is treated like one with another version: no warning now and
    // no logout later.
    if (!_env.handshake(version) || version != kServiceVersionThatLogsOut) {
        return;
    }
    isTesselUpdatingFrom312 = true;
    _alerts.show({"User will be logged out.",
                  "Warning: Installing this update will log you out from Veltro App. Please be "
                  "prepared to log back in when the installation is complete. This will not "
                  "affect the installation or data of any of your products.",
                  {"OK"},
                  InstallerAlerts::Style::kInformational,
                  nullptr});
}

void ZTInstallerWizardController::doAppManagerCheck() {
    const bool legacy = _model.IsTarnbyAppRunning(true);
    const bool application = _model.IsVeltroAppRunning(false);
    if (!legacy && !application) {
        return;
    }
    // One alert at a time, the older program first. If both run, the user quits Tarnby Application
    // Manager, presses Retry, and the repeated check then names Veltro App.
    if (legacy) {
        retryAlert("Tarnby Application Manager is running.",
                   "Please quit Tarnby Application Manager and retry, or click Exit to cancel the "
                   "installation.",
                   &ZTInstallerWizardController::doAppManagerCheck);
    } else {
        retryAlert("Veltro App is running.",
                   "Please quit Veltro App and retry, or click Exit to cancel the installation.",
                   &ZTInstallerWizardController::doAppManagerCheck);
    }
}

void ZTInstallerWizardController::doVeltroProductsCheck() {
    std::vector<std::string> names;
    _model.GetVeltroProductsRunning(names, true);
    if (names.empty()) {
        return;
    }
    std::ostringstream text;
    CreateStrinStreamOfListWithCommas(names, text);
    // The sentence agrees with the number of names: one gives "is currently running", two or more
    // give "are currently running".
    text << (names.size() == 1
                 ? " is currently running. Please quit this application and retry."
                 : " are currently running. Please quit these applications and retry.");
    retryAlert("Veltro product running.", text.str(),
               &ZTInstallerWizardController::doVeltroProductsCheck);
}

void ZTInstallerWizardController::doHostAppCheck() {
    std::vector<ProcessInfo> running;
    if (!_model.GetRunningHosts(running, true)) {
        return;
    }
    std::vector<std::string> names;
    // The names are collected in the order of the process list, one for each entry, so names and
    // running have the same length and the singular below can be chosen by either.
    for (const ProcessInfo& process : running) {
        names.push_back(process.GetDisplayName());
    }
    std::ostringstream text;
    CreateStrinStreamOfListWithCommas(names, text);
    text << (running.size() == 1
                 ? " is a host application for products in the installer; please quit this "
                   "application "
                 : " are host applications for products in the installer; please quit these "
                   "applications ")
         << "and retry, or click Exit to cancel the installation.";
    retryAlert("Host applications running.", text.str(),
               &ZTInstallerWizardController::doHostAppCheck);
}

void ZTInstallerWizardController::doTesselExistenceCheck() {
    std::string version;
    // Only whether the service answers counts here; the version it reports is ignored.
    if (_env.handshake(version)) {
        return;
    }
    InstallerAlerts::Alert alert;
    alert.message = "Missing requirements.";
    alert.text = "The Veltro app must be installed before this installer can run.";
    alert.buttons = {"Visit tarnby.com"};
    alert.done = [this](int) {
        // The page is opened before quitting, as the process may not get to anything after quit.
        _env.openUrl(kMakerSiteUrl);
        _env.quit(0);
    };
    _alerts.show(std::move(alert));
}

bool ZTInstallerWizardController::verifyHosts() {
    HostAppCheck check(false);
    // One of the two hosts is enough, but the search itself must succeed first.
    return check.FindHosts(false) &&
           (check.HostIsInstalled("aftereffects") || check.HostIsInstalled("premiere"));
}

// Returns 0 for success and a nonzero code for failure. A failure that carries no code of its own
// becomes -1, so it cannot be mistaken for success; blessHelperWithLabel leaves the error unfilled
// when no authorization could be created.
int ZTInstallerWizardController::authorize() {
    PrivilegedError error;
    if (blessHelperWithLabel(kHelperLabel, &error)) {
        return 0;
    }
    return error.code != 0 ? error.code : -1;
}

bool ZTInstallerWizardController::blessHelperWithLabel(const std::string& label,
                                                       PrivilegedError* error) {
    // An authorization from an earlier attempt is dropped first, so a failure below cannot leave
    // the old one in use.
    authRef.reset();
    const std::shared_ptr<PrivilegedAuthority> authority = PrivilegedAuthority::Get();
    PrivilegedError failure;
    std::shared_ptr<PrivilegedAuthority::Authorization> authorization =
        authority->createAuthorization(failure);
    if (!authorization) {
        SystemLog::Write("Failed to create AuthorizationRef. Error code: " +
                         std::to_string(failure.code));
        showAssistanceModal("Authorization failed",
                            "This application failed to obtain permission to install products. "
                            "Please use an administrator name and password.");
        return false;
    }
    // Kept in the member and not only in the local, because startDeployment later hands it to the
    // deployer for removing the helper.
    authRef = authorization;
    if (authority->blessHelper(label, *authRef, failure)) {
        std::this_thread::sleep_for(kPauseAfterBlessing);
        return true;
    }
    // The caller may pass null when the reason does not matter; the alert and the log entry come
    // either way.
    if (error != nullptr) {
        *error = failure;
    }
    SystemLog::Write("SMJobBless failed: " + failure.message);
    showAssistanceModal("Authorization failed",
                        "This application failed to obtain permission to install products. "
                        "Please use an administrator name and password.");
    return false;
}

}  // namespace ZT
