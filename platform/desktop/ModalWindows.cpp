/*
 * Forwards both calls to one InstalledFacility instantiation, so they share its lock and state,
 * with NoModalWindows as the fallback.
 */
#include "platform/desktop/ModalWindows.h"

#include "platform/desktop/InstalledFacility.h"

namespace ZT {

ModalWindows& ModalWindows::current() {
    return InstalledFacility<ModalWindows, NoModalWindows>::current();
}

void ModalWindows::install(std::unique_ptr<ModalWindows> windows) {
    InstalledFacility<ModalWindows, NoModalWindows>::install(std::move(windows));
}

}  // namespace ZT
