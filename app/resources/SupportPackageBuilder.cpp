/*
 * Holds one factory pointer for the whole process, set and called through the class's static
 * functions.
 */
#include "app/resources/SupportPackageBuilder.h"

#include <atomic>

namespace ZT {

namespace {
std::atomic<SupportPackageBuilder::Factory> registeredFactory{nullptr};
}  // namespace

SupportPackageBuilder::~SupportPackageBuilder() = default;

std::unique_ptr<SupportPackageBuilder> SupportPackageBuilder::create() {
    // Loaded once, so that a concurrent setFactory(nullptr) cannot come between the test and the
    // call.
    const Factory factory = registeredFactory.load();
    return factory != nullptr ? factory() : nullptr;
}

void SupportPackageBuilder::setFactory(Factory factory) {
    registeredFactory.store(factory);
}

}  // namespace ZT
