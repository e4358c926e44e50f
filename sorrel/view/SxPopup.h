#pragma once

#include "foundation/RefPtr.h"
#include "sorrel/view/SxInteractionListenerOffset.h"
#include "sorrel/view/SxPopupListener.h"
#include "sorrel/view/SxView.h"

namespace SX_2_3 {

class SxPositionSource;

// One popup of a view that renders off screen. The popup has a bridge view and a display of its
// own, both from its view owner; its input goes to the host view's listener with the popup's
// position added, so the renderer sees it in the host view's coordinates. Without an owner
// every display operation does nothing. Main thread only.
class SxPopup : public SxPopupListener {
  public:
    // Supplies a popup's view, the window that shows it and where its frames are painted.
    class ViewOwner {
      public:
        virtual ~ViewOwner() = default;
        virtual RefPtr<SxView> initSxViewForPopup(SxView::Config& config,
                                                  SxInteractionListener* listener) = 0;
        // Owned by the view owner.
        virtual SxPopupDisplay* getDisplayManagerForPopup(SxInteractionListener* listener,
                                                          SxPositionSource* positionSource) = 0;
        virtual SxPaintListener* getPaintListenerForPopup() = 0;
        virtual void setParentResolutionScaleFactor(float factor) = 0;
        // Whether input is moved by the popup's place in the host view.
        virtual bool shouldOffsetFromParent() const { return true; }
        virtual SxView::AdapterFactory getAdapterFactory() = 0;
    };

    // The position source is the host view's, not owned.
    SxPopup(SxPositionSource* positionSource, const RefPtr<ViewOwner>& owner);
    ~SxPopup() override;
    SxPopup(const SxPopup&) = delete;
    SxPopup& operator=(const SxPopup&) = delete;

    void showPopup() override;
    void hidePopup() override;
    // The rectangle in the host view, origin top-left.
    void sizePopup(const SxRect& rect) override;
    void popupShouldBeKeyWindow(bool shouldBeKey) override;
    void popupHasTransparency(bool hasTransparency) override;
    SxPositionSource* getPositionSource() override { return _positionSource; }
    SxPaintListener* getPaintListener() override;
    // Where the popup's input goes (the host view's listener).
    virtual void setInteractionListener(SxInteractionListener* listener);

    RefPtr<SxView> getView() const { return _view; }

  private:
    SxPositionSource* _positionSource;
    SxInteractionListenerOffset _offsetListener;
    RefPtr<ViewOwner> _owner;
    RefPtr<SxView> _view;
    SxPopupDisplay* _display = nullptr;  // owned by the view owner
};

}  // namespace SX_2_3
