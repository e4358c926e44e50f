/*
 * Turns a renderer's frames into Cairo surfaces and hands them to the drawing view, the main child
 * of a GtkOverlay. The bridge view calls in through the paint and affordance interfaces, while
 * SxViewNative reaches the widgets through the same object. One position source, aimed at the
 * drawing view's widget, serves both the popup and the context menu display, which are built when
 * first asked for.
 */
#include "sorrel/view/SxViewNativePvt.h"

#include <gtk/gtk.h>

#include <cstring>
#include <sstream>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "sorrel/view/MacCursorConverter.h"
#include "sorrel/view/SxContextMenuDisplayNative.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxPopup.h"
#include "sorrel/view/SxPopupViewNativeWindow.h"
#include "sorrel/view/SxViewCocoaX_SX_2_3.h"
#include "sorrel/view/menu/Menu.h"

namespace SX_2_3 {

namespace {

constexpr const char* kViewNativeLogComponent = "SxViewNative";
constexpr size_t kBytesPerPixel = 4;

}  // namespace

SxViewNativePvt::SxViewNativePvt(int width, int height)
    : _drawingView(new SxViewCocoaX_SX_2_3()),
      _overlay(gtk_overlay_new()),
      _width(width),
      _height(height) {
    // A new GTK widget has a floating reference; sinking it makes it ours, so the overlay survives
    // removal from a parent.
    g_object_ref_sink(_overlay);
    gtk_container_add(GTK_CONTAINER(_overlay), _drawingView->widget());
    gtk_widget_set_size_request(_overlay, width, height);
    gtk_widget_show_all(_overlay);
    _drawingView->setShouldAcceptFirstMouse(true);
    _positionSource.setNativeView(_drawingView->widget());
    if (ZT::Logger* logger = ZT::Logger::getSharedInstance()) {
        _log = logger->getLoggingComponent(kViewNativeLogComponent);
    }
}

SxViewNativePvt::~SxViewNativePvt() {
    _drawingView->onSxViewRemoved();
    // The popup and the menu display were given the address of _positionSource, so they are
    // released while it still points at a living widget.
    _popup.reset();
    _contextMenuDisplay.reset();
    _positionSource.setNativeView(nullptr);
    if (GtkWidget* parent = gtk_widget_get_parent(_overlay)) {
        gtk_container_remove(GTK_CONTAINER(parent), _overlay);
    }
    _drawingView.reset();
    g_object_unref(_overlay);
}

float SxViewNativePvt::getDeviceResolutionScaleFactor() {
    return static_cast<float>(gtk_widget_get_scale_factor(_drawingView->widget()));
}

void SxViewNativePvt::getViewSize(int& width, int& height) {
    GtkWidget* widget = _drawingView->widget();
    // Until the widget is realized its allocation says nothing useful, so the size given at
    // construction is answered.
    if (gtk_widget_get_realized(widget)) {
        width = gtk_widget_get_allocated_width(widget);
        height = gtk_widget_get_allocated_height(widget);
    } else {
        width = _width;
        height = _height;
    }
}

bool SxViewNativePvt::canPaintFromSource(PaintSource source) {
    return source == ePaintSourceBuffer || source == ePaintSourceImage;
}

void SxViewNativePvt::onPaint(const PaintInfo& info, const std::vector<SxRect>& dirtyRects) {
    size_t rowBytes = 0;
    size_t byteCount = 0;
    // The sign tests come first, since a negative side cast to size_t would turn huge. A frame of
    // 800 x 600 has rows of 3200 bytes and 1,920,000 bytes in all; the largest accepted, 16384 x
    // 16384, takes 1 GiB.
    const bool sizeOk = info.width > 0 && info.height > 0 && info.width <= kMaxFrameSide &&
                        info.height <= kMaxFrameSide &&
                        !__builtin_mul_overflow(size_t(info.width), kBytesPerPixel, &rowBytes) &&
                        !__builtin_mul_overflow(rowBytes, size_t(info.height), &byteCount);
    if (!sizeOk || info.pixels == nullptr) {
        if (_log != nullptr) {
            std::ostringstream line;
            _log->prepWarn(line) << "dropped a frame of " << info.width << " x " << info.height
                                 << (info.pixels == nullptr ? " without pixels" : "");
            _log->logString(line.str(), ZT::kLogWarning);
        }
        return;
    }
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, info.width, info.height);
    // Cairo reports failure, such as lack of memory, through an error surface rather than null;
    // the frame is then dropped without a warning.
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or
    // it may go on using stale contents.
    cairo_surface_flush(image);
    unsigned char* target = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // Rows are copied singly because Cairo picks its own stride, while the source rows lie packed:
    // row 2 of an 800-pixel-wide frame starts at byte 6400 of info.pixels. Nothing is converted,
    // so the pixels must already be ARGB32 in native byte order with premultiplied alpha.
    for (int32_t row = 0; row < info.height; ++row) {
        std::memcpy(target + size_t(row) * size_t(stride), info.pixels + size_t(row) * rowBytes,
                    rowBytes);
    }
    cairo_surface_mark_dirty(image);
    _drawingView->setDrawImage(image, dirtyRects);
    cairo_surface_destroy(image);  // the drawing view keeps its own reference
}

void SxViewNativePvt::onPaintFromCairoSurface(cairo_surface_t* image,
                                              const std::vector<SxRect>& dirtyRects) {
    if (image != nullptr) {
        _drawingView->setDrawImage(image, dirtyRects);
    }
}

void SxViewNativePvt::processConfig(const SxView::Config& config) {
    if (config.preCaptureKeyEvents) {
        _drawingView->setPreKeyCodes(config.preKeyCodes);
    }
    if (config.localCaptureEdit) {
        _drawingView->setLocalCaptureEditEvents(true);
    }
    if (config.forwardKeyEvents) {
        _drawingView->setForwardsKeyEvents(true);
    }
    // Either kind of capture needs the link both ways: the drawing view is given the router, and
    // the router the view.
    if (config.preCaptureKeyEvents || config.localCaptureEdit) {
        SxKeyEventPreCaptureRouterMac& router = SxKeyEventPreCaptureRouterMac::Get();
        _drawingView->setKeyCaptureRouter(&router);
        router.addView(_drawingView.get());
    }
    // Scales components from 0 to 255 down to 0.0 to 1.0, so 51 becomes 0.2.
    _drawingView->setShouldFillBackground(
        config.fillBackgroundWhenEmpty, config.backgroundRed / 255.0,
        config.backgroundGreen / 255.0, config.backgroundBlue / 255.0);
}

void SxViewNativePvt::onCursorChanged(const std::string& cursorName) {
    // There is no GDK window before the widget is realized; a cursor that arrives earlier is
    // dropped, not kept for later.
    GdkWindow* window = gtk_widget_get_window(_drawingView->widget());
    if (window != nullptr) {
        gdk_window_set_cursor(window, MacCursorConverter::Convert(cursorName));
    }
}

SxPopupListener* SxViewNativePvt::getPopupListener() {
    if (!_popup) {
        _popup = RefPtr<SxPopup>(new SxPopup(
            &_positionSource, RefPtr<SxPopup::ViewOwner>(new SxPopupViewNativeWindow())));
        // Covers a listener set before the popup existed; later changes reach it through
        // SxViewNative::setInteractionListener.
        _popup->setInteractionListener(_drawingView->getInteractionListener());
    }
    return _popup.get();
}

GtkWidget* SxViewNativePvt::getNativeViewPart() {
    return _overlay;
}

void SxViewNativePvt::setAcceptsFirstMouse(bool accept) {
    _drawingView->setShouldAcceptFirstMouse(accept);
}

RefPtr<ZT::ContextMenuDisplay> SxViewNativePvt::getContextMenuDisplay() {
    if (!_contextMenuDisplay) {
        _contextMenuDisplay =
            RefPtr<ZT::ContextMenuDisplay>(new SxContextMenuDisplayNative(&_positionSource));
    }
    return _contextMenuDisplay;
}

}  // namespace SX_2_3
