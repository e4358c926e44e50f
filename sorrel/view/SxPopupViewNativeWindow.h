#pragma once

#include <memory>

#include "sorrel/view/SxPopup.h"

namespace SX_2_3 {

class SxPopupViewNativeWindowPvt;

// The popup owner of a native view: each popup paints into a painted native view of its own,
// shown in a popup window above the host. Main thread only.
class SxPopupViewNativeWindow : public SxPopup::ViewOwner {
  public:
    // The size the popup's native view starts at, before the renderer sizes it.
    static constexpr int kInitialViewSide = 100;

    SxPopupViewNativeWindow();
    ~SxPopupViewNativeWindow() override;

    RefPtr<SxView> initSxViewForPopup(SxView::Config& config,
                                      SxInteractionListener* listener) override;
    SxPopupDisplay* getDisplayManagerForPopup(SxInteractionListener* listener,
                                              SxPositionSource* positionSource) override;
    SxPaintListener* getPaintListenerForPopup() override;
    // Positions are in the toolkit's logical pixels: nothing to do.
    void setParentResolutionScaleFactor(float factor) override {}
    // The placeholder: the popup's frames come from the host's renderer.
    SxView::AdapterFactory getAdapterFactory() override;

  private:
    std::unique_ptr<SxPopupViewNativeWindowPvt> _pvt;
};

}  // namespace SX_2_3
