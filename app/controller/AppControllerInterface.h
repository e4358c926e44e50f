#pragma once

#include <string>

namespace ZT {

// What code below the application shell may ask of the running application controller. The
// controller implements it and registers itself while it runs (where it sets `ZT::app`).
class AppControllerInterface {
  public:
    virtual ~AppControllerInterface() = default;

    // Moves its work to the main thread itself, so it may be called from any thread.
    virtual void requestTermination(const std::string& reason) = 0;
    virtual void reload() = 0;

    // The registered controller; null while no application runs.
    static AppControllerInterface* running();
    // Null unregisters. The controller unregisters before it is destroyed.
    static void setRunning(AppControllerInterface* controller);
};

}  // namespace ZT
