#pragma once

#include "foundation/RefPtr.h"

namespace SX_2_3 {

class SxApiRoot;

// What a bridge window asks of the view it hosts: the API root of the page it shows (where the
// window installs "sx_window" and asks whether it may close), and to become the window's
// content. The native web view answers through an adapter; tests use a fake.
class SxWindowContentView {
  public:
    virtual ~SxWindowContentView() = default;
    // Empty when the view shows no bridge page.
    virtual RefPtr<SxApiRoot> getSxApiRoot() = 0;
    // parent: the toolkit window (a GtkWindow*); a null parent is ignored.
    virtual void installInParent(void* parent) = 0;
};

}  // namespace SX_2_3
