#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/window/SxWindowContentView.h"

namespace SX_2_3 {

class SxViewNative;

// A native view (the native web view, as the application uses it) as a window's content: its API
// root is its bridge view's, and it installs itself as the window's content.
class SxWindowNativeViewContent : public SxWindowContentView {
  public:
    explicit SxWindowNativeViewContent(const RefPtr<SxViewNative>& viewNative);
    ~SxWindowNativeViewContent() override;

    RefPtr<SxApiRoot> getSxApiRoot() override;
    void installInParent(void* parent) override;

    const RefPtr<SxViewNative>& getSxViewNative() const { return _viewNative; }

  private:
    RefPtr<SxViewNative> _viewNative;
};

}  // namespace SX_2_3
