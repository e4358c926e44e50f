/*
 * Forwards current() and install() to one and the same InstalledFacility instantiation, so what
 * one installs the other returns.
 */
#include "platform/desktop/PointerDevice.h"

#include "platform/desktop/InstalledFacility.h"

namespace ZT {

PointerDevice& PointerDevice::current() {
    return InstalledFacility<PointerDevice, NoPointerDevice>::current();
}

void PointerDevice::install(std::unique_ptr<PointerDevice> device) {
    InstalledFacility<PointerDevice, NoPointerDevice>::install(std::move(device));
}

}  // namespace ZT
