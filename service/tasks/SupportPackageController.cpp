#include "service/tasks/SupportPackageController.h"

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace ZT {

namespace {
constexpr const char* kLogComponent = "SupportPkg";
}  // namespace

SupportPackageController& SupportPackageController::getInstance() {
    // A function-local static is made exactly once even when upload jobs of several pool
    // threads ask at the same time.
    static SupportPackageController* const instance = new SupportPackageController();
    return *instance;
}

SupportPackageController::SupportPackageController()
    : _log(Logger::getSharedInstance()->getLoggingComponent(kLogComponent)) {
    logTo(_log, kLogInfo, "Controller initialized");
}

int32_t SupportPackageController::uploadPackage(const UploadSupportPackageRequest&,
                                                const ZTL::UserAccount&) {
    return kUploadNotAvailable;
}

}  // namespace ZT
