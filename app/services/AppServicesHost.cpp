/*
 * Supplies the fallback answers for hosts that do not override them, and keeps the one
 * process-wide pointer to the current host.
 */
#include "app/services/AppServicesHost.h"

#include <atomic>

#include "sorrel/view/SxView.h"

namespace ZT {

namespace {
// Atomic, so one thread may read it while another replaces it. It does not own the host.
std::atomic<AppServicesHost*> registeredHost{nullptr};
}  // namespace

AppServicesHost::~AppServicesHost() = default;

TesselServiceWebConfig AppServicesHost::getWebConfig() const {
    return TesselServiceWebConfig();
}

bool AppServicesHost::collectLogs(std::string&) {
    return false;
}

RefPtr<SX_2_3::SxView> AppServicesHost::getMainWindowView() {
    return RefPtr<SX_2_3::SxView>();
}

AppServicesHost* AppServicesHost::current() {
    return registeredHost.load();
}

void AppServicesHost::setCurrent(AppServicesHost* host) {
    registeredHost.store(host);
}

}  // namespace ZT
