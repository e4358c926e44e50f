/*
 * Stores a provider function rather than a manager, so registering creates nothing and the
 * provider runs only when getInstance is called.
 */
#include "app/controller/DeploymentManagerInterface.h"

#include <atomic>

namespace ZT {

namespace {
std::atomic<DeploymentManagerInterface::Provider> registeredProvider{nullptr};
}  // namespace

DeploymentManagerInterface* DeploymentManagerInterface::getInstance() {
    // Loaded once, so a concurrent unregistration cannot make the pointer null between the test
    // and the call.
    const Provider provider = registeredProvider.load();
    return provider != nullptr ? &provider() : nullptr;
}

void DeploymentManagerInterface::setProvider(Provider provider) {
    registeredProvider.store(provider);
}

}  // namespace ZT
