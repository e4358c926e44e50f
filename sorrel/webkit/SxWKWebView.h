#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorrel/webkit/SxWKWebViewListener.h"

typedef struct _GdkEventKey GdkEventKey;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

struct SxWKWebViewDrag;

// The web view of a bridge view: a WebKitWebView whose focus changes and dropped files go to its
// controller, the listener that owns the view (not held).
class SxWKWebView_SX_2_3 {
  public:
    // A web view on the default web context with its own user content manager.
    SxWKWebView_SX_2_3(WebKitUserContentManager* contentManager, bool developerExtras);
    ~SxWKWebView_SX_2_3();
    SxWKWebView_SX_2_3(const SxWKWebView_SX_2_3&) = delete;
    SxWKWebView_SX_2_3& operator=(const SxWKWebView_SX_2_3&) = delete;

    WebKitWebView* webView() const { return _webView; }
    GtkWidget* widget() const;

    void setControllerToNotify(SX_2_3::SxWKWebViewListener* controller) {
        _controllerToNotify = controller;
    }
    SX_2_3::SxWKWebViewListener* controllerToNotify() const { return _controllerToNotify; }
    void setShouldAcceptFileDrop(bool accept) { _acceptFileDrop = accept; }
    bool shouldAcceptFileDrop() const { return _acceptFileDrop; }
    // Asks for the web inspector; needs developer extras.
    void showDevTools();

    // A drop of the "text/uri-list": with file drops accepted, the local files' paths go to the
    // controller's onFileDrop and its answer is the drop's; otherwise every drop is refused, even
    // one the engine would take.
    bool performDragOperation(const std::string& uriList);

  private:
    friend struct SxWKWebViewDrag;

    WebKitWebView* _webView;  // one reference, ours
    bool _doShowDevTools = false;
    SX_2_3::SxWKWebViewListener* _controllerToNotify = nullptr;
    bool _acceptFileDrop = false;
    bool _dropPending = false;  // our own drop, waiting for its data
};

// The container of the web view, a GtkOverlay whose main child is the page (native views of the
// application go over it): paints the view's background colour behind the page and keeps a key
// event that the controller hands to the web view from coming back up to be captured again.
class SxWKWebViewWrapper_SX_2_3 {
  public:
    using RemovalFunction = void (*)(void* context);

    SxWKWebViewWrapper_SX_2_3();
    ~SxWKWebViewWrapper_SX_2_3();
    SxWKWebViewWrapper_SX_2_3(const SxWKWebViewWrapper_SX_2_3&) = delete;
    SxWKWebViewWrapper_SX_2_3& operator=(const SxWKWebViewWrapper_SX_2_3&) = delete;

    GtkWidget* widget() const { return _widget; }
    // Components 0 to 1.
    void setBgColor(double red, double green, double blue);
    void addSubview(GtkWidget* child);
    void addViewRemovalListener(RemovalFunction function, void* context);
    void clearViewRemovalListener();
    // The key event about to be handed to the web view: should it come back up unhandled, it is
    // dropped here once rather than captured again.
    void preventNextKeyEventForwarding(const GdkEventKey* event);
    // Whether a key event reaching the wrapper is one to drop. A later key ends the wait for an
    // earlier one: the engine hands unhandled keys back in order, so the page took that one.
    bool takePreventNextKeyEvent(const GdkEventKey* event);

    struct Color {
        double red = 0;
        double green = 0;
        double blue = 0;
        bool set = false;
    };
    const Color& bgColor() const { return _bgColor; }

  private:
    GtkWidget* _widget;  // one reference, ours
    Color _bgColor;
    RemovalFunction _removedFromSuperviewFn = nullptr;
    void* _removedFromSuperviewFnContext = nullptr;
    struct KeyMark {
        int type = 0;
        uint32_t keyval = 0;
        uint16_t keycode = 0;
        uint32_t time = 0;
    };
    // A press and its release, and a few more of fast typing.
    static constexpr size_t kMaxPreventedKeys = 8;
    std::vector<KeyMark> _preventedKeys;
};
