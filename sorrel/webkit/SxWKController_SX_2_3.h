#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "sorrel/view/SxKeyEventPreCaptureRouterMac.h"
#include "sorrel/view/SxView.h"
#include "sorrel/webkit/SxWKWebViewListener.h"

typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GtkWidget GtkWidget;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace ZT {
class DragDropDelegate;
class Url;
}  // namespace ZT

namespace SX_2_3 {
class JsCaller;
class SxAffordanceListener;
class SxBridge;
class SxConsoleListener;
class SxContentHandler;
class SxSchemeTask;
}  // namespace SX_2_3

class SxWKWebView_SX_2_3;
class SxWKWebViewWrapper_SX_2_3;

// Binds one web view to a bridge view's bridge. It builds the web view with the scheme "sxtp",
// the script message handlers "sx_api" and "sx_log" and, on the application's own pages, the
// bridge scripts; answers the page's "sxtp" requests from files or from the bridge API; hands
// script messages to the bridge and the console listener; keeps navigation inside the
// application's schemes and hands foreign links to the desktop; relays focus and dropped files;
// serves the key and mouse capture of the native view layer; clears caches and cookies.
//
// The application's origin is "sxtp://localhost": its pages alone get the scripts, post script
// messages (with this load's token) and call the API. Used on the main thread.
class SxWKController_SX_2_3 : public SxCocoaViewProtocol_SX_2_3,
                              public SX_2_3::SxWKWebViewListener {
  public:
    static constexpr const char* kScheme = "sxtp";
    static constexpr const char* kApiHandlerName = "sx_api";
    static constexpr const char* kLogHandlerName = "sx_log";
    static constexpr const char* kNoWebView = "No webview loaded";
    static constexpr const char* kNoDataStore = "No data store";
    static constexpr const char* kNoCookieStore = "No cookie";

    // Opens an address outside the application; DesktopWorkspace::OpenUri unless replaced.
    using UriOpener = std::function<bool(const std::string& uri)>;
    // Tests record instead of starting applications; an empty function restores the default.
    static void SetUriOpener(const UriOpener& opener);

    explicit SxWKController_SX_2_3(const SX_2_3::SxView::Config& config);
    // Calls removedFromSxView.
    ~SxWKController_SX_2_3() override;
    SxWKController_SX_2_3(const SxWKController_SX_2_3&) = delete;
    SxWKController_SX_2_3& operator=(const SxWKController_SX_2_3&) = delete;

    // Detaches from the web view, the scripts and the console; cancels this view's open answers.
    // A second call does nothing.
    void removedFromSxView();

    WebKitWebView* view() const;
    GtkWidget* sxGetNativeView() const override;
    SxWKWebView_SX_2_3* webViewObject() const { return _webView.get(); }
    SxWKWebViewWrapper_SX_2_3* wrapperView() const { return _wrapperView.get(); }
    SX_2_3::SxContentHandler* contentHandler() const { return _contentHandler.get(); }
    RefPtr<SX_2_3::SxBridge> sxBridge() const;

    void setSxIdForApi(const std::string& id);
    void setConsoleListener(SX_2_3::SxConsoleListener* listener) { _consoleListener = listener; }
    void setAffordanceListener(SX_2_3::SxAffordanceListener* listener) {
        _affordanceListener = listener;
    }
    void setDragDropDelegate(ZT::DragDropDelegate* delegate) { _dragDropDelegate = delegate; }

    // With inject and an API id, "sxId=<id>" is appended, and the bridge scripts go into the
    // page when it is of the application's origin.
    void load(const std::string& url, bool injectJs);
    ZT::Url getCurrentUrl() const;
    // The disk and memory caches of the view's data store, and its cookies unless told not to
    // (a load of local content starts from a clean store).
    void clearCache(bool withCookies = true);
    // Deletes the cookies passing the filters; resolves with their count on the main thread.
    RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain, const std::string& name);
    void showDevTools();

    // Engine callbacks (also called directly by tests).
    void startUrlSchemeTask(const RefPtr<SX_2_3::SxSchemeTask>& task);
    void onScriptMessage(const std::string& name, JSCValue* body);
    enum class NavigationDecision { kAllow, kCancel, kCancelAndOpen, kCancelSilently };
    // For a navigation to the URL; newWindow for a request of a window of its own.
    NavigationDecision decideNavigation(const std::string& url, bool newWindow,
                                        bool userGesture) const;
    void onLoadFinished();

    // From the web view.
    void webViewBecameFirstResponder() override;
    void webViewResignedFirstResponder() override;
    // Dropped file paths, in drop order; false without a delegate or without paths.
    bool onFileDrop(const std::vector<std::string>& paths) override;

    // The key pre-capture router's questions and commands.
    bool sxWantsPreKeyEvent(int32_t utf16Unit, size_t characterCount) const override;
    bool sxWantsLocalCaptureEditEvents() const override { return _localCaptureEdit; }
    bool sxForwardsKeyEvents() const override { return _forwardKeyEvents; }
    bool sxWantsPreMouseEvents() const override { return _preCaptureMouseEvents; }
    void sxDoCut() override;
    void sxDoCopy() override;
    void sxDoPaste() override;
    void sxDoSelectAll() override;
    void sxForwardKeyDown(GdkEventKey* event) override;
    void sxForwardKeyUp(GdkEventKey* event) override;
    void sxForwardMouseMoved(GdkEventMotion* event) override;
    bool subscribedToCapture() const;

    // The load token of the page being shown (tests).
    const std::string& loadToken() const { return _loadToken; }
    bool pageLoaded() const { return _pageLoaded; }
    bool sxJsAllowed() const { return _sxJsAllowed; }

  private:
    void prepareEventCapture(const SX_2_3::SxView::Config& config);
    void installJsBridge();
    void clearJsBridge();
    bool viewShowsAppPage() const;
    void submitFile(const RefPtr<SX_2_3::SxSchemeTask>& task, const std::string& path);
    void fetchBodyAndSubmit(const RefPtr<SX_2_3::SxSchemeTask>& task, const std::string& key);
    void submitApi(const RefPtr<SX_2_3::SxSchemeTask>& task, const std::string& path, int32_t type,
                   const std::string* content);
    void editCommand(const char* command);
    void forwardKey(GdkEventKey* event);

    std::unique_ptr<SxWKWebView_SX_2_3> _webView;
    std::unique_ptr<SxWKWebViewWrapper_SX_2_3> _wrapperView;
    WebKitUserContentManager* _webViewConfig = nullptr;  // one reference, ours
    RefPtr<SX_2_3::SxBridge> _sxBridge;
    std::unique_ptr<SX_2_3::SxContentHandler> _contentHandler;
    std::unique_ptr<SX_2_3::JsCaller> _jsBase;
    SX_2_3::SxAffordanceListener* _affordanceListener = nullptr;
    SX_2_3::SxConsoleListener* _consoleListener = nullptr;
    std::string _sxIdForApi;
    bool _sxJsAllowed = false;
    bool _pageLoaded = false;
    bool _localCaptureEdit = false;
    bool _preCaptureKeyEvents = false;
    bool _preCaptureMouseEvents = false;
    bool _forwardKeyEvents = false;
    std::set<int32_t> _preKeyCodes;
    bool _navigateToDroppedFiles = false;
    ZT::DragDropDelegate* _dragDropDelegate = nullptr;
    std::string _loadToken;
    // The tasks this view started; those still answering are cancelled with the view.
    std::vector<RefPtr<SX_2_3::SxSchemeTask>> _openTasks;
    // Tells callbacks still queued (script results) that the controller is gone.
    std::shared_ptr<SxWKController_SX_2_3*> _alive;
};
