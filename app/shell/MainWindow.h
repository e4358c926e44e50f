#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/json/Elements.h"
#include "sorrel/window/SxWindow.h"

namespace SX_2_3 {
class SxApiRoot;
}  // namespace SX_2_3

typedef struct _GtkWidget GtkWidget;

namespace ZT {

class TarnbyAppNotifier;
namespace Locale {
class Strings;
}

// The main window with the web interface, as the application controller drives it. The
// program's window hosts the bridge view of the embedded interface; tests put a window-less
// stand-in in its place. Every call is made on the main thread.
class MainWindow {
  public:
    // What the controller fills in for the window it asks for.
    struct Setup {
        std::string title;
        std::list<RefPtr<Locale::Strings>> localeStrings;
        // The menu bar and event handler references of the delegate's native extensions.
        SX_2_3::SxWindow::NativeExtensions extensions;
    };

    virtual ~MainWindow() = default;

    // The bridge API of the window's view, where the controller mounts its resources.
    virtual SX_2_3::SxApiRoot& apiRoot() = 0;
    // The page's notifier over the API root's.
    virtual RefPtr<TarnbyAppNotifier> createNotifier() = 0;
    virtual void show() = 0;
    virtual bool isVisible() = 0;
    // Asks the page, then the controller, whether it may close; closes when both agree.
    virtual void closeWithContext(const json::Object& context) = 0;
    // Loads the entry page again.
    virtual void reload() = 0;
    virtual bool isWindow(const SX_2_3::SxWindow* window) const = 0;
    // The overlay over the page where native views of the application are placed; null when
    // the window has none.
    virtual GtkWidget* nativeOwnerView() { return nullptr; }
};

class AppController;
using MainWindowFactory =
    std::function<std::unique_ptr<MainWindow>(AppController& controller, const MainWindow::Setup&)>;

}  // namespace ZT
