#pragma once

#include <string>

#include "foundation/RefPtr.h"

namespace ZT {

class TarnbyAppNotifier;

// What the application services ask of the application above them: the page's notifier and the
// dialogs. The application controller implements it and registers itself while it runs.
class AppServicesHost {
  public:
    virtual ~AppServicesHost();

    // Where events for the web page go; empty before the page exists.
    virtual RefPtr<TarnbyAppNotifier> getNotifier() = 0;
    // Both move their work to the main thread themselves, so they may be called from any thread.
    virtual void showRestartDialog() = 0;
    virtual void presentError(const std::string& message) = 0;

    // The registered host; null while no application runs.
    static AppServicesHost* current();
    // Null unregisters. The host unregisters before it is destroyed.
    static void setCurrent(AppServicesHost* host);
};

}  // namespace ZT
