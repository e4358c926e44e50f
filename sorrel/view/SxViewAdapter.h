#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/view/SxView.h"

typedef struct _GtkWidget GtkWidget;

namespace SX_2_3 {

// What an adapter that renders into a native widget of its own offers the native view that
// installs that widget in place of the bridge's drawing area.
class SxDirectRenderNativeApi {
  public:
    // Called with its context when the widget is taken out of its parent.
    using ViewRemovalFunction = void (*)(void* context);

    virtual ~SxDirectRenderNativeApi() = default;
    virtual void addViewRemovalListener(ViewRemovalFunction function, void* context) = 0;
    virtual void clearViewRemovalListener() = 0;
    virtual void focusNativeView() = 0;
};

// The renderer behind a bridge view: an embedded web view ("webkit"), a remote renderer
// ("remote") or nothing ("placeholder"). An adapter keeps its own copy of the view's Config,
// taken at construction; only its setters change that copy. Used on the main thread.
class SxViewAdapter {
  public:
    static constexpr const char* kNotImplemented = "Not implemented";

    explicit SxViewAdapter(const SxView::Config& config);
    virtual ~SxViewAdapter();
    SxViewAdapter(const SxViewAdapter&) = delete;
    SxViewAdapter& operator=(const SxViewAdapter&) = delete;

    virtual const char* getAdapterId() const = 0;
    virtual int getViewStatus();
    virtual void setPaintListener(SxPaintListener* listener) = 0;
    virtual void setPopupListener(SxPopupListener* listener) = 0;
    virtual void setAffordanceListener(SxAffordanceListener* listener) = 0;
    virtual void setConsoleListener(SxConsoleListener* listener) = 0;
    virtual SxInteractionListener* getInteractionListener() = 0;
    virtual SxDisplayListener* getDisplayListener() = 0;
    virtual void setSxTransport(const RefPtr<SxTransport>& transport) = 0;
    // The API root's endpoint id, or empty when the view has none.
    virtual void onSxApiInstalled(const std::string& rootId) = 0;
    virtual void loadUrl(const std::string& url) = 0;
    virtual RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl() = 0;
    virtual void showDevTools() = 0;
    // The base has no cookies: a promise already rejected with kNotImplemented.
    virtual RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain,
                                                  const std::string& name);
    virtual void setAutoServeContent(bool autoServe);
    virtual void setPathToContent(const std::string& path);
    virtual void setContentSubpathRedirect(const std::string& subPath, const std::string& target,
                                           eContentRedirectType type) = 0;
    virtual void setInjectJsBridgeInLocalContent(bool inject);
    virtual void setDragDropDelegate(ZT::DragDropDelegate* delegate);
    virtual bool supportsSxApi() const = 0;
    virtual bool rendersOffscreen() const = 0;
    virtual bool rendersDirectly() const = 0;
    // The adapter's own widget when it renders directly; null in the base.
    virtual GtkWidget* getDirectRenderNativePart();
    virtual SxDirectRenderNativeApi* getDirectRenderNativeApi();

    const SxView::Config& getAdapterConfig() const { return _config; }

  protected:
    RefPtr<SxTransport> _transport;
    SxView::Config _config;
    int32_t _viewStatus = 0;
};

}  // namespace SX_2_3
