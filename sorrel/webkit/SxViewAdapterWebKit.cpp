/*
 * Connects a bridge view to a WebKit controller held by the wrapper, and forwards most calls to
 * it. The adapter itself looks after two things: the transport, where the controller's bridge is
 * an endpoint that must be moved or removed with the view, and the rewriting of local http URLs to
 * the custom scheme before a load. Content settings go on to the controller's content handler when
 * there is one.
 */
#include "sorrel/webkit/SxViewAdapterWebKit.h"

#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "sorrel/api/SxBridge.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/webkit/SxWKController_SX_2_3.h"
#include "sorrel/webkit/SxWKWebView.h"
#include "sorrel/webkit/SxWKWrapper.h"

namespace SX_2_3 {

namespace {

// Local content as the bridge view builds it: "http://localhost:<port>...".
constexpr const char* kLocalHttpPrefix = "http://localhost:";
// Counts "http" without the colon, so that the rest of the URL can follow another scheme name.
constexpr size_t kHttpSchemeLength = 4;

}  // namespace

SxViewAdapterWebKit::SxViewAdapterWebKit(const SxView::Config& config)
    : SxViewAdapter(config), _wrapper(new SxWKWrapper()) {
    // Must come before configureFastLane(), which works on _transport.
    _transport = config.transport;
    _wrapper->controller.reset(new SxWKController_SX_2_3(_config));
    configureFastLane();
}

SxViewAdapterWebKit::~SxViewAdapterWebKit() {
    SxWKController_SX_2_3* controller = getController();
    // The bridge of a view that is gone must not take the page's messages on a shared transport.
    RefPtr<SxBridge> bridge = controller->sxBridge();
    // The endpoint is removed while the controller still exists; the RefPtr keeps the bridge alive
    // through the call.
    if (_transport && bridge) {
        _transport->removeEndPoint(bridge);
    }
    // The controller is told that its view is gone before the reset destroys it together with the
    // wrapper.
    controller->removedFromSxView();
    _wrapper.reset();
}

// The wrapper keeps ownership; the pointer is valid until the destructor resets the wrapper.
SxWKController_SX_2_3* SxViewAdapterWebKit::getController() const {
    return _wrapper->controller.get();
}

// Leaves an existing fast lane alone, so several views on one transport do not replace each
// other's. Without a transport it does nothing.
void SxViewAdapterWebKit::configureFastLane() {
    if (_transport && !_transport->isFastLaneInstalled()) {
        _transport->installFastLane(RefPtr<SxFastLane>(new SxFastLane(SxFastLane::eFastLaneLocal)));
    }
}

void SxViewAdapterWebKit::setAffordanceListener(SxAffordanceListener* listener) {
    getController()->setAffordanceListener(listener);
}

void SxViewAdapterWebKit::setConsoleListener(SxConsoleListener* listener) {
    getController()->setConsoleListener(listener);
}

// The bridge leaves the old transport before it joins the new one, so passing the same transport
// again removes and re-adds it. A null transport only detaches it. The local RefPtr holds the
// bridge in between, and _config is kept in step with _transport.
void SxViewAdapterWebKit::setSxTransport(const RefPtr<SxTransport>& transport) {
    RefPtr<SxBridge> bridge = getController()->sxBridge();
    if (_transport && bridge) {
        _transport->removeEndPoint(bridge);
    }
    if (transport && bridge) {
        transport->addEndPoint(bridge);
    }
    _transport = transport;
    _config.transport = transport;
    configureFastLane();
}

void SxViewAdapterWebKit::onSxApiInstalled(const std::string& rootId) {
    getController()->setSxIdForApi(rootId);
}

void SxViewAdapterWebKit::loadUrl(const std::string& url) {
    bool inject = false;
    std::string target = url;
    if (_config.autoServeContent &&
        url.compare(0, std::strlen(kLocalHttpPrefix), kLocalHttpPrefix) == 0) {
        target = std::string(SxWKController_SX_2_3::kScheme) + url.substr(kHttpSchemeLength);
        inject = _config.injectJsBridgeInLocalContent;
        // Done before the load, and only for local content.
        getController()->clearCache();
    }
    getController()->load(target, inject);
}

RefPtr<ZT::Promise<ZT::Url>> SxViewAdapterWebKit::getCurrentUrl() {
    return ZT::Promise<ZT::Url>::Resolved(getController()->getCurrentUrl());
}

void SxViewAdapterWebKit::showDevTools() {
    getController()->showDevTools();
}

RefPtr<ZT::Promise<int>> SxViewAdapterWebKit::clearCookies(const std::string& domain,
                                                           const std::string& name) {
    return getController()->clearCookies(domain, name);
}

void SxViewAdapterWebKit::setAutoServeContent(bool autoServe) {
    // The base class is updated in any case; the content handler is told as well if the controller
    // has one.
    SxViewAdapter::setAutoServeContent(autoServe);
    if (getController()->contentHandler() != nullptr) {
        getController()->contentHandler()->setAutoServeContent(autoServe);
    }
}

void SxViewAdapterWebKit::setPathToContent(const std::string& path) {
    SxViewAdapter::setPathToContent(path);
    // The content folder is applied as a folder redirect, so it takes the same route and the same
    // null check as the other redirects.
    setContentSubpathRedirect(std::string(), path, eRedirectToFolder);
}

void SxViewAdapterWebKit::setContentSubpathRedirect(const std::string& subPath,
                                                    const std::string& target,
                                                    eContentRedirectType type) {
    if (getController()->contentHandler() != nullptr) {
        getController()->contentHandler()->setContentSubpathRedirect(subPath, target, type);
    }
}

void SxViewAdapterWebKit::setDragDropDelegate(ZT::DragDropDelegate* delegate) {
    getController()->setDragDropDelegate(delegate);
}

GtkWidget* SxViewAdapterWebKit::getDirectRenderNativePart() {
    SxWKWebViewWrapper_SX_2_3* wrapper = getController()->wrapperView();
    return wrapper != nullptr ? wrapper->widget() : nullptr;
}

void SxViewAdapterWebKit::addViewRemovalListener(ViewRemovalFunction function, void* context) {
    // The listener is held by the wrapper view, so without one there is nothing to register with.
    if (SxWKWebViewWrapper_SX_2_3* wrapper = getController()->wrapperView()) {
        wrapper->addViewRemovalListener(function, context);
    }
}

void SxViewAdapterWebKit::clearViewRemovalListener() {
    if (SxWKWebViewWrapper_SX_2_3* wrapper = getController()->wrapperView()) {
        wrapper->clearViewRemovalListener();
    }
}

void SxViewAdapterWebKit::focusNativeView() {
    GtkWidget* webView = getController()->sxGetNativeView();
    // GTK returns the widget itself when it has no parent, and otherwise its topmost ancestor,
    // which need not be a window. Focus is therefore taken only when the web view sits inside a
    // real toplevel.
    if (webView != nullptr && gtk_widget_get_toplevel(webView) != webView &&
        gtk_widget_is_toplevel(gtk_widget_get_toplevel(webView))) {
        gtk_widget_grab_focus(webView);
    }
}

}  // namespace SX_2_3
