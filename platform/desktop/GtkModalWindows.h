#pragma once

#include "platform/desktop/ModalWindows.h"

namespace ZT {

// A modal window is up when one of the program's GTK toplevels is visible and modal. The query
// runs on the main thread.
class GtkModalWindows : public ModalWindows {
  public:
    bool isModalWindowUp() override;
};

}  // namespace ZT
