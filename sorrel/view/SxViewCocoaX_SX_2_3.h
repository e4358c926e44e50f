#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxRect.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef union _GdkEvent GdkEvent;
typedef struct _GtkWidget GtkWidget;

namespace SX_2_3 {
class SxDisplayListener;
class SxInteractionListener;
}  // namespace SX_2_3

// The drawing view of a painted bridge view: a GtkDrawingArea that shows the frames a renderer
// paints and turns mouse, wheel, key and focus input into interaction records, and size,
// scale and position changes into display notifications. Listeners are not owned. Main thread
// only.
class SxViewCocoaX_SX_2_3 : public SxCocoaViewProtocol_SX_2_3 {
  public:
    using RemovalFunction = void (*)(void* context);

    SxViewCocoaX_SX_2_3();
    // Forgets its listeners and signals; the widget goes with its last reference.
    ~SxViewCocoaX_SX_2_3() override;
    SxViewCocoaX_SX_2_3(const SxViewCocoaX_SX_2_3&) = delete;
    SxViewCocoaX_SX_2_3& operator=(const SxViewCocoaX_SX_2_3&) = delete;

    GtkWidget* widget() const { return _widget; }

    // Forgets both listeners, stops observing its window and the wheel, leaves the router.
    void onSxViewRemoved();

    // Whether a click that activates an inactive window also reaches the listener.
    void setShouldAcceptFirstMouse(bool accept) { _acceptFirstMouse = accept; }
    bool acceptsFirstMouse() const { return _acceptFirstMouse; }
    // Components 0 to 1.
    void setShouldFillBackground(bool fill, double red, double green, double blue);
    // Also switches pre-capture of keys (and of pointer motion) on.
    void setPreKeyCodes(const std::set<int32_t>& codes);
    void setForwardsKeyEvents(bool forwards) { _forwardsKeyEvents = forwards; }
    void setLocalCaptureEditEvents(bool capture) { _localCaptureEdit = capture; }

    // A new frame (taken with a reference of its own) with its dirty rectangles in the frame's
    // pixels; none redraws the whole view, the frame already shown redraws nothing.
    void setDrawImage(cairo_surface_t* image, const std::vector<SX_2_3::SxRect>& rects);
    cairo_surface_t* drawImage() const { return _img; }

    void setInteractionListener(SX_2_3::SxInteractionListener* listener) {
        _interactionListener = listener;
    }
    SX_2_3::SxInteractionListener* getInteractionListener() const { return _interactionListener; }
    void setDisplayListener(SX_2_3::SxDisplayListener* listener) { _displayListener = listener; }
    SX_2_3::SxDisplayListener* getDisplayListener() const { return _displayListener; }
    void setKeyCaptureRouter(SX_2_3::SxKeyEventPreCaptureRouterMac* router) { _keyRouter = router; }

    void addViewRemovalListener(RemovalFunction function, void* context);
    void clearViewRemovalListener();

    bool isFirstResponder() const { return _isFirstResponder; }
    // Redraw requests so far, and the view rectangles of the last one (empty: the whole view).
    int redrawRequests() const { return _redrawRequests; }
    const std::vector<SX_2_3::SxRect>& lastRedrawRects() const { return _lastRedrawRects; }

    // The router's questions and commands.
    bool sxWantsPreKeyEvent(int32_t utf16Unit, size_t characterCount) const override;
    bool sxWantsLocalCaptureEditEvents() const override { return _localCaptureEdit; }
    bool sxForwardsKeyEvents() const override { return _forwardsKeyEvents; }
    bool sxWantsPreMouseEvents() const override { return _wantsPreKeyEvents; }
    void sxDoCut() override;
    void sxDoCopy() override;
    void sxDoPaste() override;
    void sxDoSelectAll() override;
    void sxForwardKeyDown(GdkEventKey* event) override;
    void sxForwardKeyUp(GdkEventKey* event) override;
    void sxForwardMouseMoved(GdkEventMotion* event) override;
    GtkWidget* sxGetNativeView() const override { return _widget; }

  private:
    struct Signals;

    bool draw(cairo_t* cr);
    bool buttonEvent(GdkEvent* event);
    bool motionEvent(GdkEvent* event);
    bool scrollEvent(GdkEvent* event);
    void sendScrollWheelEvent(GdkEvent* event);
    void shortCircuitScrollWheelEvent(GdkEvent* event);
    bool keyEvent(GdkEventKey* event, bool down);
    void focusChanged(bool gained);
    void sizeAllocated(int width, int height);
    void scaleChanged();
    void positionChanged();
    void hierarchyChanged();
    void parentSet();
    void stopObservingWindow();
    void removeWheelMonitor();

    GtkWidget* _widget;  // one reference, ours
    GtkWidget* _observedToplevel = nullptr;
    cairo_surface_t* _img = nullptr;
    SX_2_3::SxInteractionListener* _interactionListener = nullptr;
    SX_2_3::SxDisplayListener* _displayListener = nullptr;
    SX_2_3::SxKeyEventPreCaptureRouterMac* _keyRouter = nullptr;
    std::set<int32_t> _preKeyCodes;
    bool _acceptFirstMouse = false;
    bool _isFirstResponder = false;
    bool _localCaptureEdit = false;
    bool _wantsPreKeyEvents = false;
    bool _forwardsKeyEvents = false;
    bool _fillBackgroundWhenEmpty = false;
    double _background[3] = {0, 0, 0};
    bool _focusReported = false;  // the last focus notification was a gain
    RemovalFunction _removedFromSuperviewFn = nullptr;
    void* _removedFromSuperviewFnContext = nullptr;
    int _allocatedWidth = -1;
    int _allocatedHeight = -1;
    // Click counting: the toolkit's double-click time and distance.
    uint32_t _lastPressTime = 0;
    uint32_t _lastPressButton = 0;
    double _lastPressX = 0;
    double _lastPressY = 0;
    int32_t _clickCount = 0;
    bool _pressDropped = false;  // a first click that only activated the window
    double _lastMotionX = 0;
    double _lastMotionY = 0;
    bool _hasLastMotion = false;
    int _redrawRequests = 0;
    std::vector<SX_2_3::SxRect> _lastRedrawRects;
};
