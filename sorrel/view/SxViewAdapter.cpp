/*
 * Holds the behaviour an adapter inherits unless it overrides it: setters that write into the
 * adapter's own Config copy, null for both direct-render accessors, and a cookie call that fails
 * at once. The transport is also held outside the Config, as _transport.
 */
#include "sorrel/view/SxViewAdapter.h"

#include "foundation/Promise.h"
#include "sorrel/api/SxTransport.h"

namespace SX_2_3 {

SxViewAdapter::SxViewAdapter(const SxView::Config& config)
    : _transport(config.transport), _config(config) {}

SxViewAdapter::~SxViewAdapter() = default;

int SxViewAdapter::getViewStatus() {
    return _viewStatus;
}

// Both arguments are ignored, and the failure comes through the promise.
RefPtr<ZT::Promise<int>> SxViewAdapter::clearCookies(const std::string&, const std::string&) {
    return ZT::Promise<int>::Rejected(kNotImplemented);
}

void SxViewAdapter::setAutoServeContent(bool autoServe) {
    _config.autoServeContent = autoServe;
}

void SxViewAdapter::setPathToContent(const std::string& path) {
    _config.pathToContent = path;
}

void SxViewAdapter::setInjectJsBridgeInLocalContent(bool inject) {
    _config.injectJsBridgeInLocalContent = inject;
}

void SxViewAdapter::setDragDropDelegate(ZT::DragDropDelegate*) {}

GtkWidget* SxViewAdapter::getDirectRenderNativePart() {
    return nullptr;
}

SxDirectRenderNativeApi* SxViewAdapter::getDirectRenderNativeApi() {
    return nullptr;
}

}  // namespace SX_2_3
