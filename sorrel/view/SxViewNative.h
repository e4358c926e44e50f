#pragma once

#include <memory>
#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/content/SxLocations.h"
#include "sorrel/view/SxView.h"

typedef struct _GtkWidget GtkWidget;

namespace ZT {
class ContextMenuDisplay;
class Url;
template <class T>
class Promise;
}  // namespace ZT

namespace SX_2_3 {

class SxDisplayListener;
class SxInteractionListener;
class SxPaintListener;
class SxViewNativePvt;

// Puts a bridge view on screen in a GTK window. In painted mode it owns a drawing view (inside
// a GtkOverlay) that shows the frames the view's adapter paints and feeds input back to the
// adapter; SxNativeWebView derives from it for adapters that render into a widget of their own.
// Held through RefPtr; main thread only.
class SxViewNative {
  public:
    using ViewRemovalFunction = void (*)(void* context);

    static constexpr const char* kDeprecationWarning =
        "Warning: SxViewNative is deprecated in Sorrel 2.0. Use SxNativeWebView instead.";
    static constexpr const char* kSxViewNotSet = "SxView not set";

    // A painted view of that size; prints kDeprecationWarning.
    SxViewNative(int width, int height);
    // No private part: for derived classes.
    explicit SxViewNative(const std::string& name);
    // Detaches the view's listeners, then deletes the private part and releases the view.
    virtual ~SxViewNative();
    SxViewNative(const SxViewNative&) = delete;
    SxViewNative& operator=(const SxViewNative&) = delete;

    virtual void createSxView(const SxView::Config& config, const SxView::AdapterFactory& factory);
    // Detaches the current view, then attaches this one: its Config's capture and background
    // settings, its paint and affordance listeners, and its interaction and display listeners.
    virtual void setSxView(const RefPtr<SxView>& view);
    virtual RefPtr<SxView> getSxView();
    // Without a view these do nothing.
    virtual void loadUrl(const std::string& url);
    virtual void loadContent(const std::string& path);
    virtual void loadSxTestContent(eSxTestContent which);
    // Without a view, a promise rejected with kSxViewNotSet.
    virtual RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl();
    virtual void setInteractionListener(SxInteractionListener* listener);
    virtual void setDisplayListener(SxDisplayListener* listener);
    virtual SxPaintListener* getPaintListener();
    // The top widget to put into a window: a GtkOverlay with the page as its main child.
    virtual GtkWidget* getNativeViewPart();
    // A GtkWindow parent takes the view as its content, any other container as a child.
    virtual void installInParent(GtkWidget* parent);
    virtual void setAcceptsFirstMouse(bool accept);
    virtual void addViewRemovalListener(ViewRemovalFunction function, void* context);
    virtual void clearViewRemovalListener();
    // An edit field of the page gains and loses the focus.
    virtual void onBeginEditing();
    virtual void onEndEditing();
    // Context menus at points of this view, made on first use.
    virtual RefPtr<ZT::ContextMenuDisplay> getContextMenuDisplay();
    // Only the native web view resizes; ignored here.
    virtual void resizeView(int width, int height);
    virtual void focusNativeViewPart();

  protected:
    // Creates the private part when it is missing.
    void _createSxViewPvt(int width, int height);
    bool hasPvt() const { return _pvt != nullptr; }
    SxViewNativePvt* pvt() const { return _pvt.get(); }
    RefPtr<SxView> _sxView;

    // Moves the widget into the parent (out of any parent it had).
    static void _installView(GtkWidget* view, GtkWidget* parent);
    // The widget's size: its window's content size when it is a window's content.
    static void _sizeView(GtkWidget* view, int width, int height);

  private:
    void detachViewListeners();

    std::unique_ptr<SxViewNativePvt> _pvt;
};

}  // namespace SX_2_3
