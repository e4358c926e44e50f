/*
 * Builds a native view and a popup window for a popup and puts the view's widget in the window.
 * initSxViewForPopup has to run before getDisplayManagerForPopup, which otherwise returns an empty
 * window. The private part keeps both objects, so the display pointer handed out is not the
 * caller's to free.
 */
#include "sorrel/view/SxPopupViewNativeWindow.h"

#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxPopupWindowCocoa.h"
#include "sorrel/view/SxViewNative.h"

namespace SX_2_3 {

class SxPopupViewNativeWindowPvt {
  public:
    ~SxPopupViewNativeWindowPvt() {
        // The window goes before the view whose widget it shows.
        display.reset();
        view.reset();
    }

    RefPtr<SxViewNative> view;
    std::unique_ptr<SxPopupWindowCocoa> display;
};

SxPopupViewNativeWindow::SxPopupViewNativeWindow() : _pvt(new SxPopupViewNativeWindowPvt()) {}

// Defaulted here, where the private class is complete, because unique_ptr needs the full type to
// delete it.
SxPopupViewNativeWindow::~SxPopupViewNativeWindow() = default;

RefPtr<SxView> SxPopupViewNativeWindow::initSxViewForPopup(SxView::Config& config,
                                                           SxInteractionListener* listener) {
    _pvt->view = RefPtr<SxViewNative>(new SxViewNative(kInitialViewSide, kInitialViewSide));
    _pvt->view->createSxView(config, getAdapterFactory());
    _pvt->view->setInteractionListener(listener);
    _pvt->view->setAcceptsFirstMouse(true);
    return _pvt->view->getSxView();
}

SxPopupDisplay* SxPopupViewNativeWindow::getDisplayManagerForPopup(
    SxInteractionListener* listener, SxPositionSource* positionSource) {
    // A second call makes a new window and destroys the earlier one, so a display pointer handed
    // out before becomes invalid.
    _pvt->display.reset(new SxPopupWindowCocoa(listener, positionSource));
    if (_pvt->view) {
        _pvt->display->setContentView(_pvt->view->getNativeViewPart());
    }
    return _pvt->display.get();
}

SxPaintListener* SxPopupViewNativeWindow::getPaintListenerForPopup() {
    return _pvt->view ? _pvt->view->getPaintListener() : nullptr;
}

SxView::AdapterFactory SxPopupViewNativeWindow::getAdapterFactory() {
    return SxAdapterFactories::Placeholder;
}

}  // namespace SX_2_3
