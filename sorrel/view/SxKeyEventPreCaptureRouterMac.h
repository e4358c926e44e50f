#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GtkWidget GtkWidget;

// What the key pre-capture router asks of a bridge view (the painted drawing view and the web
// view's controller both answer it).
class SxCocoaViewProtocol_SX_2_3 {
  public:
    virtual ~SxCocoaViewProtocol_SX_2_3() = default;

    // Whether the view takes a key with this character (count is its length in UTF-16 units)
    // before the window sees it.
    virtual bool sxWantsPreKeyEvent(int32_t utf16Unit, size_t characterCount) const = 0;
    virtual bool sxWantsLocalCaptureEditEvents() const = 0;
    virtual bool sxForwardsKeyEvents() const = 0;
    virtual bool sxWantsPreMouseEvents() const = 0;
    virtual void sxDoCut() = 0;
    virtual void sxDoCopy() = 0;
    virtual void sxDoPaste() = 0;
    virtual void sxDoSelectAll() = 0;
    virtual void sxForwardKeyDown(GdkEventKey* event) = 0;
    virtual void sxForwardKeyUp(GdkEventKey* event) = 0;
    virtual void sxForwardMouseMoved(GdkEventMotion* event) = 0;
    virtual GtkWidget* sxGetNativeView() const = 0;
};

namespace SX_2_3 {

// Looks at key events before the window dispatches them and diverts some to the focused bridge
// view or to the widgets around it: with local edit capture, Control with A, X, C or V runs the
// view's edit command; keys the view asks for go to it first; in a view that forwards keys,
// space, the grave accent and keypad 0 go to its parent widgets unless an edit field of the page
// is being edited. One GDK event hook is installed while at least one view is registered; what
// it does not take goes on to GTK. Main thread only; the router lives for the rest of the
// process.
class SxKeyEventPreCaptureRouterMac {
  public:
    static SxKeyEventPreCaptureRouterMac& Get();

    // The first view registered installs the hook; removing the last one removes it.
    void addView(SxCocoaViewProtocol_SX_2_3* view);
    void removeView(SxCocoaViewProtocol_SX_2_3* view);
    void initCapture();
    void stopCapture();
    bool isCaptureInstalled() const { return _captureInstalled; }

    // The registered view whose widget has the focus of the active window, or null.
    SxCocoaViewProtocol_SX_2_3* getFocusedSxCocoaView() const;

    // Set while an edit field of the page has the focus.
    void setEditing(bool editing) { _editing = editing; }
    bool isEditing() const { return _editing; }

    // A key press or release as the hook sees it; true when the router took it (the window
    // then never sees it). The view is the focused one. The release of a press that went to
    // an edit command or to the parent widgets goes the same way, so the view never gets a
    // release without its press.
    bool routeKeyDown(SxCocoaViewProtocol_SX_2_3* view, GdkEventKey* event);
    bool routeKeyUp(SxCocoaViewProtocol_SX_2_3* view, GdkEventKey* event);

    // Scroll events of every window go to each wheel monitor while it is added (whichever widget
    // they are for), before GTK gets them: the end of a touchpad gesture reaches a view even
    // after the pointer left it. One monitor per owner.
    using WheelMonitor = std::function<void(GdkEvent* event)>;
    void addWheelMonitor(const void* owner, WheelMonitor monitor);
    void removeWheelMonitor(const void* owner);
    bool hasWheelMonitor(const void* owner) const { return _wheelMonitors.count(owner) != 0; }

    // A pointer motion of another window moved into the coordinates of the view's window, when
    // it lies over the view; null otherwise. A new event the caller frees (gdk_event_free), or
    // the event itself. Not installed as a monitor here: only older systems needed it.
    static GdkEvent* _getTranslatedPreMouseEvent(SxCocoaViewProtocol_SX_2_3* view, GdkEvent* event);

  private:
    SxKeyEventPreCaptureRouterMac() = default;

    // Sends the key to the widgets that hold the view, nearest first, then to the window's
    // accelerators and mnemonics, bypassing the focused widget.
    static void sendToNextResponder(GtkWidget* nativeView, GdkEventKey* event);
    static void eventHook(GdkEvent* event, void* data);
    // The hook is in while a view or a wheel monitor needs it.
    void updateHook();

    std::set<SxCocoaViewProtocol_SX_2_3*> _views;
    bool _captureInstalled = false;
    bool _hookInstalled = false;
    std::map<const void*, WheelMonitor> _wheelMonitors;
    bool _editing = false;
    // Hardware key codes of diverted presses: true when the release goes to the parents.
    std::map<uint16_t, bool> _divertedKeys;
    // Characters a forwarding view sends to its parents: space and the grave accent.
    const std::set<int32_t> _forwardedCodes{32, 96};
};

}  // namespace SX_2_3
