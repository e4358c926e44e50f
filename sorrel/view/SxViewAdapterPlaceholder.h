/*
 * Defines an adapter that can be driven like a real renderer but does nothing: commands have empty
 * bodies and listener queries give null. Only the transport is kept, so calls need no particular
 * order.
 */
#pragma once

#include "sorrel/view/SxViewAdapter.h"

namespace SX_2_3 {

// The adapter of a view that renders nothing and offers no API: popups and placeholder views.
class SxViewAdapterPlaceholder : public SxViewAdapter {
  public:
    static constexpr const char* kAdapterId = "placeholder";

    explicit SxViewAdapterPlaceholder(const SxView::Config& config);
    ~SxViewAdapterPlaceholder() override;

    const char* getAdapterId() const override { return kAdapterId; }
    // The listener setters store nothing, so no listener is ever called from here and none has to
    // be cleared.
    void setPaintListener(SxPaintListener*) override {}
    void setPopupListener(SxPopupListener*) override {}
    void setAffordanceListener(SxAffordanceListener*) override {}
    void setConsoleListener(SxConsoleListener*) override {}
    // Callers must test for null before passing on input or display changes.
    SxInteractionListener* getInteractionListener() override { return nullptr; }
    SxDisplayListener* getDisplayListener() override { return nullptr; }
    void setSxTransport(const RefPtr<SxTransport>& transport) override;
    void onSxApiInstalled(const std::string&) override {}
    void loadUrl(const std::string&) override {}
    // Already resolved, with an empty URL.
    RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl() override;
    void showDevTools() override {}
    void setContentSubpathRedirect(const std::string&, const std::string&,
                                   eContentRedirectType) override {}
    bool supportsSxApi() const override { return false; }
    bool rendersOffscreen() const override { return true; }
    bool rendersDirectly() const override { return true; }
    // Introduced here, not overridden: the base declares only the setter.
    virtual SxAffordanceListener* getAffordanceListener() { return nullptr; }
};

}  // namespace SX_2_3
