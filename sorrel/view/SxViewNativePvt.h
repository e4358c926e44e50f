#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxPaintListener.h"
#include "sorrel/view/SxPositionSourceNative.h"
#include "sorrel/view/SxView.h"

typedef struct _GtkWidget GtkWidget;
class SxViewCocoaX_SX_2_3;

namespace ZT {
class ContextMenuDisplay;
class LoggingComponent;
}  // namespace ZT

namespace SX_2_3 {

class SxPopup;
class SxPopupListener;

// The painted half of a native view: it owns the drawing view inside a GtkOverlay (the page is
// the overlay's main child, so native views can sit over it), takes a renderer's frames and
// cursor as the bridge view's paint and affordance listener, and knows where the drawing view
// lies on screen. Main thread only.
class SxViewNativePvt : public SxPaintListener, public SxAffordanceListener {
  public:
    // A frame wider or taller than this is not a frame a renderer can mean: it is dropped.
    static constexpr int32_t kMaxFrameSide = 16384;

    SxViewNativePvt(int width, int height);
    ~SxViewNativePvt() override;

    float getDeviceResolutionScaleFactor() override;
    // The drawing view's size; the size it was made with until it is laid out.
    void getViewSize(int& width, int& height) override;
    bool canPaintFromSource(PaintSource source) override;
    bool canDropFrames() override { return true; }
    // Copies the frame; a frame with no pixels, a size that is not positive or above
    // kMaxFrameSide, or a byte count that does not fit is dropped with a warning.
    void onPaint(const PaintInfo& info, const std::vector<SxRect>& dirtyRects) override;
    void onPaintFromCairoSurface(cairo_surface_t* image,
                                 const std::vector<SxRect>& dirtyRects) override;

    virtual void processConfig(const SxView::Config& config);
    void onCursorChanged(const std::string& cursorName) override;
    // Made on first use: a popup over the position source, shown by a popup window of its own,
    // reporting input to the drawing view's listener.
    virtual SxPopupListener* getPopupListener();
    virtual GtkWidget* getNativeViewPart();
    virtual void setAcceptsFirstMouse(bool accept);
    // Made over the position source on first use.
    virtual RefPtr<ZT::ContextMenuDisplay> getContextMenuDisplay();

    SxViewCocoaX_SX_2_3* drawingView() const { return _drawingView.get(); }
    SxPositionSourceNative& positionSource() { return _positionSource; }
    // The popup, once asked for.
    SxPopup* popup() const { return _popup.get(); }

  private:
    std::unique_ptr<SxViewCocoaX_SX_2_3> _drawingView;
    GtkWidget* _overlay;  // one reference, ours
    int _width;
    int _height;
    SxPositionSourceNative _positionSource;
    RefPtr<ZT::ContextMenuDisplay> _contextMenuDisplay;
    RefPtr<SxPopup> _popup;
    ZT::LoggingComponent* _log = nullptr;
};

}  // namespace SX_2_3
