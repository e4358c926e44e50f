#pragma once

#include <memory>

#include "sorrel/view/SxViewAdapter.h"

class SxWKController_SX_2_3;

namespace SX_2_3 {

class SxWKWrapper;

// The adapter that renders a bridge view with a web view in this process, through one WebKit
// controller. Local content ("http://localhost:<port>/...") is loaded through the custom scheme
// with the bridge scripts when the Config asks for it.
class SxViewAdapterWebKit : public SxViewAdapter, public SxDirectRenderNativeApi {
  public:
    static constexpr const char* kAdapterId = "webkit";

    explicit SxViewAdapterWebKit(const SxView::Config& config);
    ~SxViewAdapterWebKit() override;

    const char* getAdapterId() const override { return kAdapterId; }
    void setPaintListener(SxPaintListener*) override {}
    void setPopupListener(SxPopupListener*) override {}
    void setAffordanceListener(SxAffordanceListener* listener) override;
    void setConsoleListener(SxConsoleListener* listener) override;
    SxInteractionListener* getInteractionListener() override { return nullptr; }
    SxDisplayListener* getDisplayListener() override { return nullptr; }
    // Moves the bridge endpoint to the new transport.
    void setSxTransport(const RefPtr<SxTransport>& transport) override;
    void onSxApiInstalled(const std::string& rootId) override;
    void loadUrl(const std::string& url) override;
    // Already resolved, with an empty URL while nothing is loaded.
    RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl() override;
    void showDevTools() override;
    RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain,
                                          const std::string& name) override;
    void setAutoServeContent(bool autoServe) override;
    void setPathToContent(const std::string& path) override;
    void setContentSubpathRedirect(const std::string& subPath, const std::string& target,
                                   eContentRedirectType type) override;
    void setDragDropDelegate(ZT::DragDropDelegate* delegate) override;
    bool supportsSxApi() const override { return true; }
    bool rendersOffscreen() const override { return false; }
    bool rendersDirectly() const override { return true; }
    GtkWidget* getDirectRenderNativePart() override;
    SxDirectRenderNativeApi* getDirectRenderNativeApi() override { return this; }

    void addViewRemovalListener(ViewRemovalFunction function, void* context) override;
    void clearViewRemovalListener() override;
    void focusNativeView() override;

    SxWKController_SX_2_3* getController() const;

  private:
    void configureFastLane();

    std::unique_ptr<SxWKWrapper> _wrapper;
};

}  // namespace SX_2_3
