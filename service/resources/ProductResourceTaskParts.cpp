// The parts that start or change tasks: "remove", "query_uninstall_steps", "uninstall",
// "cancel", "download", "deploy", "checkforupdate" and "mark_uninstalled". Each comes with the
// task controller's operations; until then its slot adds no part, and the name answers 404.
#include "service/resources/ProductResource.h"

namespace ZT {

ProductResource::Part ProductResource::_configureRemoveProductData() {
    return Part();
}

ProductResource::Part ProductResource::_configureQueryUninstallSteps() {
    return Part();
}

ProductResource::Part ProductResource::_configureUninstallProduct() {
    return Part();
}

ProductResource::Part ProductResource::_configureCancelTask() {
    return Part();
}

ProductResource::Part ProductResource::_configureDownloadPackage() {
    return Part();
}

ProductResource::Part ProductResource::_configureDeployPackage() {
    return Part();
}

ProductResource::Part ProductResource::_configureCheckForUpdates() {
    return Part();
}

ProductResource::Part ProductResource::_configureMarkProductUninstalled() {
    return Part();
}

}  // namespace ZT
