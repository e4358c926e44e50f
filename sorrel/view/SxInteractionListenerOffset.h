#pragma once

#include <cstdint>

#include "sorrel/view/SxInteractionListener.h"

namespace SX_2_3 {

// Passes one listener's events on to another, moving mouse positions by a fixed offset (a popup
// forwards its input to the page below it this way). Without a forward listener it drops
// everything.
class SxInteractionListenerOffset : public SxInteractionListener {
  public:
    SxInteractionListenerOffset(int32_t offsetX, int32_t offsetY,
                                SxInteractionListener* forwardListener);

    void onMouseClickEvent(const MouseClickEvent& event) override;
    void onMouseMoveEvent(const MouseMoveEvent& event) override;
    void onMouseWheelEvent(const MouseWheelEvent& event) override;
    void onKeyEvent(const KeyEvent& event) override;
    void onWindowGainFocus() override;
    void onWindowLostFocus() override;
    void onViewGainFocus() override;
    void onViewLostFocus() override;
    void onExternalPopupDismissEvent() override;
    void doCut() override;
    void doCopy() override;
    void doPaste() override;
    void doSelectAll() override;
    void doUndo() override;
    void doRedo() override;

    virtual void setOffset(int32_t offsetX, int32_t offsetY);
    virtual void setForwardListener(SxInteractionListener* forwardListener);

  private:
    template <typename EventT>
    EventT moved(const EventT& event) const;

    SxInteractionListener* _forward;
    int32_t _offsetX;
    int32_t _offsetY;
};

}  // namespace SX_2_3
