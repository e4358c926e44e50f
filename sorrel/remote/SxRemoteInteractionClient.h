#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/remote/SxChannel.h"
#include "sorrel/view/SxDisplayListener.h"
#include "sorrel/view/SxInteractionListener.h"

class Serializable;

namespace SX_2_3 {

class SxPaintListener;
class SxPopupListener;

// The remote view's input and display listener: every input event, focus change, editing
// command and change of view geometry becomes a channel message to the renderer, sent from the
// calling thread. Geometry is read from the paint and popup listeners (not owned).
class SxRemoteInteractionClient : public SxInteractionListener, public SxDisplayListener {
  public:
    static constexpr const char* kUiEventAction = "uiEvt";
    static constexpr const char* kViewPropsAction = "viewProps";

    explicit SxRemoteInteractionClient(const RefPtr<SxChannel>& channel);
    ~SxRemoteInteractionClient() override;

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

    void onScreenInfoChanged() override;
    void onViewSizeChanged() override;
    void onViewInvalidated() override;
    void onViewScreenPositionChanged() override;

    // Each stores the listener, then reports the view's properties.
    virtual void setPaintListener(SxPaintListener* listener);
    virtual void setPopupListener(SxPopupListener* listener);
    virtual void sendViewProperties();

  protected:
    virtual void _sendUiEvt(const Serializable& event, const std::string& kind);
    // False (nothing to send) without a paint listener.
    virtual bool _prepareViewProps(SxChannel::Msg& message);

  private:
    void sendAction(const char* action);

    RefPtr<SxChannel> _channel;
    SxPaintListener* _paintListener = nullptr;
    SxPopupListener* _popupListener = nullptr;
};

}  // namespace SX_2_3
