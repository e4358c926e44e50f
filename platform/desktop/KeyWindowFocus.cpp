#include "platform/desktop/KeyWindowFocus.h"

#include "platform/desktop/InstalledFacility.h"

namespace ZT {

KeyWindowFocus& KeyWindowFocus::current() {
    return InstalledFacility<KeyWindowFocus, NoKeyWindowFocus>::current();
}

void KeyWindowFocus::install(std::unique_ptr<KeyWindowFocus> focus) {
    InstalledFacility<KeyWindowFocus, NoKeyWindowFocus>::install(std::move(focus));
}

}  // namespace ZT
