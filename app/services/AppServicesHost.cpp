#include "app/services/AppServicesHost.h"

#include <atomic>

namespace ZT {

namespace {
std::atomic<AppServicesHost*> registeredHost{nullptr};
}  // namespace

AppServicesHost::~AppServicesHost() = default;

TesselServiceWebConfig AppServicesHost::getWebConfig() const {
    return TesselServiceWebConfig();
}

bool AppServicesHost::collectLogs(std::string&) {
    return false;
}

AppServicesHost* AppServicesHost::current() {
    return registeredHost.load();
}

void AppServicesHost::setCurrent(AppServicesHost* host) {
    registeredHost.store(host);
}

}  // namespace ZT
