#pragma once

#include <string>

#include "app/controller/TesselServiceWebConfig.h"
#include "foundation/RefPtr.h"

namespace SX_2_3 {
class SxView;
}

namespace ZT {

class TarnbyAppNotifier;

// What the application services ask of the application above them: the page's notifier, the
// dialogs, the web configuration, the log collection and the main window's view. The application
// controller implements it and registers itself while it runs.
class AppServicesHost {
  public:
    virtual ~AppServicesHost();

    // Where events for the web page go; empty before the page exists.
    virtual RefPtr<TarnbyAppNotifier> getNotifier() = 0;
    // Both move their work to the main thread themselves, so they may be called from any thread.
    virtual void showRestartDialog() = 0;
    virtual void presentError(const std::string& message) = 0;

    // A copy of the web configuration of the service's handshake; empty fields when it failed.
    virtual TesselServiceWebConfig getWebConfig() const;
    // Copies the logs of the application and the service into a new temporary folder, which the
    // caller removes; false when nothing was collected.
    virtual bool collectLogs(std::string& folder);
    // The bridge view of the main window; empty when there is none. Main thread.
    virtual RefPtr<SX_2_3::SxView> getMainWindowView();

    // The registered host; null while no application runs.
    static AppServicesHost* current();
    // Null unregisters. The host unregisters before it is destroyed.
    static void setCurrent(AppServicesHost* host);
};

}  // namespace ZT
