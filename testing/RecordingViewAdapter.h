/*
 * Lets tests check which calls a view makes on its adapter, and in what order, with no real web
 * engine behind it. Most calls append a line to the test's vector, and some also keep the pointer
 * they were given so the test can call back through it. The queries answer with fixed or preset
 * values and add no line. Nothing here locks, so calls and checks must not overlap across threads.
 */
#pragma once

#include <string>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "sorrel/view/SxViewAdapter.h"

namespace ZT {
namespace test {

// A view adapter that renders nothing and records each call as one line ("loadUrl <url>",
// "redirect <sub-path> <target> <type>", ...), for tests of the bridge view without a display.
// The lines live in a vector the test owns, so they outlive the adapter that the view deletes.
class RecordingViewAdapter : public SX_2_3::SxViewAdapter {
  public:
    static constexpr const char* kAdapterId = "recording";

    // `calls` must not be null and must stay alive as long as the adapter, which writes to it
    // without a check.
    RecordingViewAdapter(const SX_2_3::SxView::Config& config, std::vector<std::string>* calls,
                         bool supportsApi = true)
        : SxViewAdapter(config), _calls(calls), _supportsApi(supportsApi) {}

    const char* getAdapterId() const override { return kAdapterId; }
    void setPaintListener(SX_2_3::SxPaintListener* listener) override {
        // Clearing the listener gets its own line, so a test can see that the view detached it.
        record(listener ? "setPaintListener" : "setPaintListener null");
    }
    void setPopupListener(SX_2_3::SxPopupListener*) override { record("setPopupListener"); }
    void setAffordanceListener(SX_2_3::SxAffordanceListener*) override {
        record("setAffordanceListener");
    }
    void setConsoleListener(SX_2_3::SxConsoleListener* listener) override {
        consoleListener = listener;
        record("setConsoleListener");
    }
    SX_2_3::SxInteractionListener* getInteractionListener() override { return nullptr; }
    SX_2_3::SxDisplayListener* getDisplayListener() override { return nullptr; }
    void setSxTransport(const RefPtr<SX_2_3::SxTransport>& transport) override {
        _transport = transport;
        record("setSxTransport");
    }
    void onSxApiInstalled(const std::string& rootId) override {
        record("onSxApiInstalled " + rootId);
    }
    void loadUrl(const std::string& url) override { record("loadUrl " + url); }
    // Already resolved with a default Url, whatever `loadUrl` was given.
    RefPtr<Promise<Url>> getCurrentUrl() override { return Promise<Url>::Resolved(Url()); }
    void showDevTools() override { record("showDevTools"); }
    RefPtr<Promise<int>> clearCookies(const std::string& domain, const std::string& name) override {
        // Recorded before the answer is chosen, so the line is there even when the promise is a
        // rejection.
        record("clearCookies " + domain + " " + name);
        return cookiesAnswer ? cookiesAnswer : SxViewAdapter::clearCookies(domain, name);
    }
    void setContentSubpathRedirect(const std::string& subPath, const std::string& target,
                                   SX_2_3::eContentRedirectType type) override {
        // The type is written as its enum number, so changing the enum's values changes the
        // expected lines.
        record("redirect " + subPath + " " + target + " " + std::to_string(type));
    }
    void setDragDropDelegate(DragDropDelegate* delegate) override {
        dragDropDelegate = delegate;
        record("setDragDropDelegate");
    }
    bool supportsSxApi() const override { return _supportsApi; }
    bool rendersOffscreen() const override { return true; }
    bool rendersDirectly() const override { return false; }

    // What clearCookies answers; the base's rejection when empty.
    RefPtr<Promise<int>> cookiesAnswer;
    // Holds what the view last set, including null; the adapter does not own it.
    SX_2_3::SxConsoleListener* consoleListener = nullptr;
    DragDropDelegate* dragDropDelegate = nullptr;

  private:
    void record(const std::string& line) { _calls->push_back(line); }

    std::vector<std::string>* _calls;
    // Fixed at construction, so a test can also try a view whose adapter lacks the API.
    bool _supportsApi;
};

}  // namespace test
}  // namespace ZT
