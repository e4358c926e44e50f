#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/installer/InstallerAlerts.h"
#include "companions/installer/ZTPackageDeployer.h"
#include "platform/privileged/PrivilegedAuthority.h"

typedef struct _GtkBuilder GtkBuilder;
typedef struct _GtkButton GtkButton;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace ZT {

class InstallerModel;
class ZTEULAWindowController;

// The installer's wizard: one window with a page area (welcome, selection, installation, final
// page) over a footer of Back, Next ("Install"), Cancel and a hidden Close. It runs the start-up
// checks, asks for the right to install the helper, starts the deployment through the deployer,
// follows its progress every half second, handles cancellation and failure, and ends on the
// final page with the desktop application started. Main thread only.
//
// Pages are GtkBuilder layouts of the bundle; a control's identifier is its widget name. Package
// checkboxes are plain GtkCheckButtons with the style class of tag 1000.
class ZTInstallerWizardController {
  public:
    enum WizardState {
        kStateWelcome = 0,
        kStateSelection = 1,
        kStateInstalling = 2,
        kStateCancelling = 3,
        kStateComplete = 4,
    };

    static constexpr const char* kHelperLabel = "net.veltro.stagehand";
    static constexpr int kSelectionSlots = 16;
    static constexpr const char* kSelectionSlotFormat = "selection.%d";
    static constexpr const char* kTag1000Class = "zt-tag-1000";
    static constexpr size_t kLongTitleBytes = 36;
    static constexpr int kLongTitlePoints = 18;
    static constexpr unsigned kProgressIntervalMs = 500;
    // The title once the helper has undone a cancelled installation, and the detail meanwhile.
    static constexpr const char* kCancelledUndoneTitle =
        "Installation cancelled; nothing was changed";
    static constexpr const char* kCancellingDetail = "Undoing what was done so far…";
    // How long "Cancelling installation..." stays before Close is offered.
    static constexpr unsigned kCancelPauseMs = 5000;
    // How long after Cancel the helper may take to report the end; then polling stops and the
    // helper stays installed.
    static constexpr std::chrono::seconds kCancelEndLimit{120};
    static constexpr int kFinalWindowWidth = 800;
    static constexpr int kFinalWindowShiftLeft = 150;
    static constexpr int kExitFailure = 1;
    static constexpr const char* kApplicationDesktopEntry = "net.veltro.app-manager.desktop";
    // The final page's title, and its words when the helper completed the run before the cancel
    // reached it.
    static constexpr const char* kFinalTitleId = "installer.final.title";
    static constexpr const char* kCompletedDespiteCancelTitle =
        "Installation complete: it finished before the cancel could take effect";
    // The page's title, or the alert's message, when a cancelled run ended with another error.
    static constexpr const char* kCancelEndedWithErrorTitle =
        "The cancelled installation ended with an error";
    // The final page's line about the application.
    static constexpr const char* kFinalTextId = "installer.final.text";
    static constexpr const char* kFinalTextStarted =
        "Veltro App starts now. Find out what the suite brings:";
    static constexpr const char* kFinalTextNotStarted =
        "Veltro App could not be started; open it from the applications menu. Find out what the "
        "suite brings:";
    // Put before it where nothing starts the service at boot (no systemd, so no boot unit).
    static constexpr const char* kFinalTextNoBootStart =
        "After a restart of this computer, start the service again with: sudo qv1 service start";
    static constexpr const char* kMakerSiteUrl = "https://www.tarnby.com/application-manager/";
    // Product pages under these words have no "whats-new/" page.
    static constexpr const char* kSuitePathWords[2] = {"quelt-suite", "quelt-studio"};
    static constexpr const char* kServiceVersionThatLogsOut = "3.1.2";
    static constexpr const char* kLoggingOutSuiteName = "Veltro App";
    // Install asked for before the licence was accepted.
    static constexpr const char* kLicenceRequiredMessage = "License agreement not accepted";
    static constexpr const char* kLicenceRequiredText =
        "Please read the license agreement and click Agree before installing.";
    // The selection page's note while Install waits for the licence.
    static constexpr const char* kLicenceRequiredHint = "installer.selection.licence-required";

    // What the wizard reaches outside the window; tests replace parts.
    struct Environment {
        // Ends the program with the status (default: leave GTK's main loop).
        std::function<void(int status)> quit;
        // Opens an address in the default browser (default: FileActionHelper::OpenUrl).
        std::function<bool(const std::string& url)> openUrl;
        // Starts the installed desktop application as the user who ran the installer; whether it
        // was started.
        std::function<bool()> launchApplication;
        // Registers the installed programs' desktop entries and URL handlers; whether it could.
        std::function<bool()> registerWithDesktop;
        // Runs a program with arguments, its standard output captured; the exit status.
        std::function<int(const std::vector<std::string>& argv, std::string& output)> run;
        std::function<void()> beep;
        // Whether the service answers the handshake, and its version.
        std::function<bool(std::string& serviceVersion)> handshake;
        ZTPackageDeployer::Environment deployer;
    };

    // Takes over the main window of the layout (its "window", "contentView", "footer" and
    // footer buttons). The model must be initialised and outlive the controller.
    ZTInstallerWizardController(InstallerModel& model, GtkBuilder* mainLayout,
                                Environment environment);
    ZTInstallerWizardController(InstallerModel& model, GtkBuilder* mainLayout);
    ~ZTInstallerWizardController();
    ZTInstallerWizardController(const ZTInstallerWizardController&) = delete;
    ZTInstallerWizardController& operator=(const ZTInstallerWizardController&) = delete;

    // Set-up: the footer, the welcome page, and the start-up checks posted to the main loop.
    // Runs once.
    void awakeFromNib();

    // ---- Pages and navigation ----
    // The page's root widget from the bundle's layout "<name>.ui" (its top-level object), with
    // the page's outlets and actions bound to this controller; null when it cannot be loaded.
    GtkWidget* loadViewNamed(const std::string& name);
    void showWizardView(GtkWidget* view);
    static GtkWidget* findSubview(GtkWidget* root, const std::string& identifier);
    void setText(const std::string& text, const std::string& identifier);
    void setTextFieldFromResource(const std::string& key, GtkWidget* page);
    void fixTitleFieldFontSizeInSuperview(GtkWidget* page);
    void setContentViewStyle(GtkWidget* page);
    static void setCheckboxTitle(GtkWidget* checkbox, const std::string& title);
    void setControlEnabled(bool enabled, const std::string& identifier);
    void setViewHidden(bool hidden, const std::string& identifier);
    static bool isSelectionCheckbox(GtkWidget* widget);

    void showWelcomeView();
    void showSelectionView();
    bool hasSelectableContent() const;
    void udpateSelectedProductIdentifiers();

    // ---- Actions ----
    void continueClicked();
    void goBackClicked();
    void cancelClicked();
    void selectAllViewCheckboxes(GtkWidget* sender);
    void deselectViewCheckboxes(GtkWidget* sender);
    void showEULA();
    void agreeClicked();
    void disagreeClicked();
    void saveClicked();

    // ---- Run and progress ----
    void showInstallView();
    void startDeployment();
    void updateTimerFired();
    void handleProgressUpdateNotification(const ZTPackageDeployer::Progress& progress);
    void updateProgress(const std::string& text, int percent);
    // The detail line as given, an empty text included.
    void setDetailText(const std::string& text);
    void showInstallationFailedError();

    // ---- Final page and launches ----
    void showFinalScreen();
    void launchTarnbyApp();
    // Opens the installed application, whose catalogue gives the overview of the products.
    void launchProductOverview();
    void launchWhatsNew();
    void launchResources();
    void terminateApp();
    void quitClicked() { terminateApp(); }
    // The addresses of the what's-new and resources pages for a product page; empty for none.
    static std::string WhatsNewUrl(const std::string& productUrl);
    static std::string ResourcesUrl(const std::string& productUrl);

    // ---- Start-up checks and authorisation ----
    void runStartupSequence();
    void failureAlert(const std::string& message, const std::string& detail,
                      int exitStatus = kExitFailure);
    void showAssistanceModal(const std::string& message, const std::string& text);
    void doTessel312Check();
    void doAppManagerCheck();
    void doVeltroProductsCheck();
    void doHostAppCheck();
    // When the service does not answer: an alert whose one button opens the maker's page about
    // the desktop application and quits.
    void doTesselExistenceCheck();
    bool verifyHosts();
    int authorize();
    bool blessHelperWithLabel(const std::string& label, PrivilegedError* error);

    // State, for the flow and for tests.
    int wizardState = kStateWelcome;
    bool licenseAccepted = false;
    bool authorized = false;
    bool isTesselUpdatingFrom312 = false;
    std::shared_ptr<PrivilegedAuthority::Authorization> authRef;
    std::vector<std::string> selectedProductIdentifiers;
    std::vector<std::string> deselectedProductIdentifiers;

    GtkWindow* wizardWindow = nullptr;
    GtkWidget* contentView = nullptr;
    GtkWidget* footer = nullptr;
    GtkWidget* welcomeView = nullptr;
    GtkWidget* selectionView = nullptr;
    GtkWidget* installationView = nullptr;
    GtkWidget* finalView = nullptr;
    GtkWidget* activeView = nullptr;
    GtkWidget* progressIndicator = nullptr;
    GtkWidget* progressDetailTextField = nullptr;
    GtkButton* nextButton = nullptr;
    GtkButton* backButton = nullptr;
    GtkButton* cancelButton = nullptr;
    GtkButton* closeButton = nullptr;
    GtkButton* agreeButton = nullptr;
    GtkButton* disagreeButton = nullptr;
    GtkButton* selectAllProducts = nullptr;
    GtkButton* deselectAllProducts = nullptr;
    GtkButton* productOverviewButton = nullptr;
    GtkButton* whatsNewButton = nullptr;
    GtkButton* resourcesButton = nullptr;

    ZTPackageDeployer& deployer() { return *_deployer; }
    InstallerAlerts& alerts() { return _alerts; }
    // The licence window once opened; null before.
    ZTEULAWindowController* licenceWindow() const { return _eulaWindowController.get(); }
    bool progressTimerRunning() const { return _updateTimer != 0; }
    bool startupSequencePending() const { return _startupSource != 0; }
    bool cancelledScreenShown() const { return _cancelledShown; }
    void setCancelEndLimit(std::chrono::milliseconds limit) { _cancelEndLimit = limit; }
    void setCancelPause(std::chrono::milliseconds pause) {
        _cancelPauseMs = static_cast<unsigned>(pause.count());
    }

  private:
    void installStep();
    void stopUpdateTimer();
    void finishDeployment();
    void showCancelledScreen();
    // The end of a cancelled run that was not the helper's undo.
    void finishCancelledRun();
    // What a cancelled run that ended with an error left, in words.
    std::string cancelEndedWithErrorText() const;
    void retryAlert(const std::string& message, const std::string& text,
                    void (ZTInstallerWizardController::*check)());
    void bindOutlet(GtkBuilder* builder, const char* name, GtkButton*& outlet);
    std::string stringFor(const std::string& key) const;

    InstallerModel& _model;
    Environment _env;
    std::unique_ptr<ZTPackageDeployer> _deployer;
    InstallerAlerts _alerts;
    std::unique_ptr<ZTEULAWindowController> _eulaWindowController;
    std::vector<GtkWidget*> _pages;  // references held for the pages loaded
    bool _setUp = false;
    unsigned _updateTimer = 0;
    unsigned _cancelPause = 0;
    unsigned _startupSource = 0;
    bool _cancelledShown = false;
    std::chrono::steady_clock::time_point _cancelledAt;
    std::chrono::milliseconds _cancelEndLimit = kCancelEndLimit;
    unsigned _cancelPauseMs = kCancelPauseMs;
};

}  // namespace ZT
