#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/window/SxWindowContentView.h"

namespace SX_2_3 {

class SxView;

// A bridge view as a window's content, for adapters that render into a widget of their own (the
// web view): that widget becomes the window's only child, replacing what was there. A view that
// renders no widget leaves the window empty.
class SxWindowViewContent : public SxWindowContentView {
  public:
    explicit SxWindowViewContent(const RefPtr<SxView>& view);
    ~SxWindowViewContent() override;

    RefPtr<SxApiRoot> getSxApiRoot() override;
    void installInParent(void* parent) override;

    const RefPtr<SxView>& getSxView() const { return _view; }

  private:
    RefPtr<SxView> _view;
};

}  // namespace SX_2_3
