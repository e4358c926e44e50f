/*
 * Keeps the running controller in one atomic pointer, so registering and looking it up from
 * different threads needs no lock; the pointer does not own the controller.
 */
#include "app/controller/AppControllerInterface.h"

#include <atomic>

namespace ZT {

namespace {
std::atomic<AppControllerInterface*> runningController{nullptr};
}  // namespace

AppControllerInterface* AppControllerInterface::running() {
    return runningController.load();
}

void AppControllerInterface::setRunning(AppControllerInterface* controller) {
    runningController.store(controller);
}

}  // namespace ZT
