#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "sorrel/view/SxViewNative.h"

namespace SX_2_3 {

class SxPositionSourceNative;

// The native view the application uses. Its mode is fixed by the first bridge view it is given:
// painted (the drawing view of SxViewNative, for adapters that render off screen) or direct (the
// adapter's own widget, the web view's container, goes into the window). Giving a view of the
// other mode later throws. Main thread only.
class SxNativeWebView : public SxViewNative {
  public:
    static constexpr const char* kCannotChangeModes =
        "SxNativeWebView cannot change modes after creation";

    SxNativeWebView(int32_t width, int32_t height);
    ~SxNativeWebView() override;

    // Throws std::runtime_error kCannotChangeModes for a view of the other mode.
    void setSxView(const RefPtr<SxView>& view) override;
    void setInteractionListener(SxInteractionListener* listener) override;
    void setDisplayListener(SxDisplayListener* listener) override;
    SxPaintListener* getPaintListener() override;
    GtkWidget* getNativeViewPart() override;
    // Before a view arrives the parent is remembered (a later call replaces it) and the view's
    // widget goes into it, at the size given here, once it arrives.
    void installInParent(GtkWidget* parent) override;
    void setAcceptsFirstMouse(bool accept) override;
    void addViewRemovalListener(ViewRemovalFunction function, void* context) override;
    void clearViewRemovalListener() override;
    void onBeginEditing() override;
    void onEndEditing() override;
    RefPtr<ZT::ContextMenuDisplay> getContextMenuDisplay() override;
    // Direct mode: the widget's new size; the size given at construction stays.
    void resizeView(int width, int height) override;
    void focusNativeViewPart() override;

    const RefPtr<SxPositionSourceNative>& getPositionSource() const { return _positionSource; }

  private:
    // Decided by the view: a painted view's listeners may make the private part in either mode.
    bool directMode() const;
    GtkWidget* directPart() const;

    int32_t _width;
    int32_t _height;
    GtkWidget* _pendingParent = nullptr;  // weak: cleared when the parent goes
    RefPtr<SxPositionSourceNative> _positionSource;
    RefPtr<ZT::ContextMenuDisplay> _contextMenuDisplay;
};

}  // namespace SX_2_3
