/*
 * Builds the program's real main window: a native web view carrying the page's bridge view, placed
 * in content that puts the menu bar on top, all inside a bridge window. Construction makes the
 * view first, then sets its wrap and loads the page, then creates the window around it. Afterwards
 * the bridge API, notifier and reload calls go to the view, while showing, visibility and closing
 * go to the window. The quit callback travels from the factory through the constructor into the
 * content, where Ctrl+Q runs it.
 */
#include "app/shell/BridgeMainWindow.h"

#include <gtk/gtk.h>

#include <stdexcept>
#include <utility>

#include "app/controller/TarnbyAppNotifier.h"
#include "app/shell/AppController.h"
#include "app/webui/VeltroAppWrap.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxNotifier.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxNativeWebView.h"
#include "sorrel/window/SxApplicationMenu.h"
#include "sorrel/window/SxWindow.h"
#include "sorrel/window/SxWindowContentView.h"

namespace ZT {

namespace {

// The window's content: the application's menu bar (when one is registered) above the native
// web view, and Ctrl+Q for the quit.
class MainWindowContent : public SX_2_3::SxWindowContentView {
  public:
    MainWindowContent(RefPtr<SX_2_3::SxNativeWebView> native, std::function<void()> quit)
        : _native(std::move(native)), _quit(std::move(quit)) {}

    // Asked of the view at each call; the result is an empty reference while the native view has
    // no bridge view.
    RefPtr<SX_2_3::SxApiRoot> getSxApiRoot() override {
        const RefPtr<SX_2_3::SxView> view = _native->getSxView();
        return view ? view->getSxApiRoot() : RefPtr<SX_2_3::SxApiRoot>();
    }

    void installInParent(void* parent) override {
        if (parent == nullptr) {
            return;
        }
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        int menuHeight = 0;
        if (auto* menuBar = static_cast<GtkWidget*>(SX_2_3::SxApplicationMenu::getMenuBar())) {
            // A GTK widget has at most one parent, so a bar already placed elsewhere stays there;
            // the height then remains 0 and the page gets the full window height.
            if (gtk_widget_get_parent(menuBar) == nullptr) {
                gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
                // Shown before it is measured, because GTK reports a height of 0 for a hidden
                // widget. A bar 26 pixels high leaves the page 1000 by 624.
                gtk_widget_show_all(menuBar);
                gtk_widget_get_preferred_height(menuBar, nullptr, &menuHeight);
            }
        }
        _native->installInParent(box);
        // The window's content keeps the application's size: the menu bar takes its height
        // from the page.
        _native->resizeView(AppController::kMainWindowWidth,
                            AppController::kMainWindowHeight - menuHeight);
        // When the window grows, the page takes the extra space; the bar was packed without expand
        // and keeps its height.
        if (GtkWidget* page = _native->getNativeViewPart()) {
            gtk_widget_set_hexpand(page, TRUE);
            gtk_widget_set_vexpand(page, TRUE);
            gtk_container_child_set(GTK_CONTAINER(box), page, "expand", TRUE, "fill", TRUE,
                                    nullptr);
        }
        gtk_container_add(GTK_CONTAINER(parent), box);
        gtk_widget_show_all(box);

        GtkAccelGroup* keys = gtk_accel_group_new();
        // The closure carries a plain pointer to this content and holds no reference, so the
        // content has to live as long as the window can deliver the key.
        gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(onQuitKey), this, nullptr));
        gtk_window_add_accel_group(GTK_WINDOW(parent), keys);
        // The window holds its own reference to the group from here on; this one was the
        // creator's.
        g_object_unref(keys);
    }

  private:
    static gboolean onQuitKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
        auto* content = static_cast<MainWindowContent*>(self);
        if (content->_quit) {
            content->_quit();
        }
        // TRUE tells GTK that the key has been dealt with, even when no quit callback was given.
        return TRUE;
    }

    RefPtr<SX_2_3::SxNativeWebView> _native;
    std::function<void()> _quit;
};

}  // namespace

BridgeMainWindow::BridgeMainWindow(SX_2_3::SxWindowDelegate* delegate, const Setup& setup,
                                   std::function<void()> quit) {
    SX_2_3::SxView::Config config(kViewId);
    config.unreadHostFlag = true;
    config.unreadHostName = kHostName;
    config.localeStrings = setup.localeStrings;
    config.fillBackgroundWhenEmpty = true;
    config.backgroundRed = kBackgroundGrey;
    config.backgroundGreen = kBackgroundGrey;
    config.backgroundBlue = kBackgroundGrey;
    _native = RefPtr<SX_2_3::SxNativeWebView>(new SX_2_3::SxNativeWebView(
        AppController::kMainWindowWidth, AppController::kMainWindowHeight));
    _native->createSxView(config, SX_2_3::SxView::AdapterFactory());
    _view = _native->getSxView();
    // Checked once here, because apiRoot() and createNotifier() use the view and its API root
    // without testing them.
    if (!_view || !_view->getSxApiRoot()) {
        throw std::runtime_error("The main window's view has no bridge API");
    }
    // Set before the first load so that the entry page already comes up with it; reload() relies
    // on the same wrap and does not set it again.
    _view->setClientContentWrap(VeltroAppWrap::VeltroAppWrap().createSxWrap());
    _view->loadContent(kEntryPage);

    RefPtr<SX_2_3::SxWindowContentView> content(new MainWindowContent(_native, std::move(quit)));
    SX_2_3::SxWindow::Config windowConfig(content, delegate);
    windowConfig.extensions.menuBar = setup.extensions.menuBar;
    windowConfig.extensions.nativeEventHandler = setup.extensions.nativeEventHandler;
    SX_2_3::SxWindowChrome& chrome = windowConfig.chrome;
    chrome.title = setup.title;
    chrome.width = AppController::kMainWindowWidth;
    chrome.height = AppController::kMainWindowHeight;
    // The minimum equals the starting size, so the window can grow but not shrink below 1000 by
    // 650.
    chrome.minWidth = AppController::kMainWindowWidth;
    chrome.minHeight = AppController::kMainWindowHeight;
    chrome.frameAutosaveName = AppController::kMainWindowAutosaveName;
    _window.reset(new SX_2_3::SxWindow(windowConfig));
}

BridgeMainWindow::~BridgeMainWindow() = default;

MainWindowFactory BridgeMainWindow::Factory(std::function<void()> quit) {
    // The callback is captured by value, so the factory may outlive its caller's copy and make
    // more than one window. The controller is passed on as the window's delegate.
    return [quit](AppController& controller, const Setup& setup) {
        return std::unique_ptr<MainWindow>(new BridgeMainWindow(&controller, setup, quit));
    };
}

SX_2_3::SxApiRoot& BridgeMainWindow::apiRoot() {
    return *_view->getSxApiRoot();
}

RefPtr<TarnbyAppNotifier> BridgeMainWindow::createNotifier() {
    // The lambda holds the API root by counted reference and does not touch this window, so the
    // notifier can outlast it. The root's notifier is looked up for each event, and an event is
    // dropped while there is none.
    const RefPtr<SX_2_3::SxApiRoot> root = _view->getSxApiRoot();
    return RefPtr<TarnbyAppNotifier>(
        new TarnbyAppNotifier([root](const std::string& name, const Serializable& body) {
            if (SX_2_3::SxNotifier* notifier = root->getNotifier()) {
                notifier->postNotification(name, body);
            }
        }));
}

void BridgeMainWindow::show() {
    _window->show();
}

bool BridgeMainWindow::isVisible() {
    return _window->isVisible();
}

void BridgeMainWindow::closeWithContext(const json::Object& context) {
    _window->closeWithContext(context);
}

void BridgeMainWindow::reload() {
    _view->loadContent(kEntryPage);
}

GtkWidget* BridgeMainWindow::nativeOwnerView() {
    return _native ? _native->getNativeViewPart() : nullptr;
}

bool BridgeMainWindow::isWindow(const SX_2_3::SxWindow* window) const {
    // Compares identity only; the null test keeps a null argument from matching when no window is
    // held.
    return window != nullptr && window == _window.get();
}

}  // namespace ZT
