#include "app/services/AppServicesHost.h"

#include <atomic>

namespace ZT {

namespace {
std::atomic<AppServicesHost*> registeredHost{nullptr};
}  // namespace

AppServicesHost::~AppServicesHost() = default;

AppServicesHost* AppServicesHost::current() {
    return registeredHost.load();
}

void AppServicesHost::setCurrent(AppServicesHost* host) {
    registeredHost.store(host);
}

}  // namespace ZT
