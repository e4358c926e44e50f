// The wizard's window, pages, navigation, licence controls, selection and final page. The run
// with its progress, the start-up checks and the authorisation are in ZTInstallerWizardRun.cpp.
#include "companions/installer/ZTInstallerWizardController.h"

#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "companions/installer/DesktopRegistration.h"
#include "companions/installer/FlatButton.h"
#include "companions/installer/InstallerLayout.h"
#include "companions/installer/InstallerModel.h"
#include "companions/installer/LicenceFile.h"
#include "companions/installer/ZTColorProgressIndicator.h"
#include "companions/installer/ZTEULAWindowController.h"
#include "companions/installer/ZTThemeUtils.h"
#include "foundation/FileActionHelper.h"
#include "foundation/SystemLog.h"
#include "model/Utils.h"
#include "platform/desktop/NativeDialog.h"
#include "platform/launchd/BootUnit.h"

namespace ZT {

namespace {

constexpr const char* kLanguage = "en";

log4cpp::Category& wizardLog() {
    return log4cpp::Category::getInstance("Installer");
}

// Each call adds another provider to this one widget; its children are not matched by the rule, so
// the content area, the footer and the pages are each styled by a call of their own.
void applyWizardCss(GtkWidget* widget, const std::string& css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The direct subviews in reading order: a grid's by row, then column (GTK lists a grid's
// children newest first).
std::vector<GtkWidget*> wizardChildrenOf(GtkWidget* widget) {
    std::vector<GtkWidget*> children;
    // Null and widgets that cannot hold children give an empty list, so findSubview's recursion
    // ends here and callers can pass a parent without checking it.
    if (widget == nullptr || !GTK_IS_CONTAINER(widget)) {
        return children;
    }
    GList* list = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = list; item != nullptr; item = item->next) {
        children.push_back(GTK_WIDGET(item->data));
    }
    g_list_free(list);
    if (GTK_IS_GRID(widget)) {
        // Pairs compare row first, then column, so a child at row 0, column 1 comes before one at
        // row 1, column 0.
        auto position = [widget](GtkWidget* child) {
            int top = 0;
            int left = 0;
            gtk_container_child_get(GTK_CONTAINER(widget), child, "top-attach", &top, "left-attach",
                                    &left, nullptr);
            return std::make_pair(top, left);
        };
        std::stable_sort(children.begin(), children.end(),
                         [&](GtkWidget* a, GtkWidget* b) { return position(a) < position(b); });
    }
    return children;
}

// Other widget types are left unchanged without a message, so a layout may use a label, a button
// or an entry for the same identifier.
void setLabelText(GtkWidget* control, const std::string& text) {
    if (GTK_IS_LABEL(control)) {
        gtk_label_set_text(GTK_LABEL(control), text.c_str());
    } else if (GTK_IS_BUTTON(control)) {
        gtk_button_set_label(GTK_BUTTON(control), text.c_str());
    } else if (GTK_IS_ENTRY(control)) {
        gtk_entry_set_text(GTK_ENTRY(control), text.c_str());
    }
}

// The page actions that the layouts name in their signal handlers.
template <void (ZTInstallerWizardController::*Action)()>
void action(GtkWidget*, gpointer controller) {
    (static_cast<ZTInstallerWizardController*>(controller)->*Action)();
}
// For handlers that need the widget that was clicked: the two checkbox actions find their siblings
// through it. GTK calls plain functions, so the method is a template argument and the controller
// arrives as the user data.
template <void (ZTInstallerWizardController::*Action)(GtkWidget*)>
void senderAction(GtkWidget* sender, gpointer controller) {
    (static_cast<ZTInstallerWizardController*>(controller)->*Action)(sender);
}

// The installed application, as the user who ran the installer: never as root.
bool launchInstalledApplication() {
    std::string error;
    if (!DesktopRegistration::Run({DesktopRegistration::ApplicationProgram()}, false, error)) {
        wizardLog().error("Veltro App could not be started: " + error);
        return false;
    }
    return true;
}

bool registerWithDesktop() {
    std::string error;
    return DesktopRegistration::Register(error);
}

bool handshakeWithService(std::string& serviceVersion) {
    ZTL::SessionInfo session;
    ZTL::TesselClient client;
    // A non-zero result means failure; the caller's version string is then left as it was.
    if (client.Handshake(session) != 0) {
        return false;
    }
    serviceVersion = session.serviceVersion;
    return true;
}

}  // namespace

ZTInstallerWizardController::ZTInstallerWizardController(InstallerModel& model,
                                                         GtkBuilder* mainLayout)
    : ZTInstallerWizardController(model, mainLayout, Environment()) {}

ZTInstallerWizardController::ZTInstallerWizardController(InstallerModel& model,
                                                         GtkBuilder* mainLayout,
                                                         Environment environment)
    : _model(model), _env(std::move(environment)) {
    // Each function the caller left empty gets its real implementation, so a caller can replace
    // single effects, such as quitting or launching, and keep the rest.
    if (!_env.quit) {
        _env.quit = [](int) {
            // gtk_main_quit needs a running main loop, so quitting before it starts does nothing
            // here. The exit code is not used by this default.
            if (gtk_main_level() > 0) {
                gtk_main_quit();
            }
        };
    }
    if (!_env.openUrl) {
        _env.openUrl = &FileActionHelper::OpenUrl;
    }
    if (!_env.launchApplication) {
        _env.launchApplication = launchInstalledApplication;
    }
    if (!_env.registerWithDesktop) {
        _env.registerWithDesktop = registerWithDesktop;
    }
    if (!_env.run) {
        _env.run = &ZTL::Utils::RunCommand;
    }
    if (!_env.beep) {
        _env.beep = [] { gdk_display_beep(gdk_display_get_default()); };
    }
    if (!_env.handshake) {
        _env.handshake = handshakeWithService;
    }
    // The main layout has to provide the window, the content area, the footer and the four
    // buttons, since later code uses them without a check. The pointers are borrowed; no reference
    // is taken here.
    wizardWindow = GTK_WINDOW(gtk_builder_get_object(mainLayout, "window"));
    contentView = GTK_WIDGET(gtk_builder_get_object(mainLayout, "contentView"));
    footer = GTK_WIDGET(gtk_builder_get_object(mainLayout, "footer"));
    bindOutlet(mainLayout, "nextButton", nextButton);
    bindOutlet(mainLayout, "backButton", backButton);
    bindOutlet(mainLayout, "cancelButton", cancelButton);
    bindOutlet(mainLayout, "closeButton", closeButton);
    _alerts.setParent(wizardWindow);
    g_signal_connect_swapped(
        nextButton, "clicked",
        G_CALLBACK(+[](ZTInstallerWizardController* self) { self->continueClicked(); }), this);
    g_signal_connect_swapped(
        backButton, "clicked",
        G_CALLBACK(+[](ZTInstallerWizardController* self) { self->goBackClicked(); }), this);
    g_signal_connect_swapped(
        cancelButton, "clicked",
        G_CALLBACK(+[](ZTInstallerWizardController* self) { self->cancelClicked(); }), this);
}

ZTInstallerWizardController::~ZTInstallerWizardController() {
    stopUpdateTimer();
    // Pending main-loop callbacks are removed first, because one that fired later would run on a
    // destroyed controller; an id of 0 means none is pending.
    if (_cancelPause != 0) {
        g_source_remove(_cancelPause);
    }
    if (_startupSource != 0) {
        g_source_remove(_startupSource);
    }
    // The window may outlive the controller, so the handlers on it that carry this pointer are
    // disconnected.
    if (wizardWindow != nullptr) {
        g_signal_handlers_disconnect_by_data(wizardWindow, this);
    }
    // The deployer's observer captures this controller, so the deployer goes while the page
    // widgets still exist.
    _deployer.reset();
    // Gives back the reference that loadViewNamed or showFinalScreen took for each entry.
    for (GtkWidget* page : _pages) {
        g_object_unref(page);
    }
}

void ZTInstallerWizardController::bindOutlet(GtkBuilder* builder, const char* name,
                                             GtkButton*& outlet) {
    // The outlet is written only when the layout has a button of that name; otherwise it keeps its
    // former value. Loading a page without an agreeButton therefore leaves the pointer to the
    // welcome page's one, which stays valid because _pages holds that page.
    GObject* object = gtk_builder_get_object(builder, name);
    if (object != nullptr && GTK_IS_BUTTON(object)) {
        outlet = GTK_BUTTON(object);
        FlatButton::adopt(outlet);
    }
}

std::string ZTInstallerWizardController::stringFor(const std::string& key) const {
    return _model.strings.GetValue(key, kLanguage);
}

void ZTInstallerWizardController::awakeFromNib() {
    // The set-up runs once; a second call would otherwise make a new deployer and connect the
    // window's handler twice.
    if (_setUp) {
        return;
    }
    _setUp = true;
    ZTPackageDeployer::Environment deployerEnvironment = _env.deployer;
    _deployer = std::make_unique<ZTPackageDeployer>(deployerEnvironment);
    _deployer->suiteDisplayName =
        _model.suiteData.GetValue(InstallerModel::kProductKey_display_name);
    _deployer->setProgressObserver([this](const ZTPackageDeployer::Progress& progress) {
        handleProgressUpdateNotification(progress);
    });
    selectedProductIdentifiers.clear();
    deselectedProductIdentifiers.clear();
    gtk_widget_set_sensitive(GTK_WIDGET(backButton), FALSE);
    gtk_widget_set_sensitive(GTK_WIDGET(nextButton), FALSE);
    applyWizardCss(footer, "* { background-color: " +
                               ZTThemeUtils::buttonStripBackgroundColor().Hex() + "; }");
    applyWizardCss(contentView,
                   "* { background-color: " + ZTThemeUtils::mainBackgroundColor().Hex() + "; }");
    gtk_widget_hide(GTK_WIDGET(closeButton));
    g_signal_connect_swapped(wizardWindow, "delete-event",
                             G_CALLBACK(+[](ZTInstallerWizardController* self) -> gboolean {
                                 self->cancelClicked();
                                 return TRUE;  // the controller decides whether to quit
                             }),
                             this);
    gtk_window_present(wizardWindow);
    showWelcomeView();
    // The start-up work waits for the main loop to go idle, so the window and the welcome page can
    // be drawn before it begins.
    _startupSource = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* controller = static_cast<ZTInstallerWizardController*>(self);
            // Returning G_SOURCE_REMOVE ends the source, so its id is cleared first; otherwise the
            // destructor would remove an id that no longer exists.
            controller->_startupSource = 0;
            controller->runStartupSequence();
            return G_SOURCE_REMOVE;
        },
        this);
}

// ---- Page mechanics ----

GtkWidget* ZTInstallerWizardController::loadViewNamed(const std::string& name) {
    // Loads a page, ties its signals and buttons to this controller and returns its top widget,
    // which _pages keeps alive. Null means that the layout did not load or has no top-level
    // widget. The page methods store the result and reuse it on later visits.
    GtkBuilder* builder = InstallerLayout::Load(name);
    if (builder == nullptr) {
        return nullptr;
    }
    // The names must be registered before gtk_builder_connect_signals, which looks handlers up by
    // them and passes this controller as their user data. The argument list ends with the null
    // pointer.
    gtk_builder_add_callback_symbols(
        builder, "showEULA", G_CALLBACK((action<&ZTInstallerWizardController::showEULA>)),
        "saveClicked", G_CALLBACK((action<&ZTInstallerWizardController::saveClicked>)),
        "agreeClicked", G_CALLBACK((action<&ZTInstallerWizardController::agreeClicked>)),
        "disagreeClicked", G_CALLBACK((action<&ZTInstallerWizardController::disagreeClicked>)),
        "showSelectionView", G_CALLBACK((action<&ZTInstallerWizardController::showSelectionView>)),
        "selectAllViewCheckboxes",
        G_CALLBACK((senderAction<&ZTInstallerWizardController::selectAllViewCheckboxes>)),
        "deselectViewCheckboxes",
        G_CALLBACK((senderAction<&ZTInstallerWizardController::deselectViewCheckboxes>)),
        "launchProductOverview",
        G_CALLBACK((action<&ZTInstallerWizardController::launchProductOverview>)), "launchWhatsNew",
        G_CALLBACK((action<&ZTInstallerWizardController::launchWhatsNew>)), "launchResources",
        G_CALLBACK((action<&ZTInstallerWizardController::launchResources>)), "terminateApp",
        G_CALLBACK((action<&ZTInstallerWizardController::terminateApp>)), nullptr);
    gtk_builder_connect_signals(builder, this);

    // The page's outlets, where the layout has them.
    bindOutlet(builder, "agreeButton", agreeButton);
    bindOutlet(builder, "disagreeButton", disagreeButton);
    bindOutlet(builder, "selectAllProducts", selectAllProducts);
    bindOutlet(builder, "deselectAllProducts", deselectAllProducts);
    bindOutlet(builder, "productOverviewButton", productOverviewButton);
    bindOutlet(builder, "whatsNewButton", whatsNewButton);
    bindOutlet(builder, "resourcesButton", resourcesButton);
    bindOutlet(builder, "closeButton", closeButton);
    // These buttons get no member; a local pointer, reset for each name, serves to adopt and
    // enable them, and a name missing from the layout is passed over.
    for (const char* name :
         {"showEULA", "viewLicenceButton", "saveLicenceButton", "customiseButton"}) {
        GtkButton* button = nullptr;
        bindOutlet(builder, name, button);
        if (button != nullptr) {
            FlatButton::customSetEnabled(button, true);
        }
    }
    if (GObject* indicator = gtk_builder_get_object(builder, "progressIndicator")) {
        progressIndicator = GTK_WIDGET(indicator);
        ZTColorProgressIndicator::of(progressIndicator);
    }
    if (GObject* detail = gtk_builder_get_object(builder, "progressDetailTextField")) {
        progressDetailTextField = GTK_WIDGET(detail);
    }

    // The page is the layout's one top-level object.
    GtkWidget* page = nullptr;
    GSList* objects = gtk_builder_get_objects(builder);
    for (GSList* item = objects; item != nullptr; item = item->next) {
        if (GTK_IS_WIDGET(item->data) && gtk_widget_get_parent(GTK_WIDGET(item->data)) == nullptr) {
            page = GTK_WIDGET(item->data);
            break;
        }
    }
    g_slist_free(objects);
    if (page != nullptr) {
        // This reference outlives both the builder and the removal from the content area, so a
        // page can be taken out and shown again.
        g_object_ref_sink(page);
        _pages.push_back(page);
    }
    g_object_unref(builder);
    return page;
}

void ZTInstallerWizardController::showWizardView(GtkWidget* view) {
    // Taking the old page out drops only the container's reference. A null view, as after a failed
    // load, leaves the content area empty.
    if (activeView != nullptr && gtk_widget_get_parent(activeView) != nullptr) {
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(activeView)), activeView);
    }
    activeView = view;
    if (view != nullptr) {
        gtk_box_pack_start(GTK_BOX(contentView), view, TRUE, TRUE, 0);
        gtk_widget_show(view);
    }
    gtk_widget_queue_draw(contentView);
}

GtkWidget* ZTInstallerWizardController::findSubview(GtkWidget* root,
                                                    const std::string& identifier) {
    // Searches depth first, the widget itself before its children, and returns the first match.
    // GTK reports the class name for a widget that was never named, so identifiers must differ
    // from names such as "GtkLabel".
    if (root == nullptr) {
        return nullptr;
    }
    if (identifier == gtk_widget_get_name(root)) {
        return root;
    }
    // A button's own label is part of the button, not a control of the page.
    if (GTK_IS_BUTTON(root)) {
        return nullptr;
    }
    for (GtkWidget* child : wizardChildrenOf(root)) {
        if (GtkWidget* found = findSubview(child, identifier)) {
            return found;
        }
    }
    return nullptr;
}

void ZTInstallerWizardController::setText(const std::string& text, const std::string& identifier) {
    // Only the page on show is searched, so text for a control of another page is dropped. A
    // hidden control becomes visible when it gets text.
    GtkWidget* control = findSubview(activeView, identifier);
    if (control == nullptr) {
        return;
    }
    gtk_widget_show(control);
    setLabelText(control, text);
    gtk_widget_queue_draw(control);
}

void ZTInstallerWizardController::setTextFieldFromResource(const std::string& key,
                                                           GtkWidget* page) {
    // The string key doubles as the widget's name, so a layout receives a text by naming a control
    // after its key.
    if (GtkWidget* control = findSubview(page, key)) {
        setLabelText(control, stringFor(key));
    }
}

void ZTInstallerWizardController::fixTitleFieldFontSizeInSuperview(GtkWidget* page) {
    // The length is counted in UTF-8 bytes, not letters, so "é" adds 2. Titles below
    // kLongTitleBytes, and pages without a title, stay as the layout has them.
    GtkWidget* title = findSubview(page, InstallerModel::kStringKey_InstallerTitle);
    if (title == nullptr ||
        stringFor(InstallerModel::kStringKey_InstallerTitle).size() < kLongTitleBytes) {
        return;
    }
    // The system font at the smaller size; the layout's own emphasis goes.
    if (GTK_IS_LABEL(title)) {
        gtk_label_set_attributes(GTK_LABEL(title), nullptr);
    }
    applyWizardCss(
        title, "* { font-size: " + std::to_string(kLongTitlePoints) + "pt; font-weight: normal; }");
}

bool ZTInstallerWizardController::isSelectionCheckbox(GtkWidget* widget) {
    // The exact type leaves out subclasses such as radio buttons, and the style class leaves out
    // check boxes that are not product slots.
    return widget != nullptr && G_OBJECT_TYPE(widget) == GTK_TYPE_CHECK_BUTTON &&
           gtk_style_context_has_class(gtk_widget_get_style_context(widget), kTag1000Class);
}

void ZTInstallerWizardController::setCheckboxTitle(GtkWidget* checkbox, const std::string& title) {
    // The colour and the alignment belong to the label inside the button, so the text is set
    // first; setting it can replace that label.
    gtk_button_set_label(GTK_BUTTON(checkbox), title.c_str());
    FlatButton::colourTitle(GTK_BUTTON(checkbox), true);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(checkbox))) {
        if (GTK_IS_LABEL(label)) {
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        }
    }
}

void ZTInstallerWizardController::setContentViewStyle(GtkWidget* page) {
    if (page == nullptr) {
        return;
    }
    applyWizardCss(page, "* { background-color: " + ZTThemeUtils::mainBackgroundColor().Hex() +
                             "; color: " + ZTThemeUtils::textColor().Hex() + "; }");
    for (GtkWidget* child : wizardChildrenOf(page)) {
        // Setting a box's own title again looks redundant but applies the title colour and the
        // left alignment.
        if (isSelectionCheckbox(child)) {
            setCheckboxTitle(child, gtk_button_get_label(GTK_BUTTON(child)) != nullptr
                                        ? gtk_button_get_label(GTK_BUTTON(child))
                                        : "");
        }
    }
}

void ZTInstallerWizardController::setControlEnabled(bool enabled, const std::string& identifier) {
    if (GtkWidget* control = findSubview(activeView, identifier)) {
        gtk_widget_set_sensitive(control, enabled);
    }
}

void ZTInstallerWizardController::setViewHidden(bool hidden, const std::string& identifier) {
    if (GtkWidget* control = findSubview(activeView, identifier)) {
        gtk_widget_set_visible(control, !hidden);
    }
}

// ---- Pages ----

void ZTInstallerWizardController::showWelcomeView() {
    FlatButton::customSetEnabled(backButton, false);
    // The page is built on the first visit and then reused. Acceptance gets its starting value
    // only in this block, so coming back from the selection page does not undo an earlier Agree.
    if (welcomeView == nullptr) {
        welcomeView = loadViewNamed("WelcomeView");
        // A page with the licence's Agree asks for it first.
        licenseAccepted = agreeButton == nullptr;
        FlatButton::customSetEnabled(cancelButton, true);
        if (welcomeView == nullptr) {
            SystemLog::Write("ERROR!!! welcome view failed to load");
        }
        setContentViewStyle(welcomeView);
        setTextFieldFromResource(InstallerModel::kStringKey_InstallerTitle, welcomeView);
        setTextFieldFromResource(InstallerModel::kStringKey_WelcomeParagraph1, welcomeView);
        setTextFieldFromResource(InstallerModel::kStringKey_SystemRequirements, welcomeView);
        fixTitleFieldFontSizeInSuperview(welcomeView);
        if (agreeButton != nullptr) {
            FlatButton::customSetEnabled(agreeButton, true);
        }
        if (disagreeButton != nullptr) {
            FlatButton::customSetEnabled(disagreeButton, true);
        }
    }
    if (welcomeView != nullptr && activeView == welcomeView) {
        SystemLog::Write(
            "WARNING: unexpected logic, welcome view already active in showWelcomeView");
    } else {
        showWizardView(welcomeView);
        gtk_button_set_label(nextButton, "Install");
        // The look of the button and its enabled state both follow the licence, so Install stays
        // blocked until Agree.
        if (licenseAccepted) {
            FlatButtonCell::makeActionButton(nextButton);
        } else {
            FlatButtonCell::makeNormalButton(nextButton);
        }
        FlatButton::customSetEnabled(nextButton, licenseAccepted);
    }
    // continueClicked, goBackClicked and cancelClicked choose their action by this value, so it
    // must match the page on show.
    wizardState = kStateWelcome;
}

bool ZTInstallerWizardController::hasSelectableContent() const {
    return !_model.GetPackageIdentifiers(true).empty();
}

void ZTInstallerWizardController::showSelectionView() {
    FlatButton::customSetEnabled(backButton, true);
    // The slots are filled once, on the first visit, so ticks the user changed survive going back
    // and returning.
    if (selectionView == nullptr) {
        selectionView = loadViewNamed("SelectionView");
        if (selectAllProducts != nullptr) {
            FlatButton::customSetEnabled(selectAllProducts, true);
        }
        if (deselectAllProducts != nullptr) {
            FlatButton::customSetEnabled(deselectAllProducts, true);
        }
        if (selectionView == nullptr) {
            SystemLog::Write("ERROR!!! selection view failed to load");
        }
        setContentViewStyle(selectionView);
        setTextFieldFromResource(InstallerModel::kStringKey_InstallerTitle, selectionView);
        fixTitleFieldFontSizeInSuperview(selectionView);

        const std::vector<std::string> identifiers = _model.GetPackageIdentifiers(true);
        if (identifiers.size() > static_cast<size_t>(kSelectionSlots)) {
            failureAlert("That's a lot of packages! We can only handle 16.",
                         "This installer carries more products than it can offer for selection. "
                         "The installer will now exit.");
            return;
        }
        if (identifiers.size() == 1) {
            if (selectAllProducts != nullptr) {
                gtk_widget_hide(GTK_WIDGET(selectAllProducts));
            }
            if (deselectAllProducts != nullptr) {
                gtk_widget_hide(GTK_WIDGET(deselectAllProducts));
            }
        }
        // Slots are numbered from 1 and identifiers from 0: with 5 products slot 3 shows
        // identifiers[2], and slots from 6 on are hidden. A slot missing from the layout is
        // skipped.
        for (int n = 1; n <= kSelectionSlots; ++n) {
            char identifier[32];
            std::snprintf(identifier, sizeof identifier, kSelectionSlotFormat, n);
            GtkWidget* slot = findSubview(selectionView, identifier);
            if (slot == nullptr) {
                continue;
            }
            if (static_cast<size_t>(n) <= identifiers.size()) {
                const PackageInfo info = _model.GetPackageInfo(identifiers[n - 1]);
                setCheckboxTitle(slot, info.displayName);
                // From here on the widget's name is the package identifier, which
                // udpateSelectedProductIdentifiers reads back. A search for the slot by its
                // numbered name no longer finds it.
                gtk_widget_set_name(slot, info.identifier.c_str());
                if (info.requiresHost && !info.hostInstalled) {
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(slot), FALSE);
                    gtk_widget_set_sensitive(slot, FALSE);
                }
            } else {
                gtk_widget_hide(slot);
                // Never a package: the selection leaves it out.
                gtk_style_context_add_class(gtk_widget_get_style_context(slot), "zt-unused-slot");
            }
            gtk_widget_queue_draw(slot);
        }
    }
    if (selectionView != nullptr && activeView == selectionView) {
        SystemLog::Write(
            "WARNING: unexpected logic, selection view already active in showSelectionView");
    } else {
        showWizardView(selectionView);
    }
    // The licence gates Install here as on the welcome page: this page is reached before Agree.
    gtk_button_set_label(nextButton, "Install");
    if (licenseAccepted) {
        FlatButtonCell::makeActionButton(nextButton);
    } else {
        FlatButtonCell::makeNormalButton(nextButton);
    }
    FlatButton::customSetEnabled(nextButton, licenseAccepted);
    // The hint is refreshed on each visit, because the licence may have been accepted on the
    // welcome page since the last one.
    if (GtkWidget* hint = findSubview(selectionView, kLicenceRequiredHint)) {
        gtk_widget_set_visible(hint, !licenseAccepted);
    }
    wizardState = kStateSelection;
}

void ZTInstallerWizardController::selectAllViewCheckboxes(GtkWidget* sender) {
    // The boxes are found as children of the clicked button's own parent, so the button and the
    // boxes must share one container.
    for (GtkWidget* sibling : wizardChildrenOf(gtk_widget_get_parent(sender))) {
        if (isSelectionCheckbox(sibling)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sibling), TRUE);
        }
    }
}

void ZTInstallerWizardController::deselectViewCheckboxes(GtkWidget* sender) {
    for (GtkWidget* sibling : wizardChildrenOf(gtk_widget_get_parent(sender))) {
        if (isSelectionCheckbox(sibling)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sibling), FALSE);
        }
    }
}

void ZTInstallerWizardController::udpateSelectedProductIdentifiers() {
    // Both lists are rebuilt from the boxes, so nothing of an earlier choice remains. Without a
    // selection page both stay empty.
    selectedProductIdentifiers.clear();
    deselectedProductIdentifiers.clear();
    if (selectionView == nullptr) {
        return;
    }
    // Only direct children are visited; a checkbox nested in a further container would be missed.
    for (GtkWidget* child : wizardChildrenOf(selectionView)) {
        const std::string identifier = gtk_widget_get_name(child);
        // Slots without a package never reach the helper: an unknown name in its skip list is
        // harmless, but a selection of them alone would install nothing.
        if (!isSelectionCheckbox(child) || identifier.empty() ||
            gtk_style_context_has_class(gtk_widget_get_style_context(child), "zt-unused-slot")) {
            continue;
        }
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(child))) {
            selectedProductIdentifiers.push_back(identifier);
        } else {
            deselectedProductIdentifiers.push_back(identifier);
        }
    }
}

// ---- Actions ----

void ZTInstallerWizardController::continueClicked() {
    // One button serves several pages, and wizardState decides what it means. States not listed,
    // such as a running installation, ignore the click.
    switch (wizardState) {
        case kStateCancelling:
        case kStateComplete:
            _env.quit(0);
            return;
        case kStateSelection:
            udpateSelectedProductIdentifiers();
            if (selectedProductIdentifiers.empty()) {
                showAssistanceModal("No products selected",
                                    "Please select at least one product to install.");
                return;
            }
            installStep();
            return;
        case kStateWelcome:
            installStep();
            return;
        default:
            return;
    }
}

void ZTInstallerWizardController::installStep() {
    // Nothing is installed under a licence the user has not accepted, whichever page asks.
    if (!licenseAccepted) {
        showAssistanceModal(kLicenceRequiredMessage, kLicenceRequiredText);
        showWelcomeView();
        return;
    }
    // The result is remembered: once authorize has returned 0, a later attempt does not ask again.
    // A failure leaves authorized false, and the user can press Install again.
    if (!authorized) {
        authorized = authorize() == 0;
        if (!authorized) {
            // Without selectable products the wizard returns to the welcome page; otherwise the
            // current page stays with its ticks.
            if (!hasSelectableContent()) {
                showWelcomeView();
            }
            return;
        }
    }
    // setText and its companions search the active page only, so the install page has to be on
    // show before the deployment reports anything.
    showInstallView();
    startDeployment();
}

void ZTInstallerWizardController::goBackClicked() {
    if (wizardState == kStateSelection) {
        showWelcomeView();
    } else {
        _env.beep();
    }
}

void ZTInstallerWizardController::cancelClicked() {
    // Outside a running installation there is nothing to stop, so the wizard quits at once. The
    // window's close box comes here too.
    if (wizardState != kStateInstalling) {
        _env.quit(0);
        return;
    }
    _deployer->cancelInstallation();
    // With this state set, another Cancel or a click on Next quits directly, since both methods
    // test the state.
    wizardState = kStateCancelling;
    // A steady clock, so a change of the system time cannot distort the time measured from here.
    _cancelledAt = std::chrono::steady_clock::now();
    updateProgress("", -1);
    setDetailText(kCancellingDetail);
    setText("Cancelling installation...", "com.tarnby.installtitle");
}

void ZTInstallerWizardController::showEULA() {
    // A hidden licence window is shown again as it was. After a failed load the pointer is still
    // null, so the next click tries once more.
    if (_eulaWindowController != nullptr) {
        _eulaWindowController->show();
        return;
    }
    _eulaWindowController = ZTEULAWindowController::loadAndShow(wizardWindow);
}

void ZTInstallerWizardController::agreeClicked() {
    // The flag carries the acceptance to the other pages, which read it when they set up Install;
    // the button on the current page has to be unlocked here directly.
    licenseAccepted = true;
    FlatButton::customSetEnabled(disagreeButton, false);
    FlatButton::customSetEnabled(agreeButton, false);
    FlatButton::customSetEnabled(nextButton, true);
    FlatButtonCell::makeActionButton(nextButton);
    _model.StoreEulaAcceptance();
}

void ZTInstallerWizardController::disagreeClicked() {
    _env.quit(0);
}

void ZTInstallerWizardController::saveClicked() {
    std::string path;
    if (!NativeDialog::SaveFileDialog(LocStr(ZTEULAWindowController::kSaveTitle),
                                      ZTEULAWindowController::kSuggestedFileName, path, "",
                                      nullptr)) {
        return;
    }
    const int error = LicenceFile::CopyTo(path);
    if (error != 0) {
        wizardLog().warn("The licence was not saved to " + path + " (error " +
                         std::to_string(error) + ")");
    }
}

// ---- Final page and launches ----

void ZTInstallerWizardController::showFinalScreen() {
    gtk_widget_hide(GTK_WIDGET(cancelButton));
    gtk_widget_hide(GTK_WIDGET(backButton));
    gtk_widget_hide(GTK_WIDGET(nextButton));
    gtk_widget_queue_draw(footer);
    if (activeView != nullptr && gtk_widget_get_parent(activeView) != nullptr) {
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(activeView)), activeView);
    }
    activeView = nullptr;
    if (finalView != nullptr) {
        return;
    }
    finalView = loadViewNamed("FinalBillboardView");
    if (finalView == nullptr) {
        wizardLog().error("ERROR!!! final view failed to load");
    }
    GtkWidget* windowContent = gtk_bin_get_child(GTK_BIN(wizardWindow));
    if (windowContent != nullptr) {
        // Kept, not destroyed: the footer's buttons stay valid for the rest of the run.
        _pages.push_back(GTK_WIDGET(g_object_ref(windowContent)));
        // The container held a reference of its own, so the extra one above must be taken before
        // this removal; otherwise the removal could destroy the footer's buttons. The destructor
        // releases it through _pages.
        gtk_container_remove(GTK_CONTAINER(wizardWindow), windowContent);
        // Both widgets are out of the window now, and showWizardView must not be called after
        // this, as it packs into contentView.
        contentView = nullptr;
        footer = nullptr;
    }
    if (finalView != nullptr) {
        applyWizardCss(finalView,
                       "* { background-color: " + ZTThemeUtils::mainBackgroundColor().Hex() +
                           "; color: " + ZTThemeUtils::textColor().Hex() + "; }");
        gtk_container_add(GTK_CONTAINER(wizardWindow), finalView);
        gtk_widget_show(finalView);
    }
    for (GtkButton* button :
         {productOverviewButton, whatsNewButton, resourcesButton, closeButton}) {
        if (button != nullptr) {
            FlatButton::customSetEnabled(button, true);
        }
    }
    // Loading the final page rebinds closeButton if that layout has its own, so the handler is
    // connected here and not in the constructor.
    if (closeButton != nullptr) {
        g_signal_connect_swapped(
            closeButton, "clicked",
            G_CALLBACK(+[](ZTInstallerWizardController* self) { self->terminateApp(); }), this);
        FlatButtonCell::makeActionButton(closeButton);
        gtk_widget_show(GTK_WIDGET(closeButton));
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Position and height are read before the window changes, because the move and the resize
    // below build on them.
    gtk_window_get_position(wizardWindow, &x, &y);
    gtk_window_get_size(wizardWindow, &width, &height);
    applyWizardCss(GTK_WIDGET(wizardWindow),
                   "* { background-color: " + ZTThemeUtils::mainBackgroundColor().Hex() + "; }");
    // A fixed-size window would not take the new width, so this comes before the resize.
    gtk_window_set_resizable(wizardWindow, TRUE);
    gtk_window_move(wizardWindow, x - kFinalWindowShiftLeft, y);
    gtk_window_resize(wizardWindow, kFinalWindowWidth, height);
}

void ZTInstallerWizardController::launchTarnbyApp() {
    // The final page says the application starts only once it did.
    const bool started = _env.launchApplication();
    if (GtkWidget* text = findSubview(finalView, kFinalTextId)) {
        const std::string line = started ? kFinalTextStarted : kFinalTextNotStarted;
        // If the boot unit is not enabled, a line about that goes in front of the start result.
        // The parentheses join "\n" to the std::string first, which works even if the constant is
        // a plain character pointer.
        setLabelText(text, BootUnit::IsEnabled() ? line : kFinalTextNoBootStart + ("\n" + line));
        gtk_widget_queue_draw(text);
    }
}

void ZTInstallerWizardController::launchProductOverview() {
    // The former maker's overview page is gone; the catalogue is where the products are shown.
    if (!_env.launchApplication()) {
        wizardLog().error("Veltro App could not be opened for the product overview.");
    }
}

std::string ZTInstallerWizardController::WhatsNewUrl(const std::string& productUrl) {
    // Besides having nothing to extend, an empty string must not reach back() below.
    if (productUrl.empty()) {
        return std::string();
    }
    // An address containing one of these words is used unchanged, as is one naming the application
    // manager; the others get a subpage appended.
    for (const char* word : kSuitePathWords) {
        if (productUrl.find(word) != std::string::npos) {
            return productUrl;
        }
    }
    if (productUrl.find("application-manager") != std::string::npos) {
        return productUrl;
    }
    // The slash is added only if it is missing: "host/app" and "host/app/" both become
    // "host/app/whats-new/".
    return productUrl + (productUrl.back() == '/' ? "" : "/") + "whats-new/";
}

std::string ZTInstallerWizardController::ResourcesUrl(const std::string& productUrl) {
    // Unlike in WhatsNewUrl, the words in kSuitePathWords play no part here, so an address
    // containing one still gets the subpage, as "host/app" becomes "host/app/resources/".
    if (productUrl.empty() || productUrl.find("application-manager") != std::string::npos) {
        return productUrl;
    }
    return productUrl + (productUrl.back() == '/' ? "" : "/") + "resources/";
}

void ZTInstallerWizardController::launchWhatsNew() {
    const std::string url = WhatsNewUrl(_model.suiteData.GetValue("product_url"));
    // An empty address means the product data has none, and the button then does nothing.
    if (!url.empty()) {
        _env.openUrl(url);
    }
}

void ZTInstallerWizardController::launchResources() {
    const std::string url = ResourcesUrl(_model.suiteData.GetValue("product_url"));
    if (!url.empty()) {
        _env.openUrl(url);
    }
}

void ZTInstallerWizardController::terminateApp() {
    // Closing goes through the replaceable quit function, which by default ends the GTK main loop
    // and not the process itself.
    _env.quit(0);
}

}  // namespace ZT
