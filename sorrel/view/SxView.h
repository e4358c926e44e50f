#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/content/SxLocations.h"
#include "sorrel/view/SxPaintListener.h"

namespace ZT {
class DragDropDelegate;
class FeatureFlags;
class Logger;
class Url;
template <class T>
class Promise;
namespace Locale {
class Strings;
}  // namespace Locale
}  // namespace ZT

namespace SX_2_3 {

class SxAffordanceListener;
class SxApiRoot;
class SxClientConnection;
class SxConsoleListener;
class SxConsoleLogger;
class SxDisplayListener;
class SxInteractionListener;
class SxPopupListener;
class SxTransport;
class SxViewAdapter;
class SxWrap;

// The platform-neutral heart of a hosted web page. An adapter chosen by a factory renders it (an
// embedded web view, a remote renderer or nothing); around the adapter the view wires the bridge:
// the message transport, the API root registered on it as "<sxId>_local", the font and
// test-content bundles, the debugging resources, the drag-and-drop resource, a console logger
// and a frame-rate meter. Everything else is forwarded to the adapter. Used on the main thread.
class SxView {
  public:
    // A plain value: copies share the handles, not the objects behind them.
    struct Config {
        explicit Config(const std::string& id);
        Config(const Config& other);
        Config& operator=(const Config& other);
        ~Config();

        RefPtr<SxTransport> transport;  // the view makes one when empty
        std::string sxId;
        bool useSxApi = true;  // after construction: whether an API root was made
        RefPtr<SxClientConnection> clientConnection;  // the remote adapter's only
        int32_t connectRetries = 2;
        int32_t maxFrameRate = 60;
        bool autoServeContent = true;
        std::string pathToContent;
        bool injectJsBridgeInLocalContent = true;
        bool queueHandlerMessages = false;
        bool preCaptureKeyEvents = false;
        std::set<int32_t> preKeyCodes;  // one UTF-16 unit each
        bool forwardKeyEvents = false;
        bool preCaptureMouseEvents = false;
        bool localCaptureEdit = false;
        ZT::Logger* logger;  // not owned; the shared logger by default, none when null
        bool consoleLogging = true;
        bool consoleSourcePrefix = false;
        bool acceptFileDrop = false;
        ZT::DragDropDelegate* dragDropDelegate = nullptr;  // not owned
        bool navigateToDroppedFiles = false;               // only with acceptFileDrop
        std::list<RefPtr<ZT::Locale::Strings>> localeStrings;
        RefPtr<ZT::FeatureFlags> featureFlags;
        // Kept for the embedding programs that set them (the application sets the flag and
        // "VeltroApp"); nothing in the framework reads them.
        bool unreadHostFlag = false;
        std::string unreadHostName;
        std::string unreadHostText;
        bool fillBackgroundWhenEmpty = true;
        int32_t backgroundRed = 68;  // 0 to 255 each
        int32_t backgroundGreen = 68;
        int32_t backgroundBlue = 68;
        // Unread too, kept with their defaults.
        bool unreadFlag = false;
        int32_t unreadNumber = 7888;
        bool devTools = false;
        bool showFps = false;
        bool logFps = false;  // under the component "SxViewFps"
    };

    // A new adapter made from a Config, owned by the caller; null when it cannot be made.
    using AdapterFactory = std::function<SxViewAdapter*(const Config&)>;

    static constexpr const char* kInvalidConfig = "Invalid Sx Configuration";
    static constexpr const char* kLocalRootSuffix = "_local";
    static constexpr const char* kPlaceholderId = "placeholder";
    static constexpr int64_t kFpsReportIntervalMS = 2000;

    // An empty factory means SxAdapterFactories::Default. Throws std::runtime_error with
    // kInvalidConfig when the factory yields no adapter.
    SxView(const Config& config, const AdapterFactory& factory);
    virtual ~SxView();
    SxView(const SxView&) = delete;
    SxView& operator=(const SxView&) = delete;

    virtual int getViewStatus();
    virtual SxViewAdapter* getViewAdapter() const;
    virtual void setPaintListener(SxPaintListener* listener);
    virtual void setPopupListener(SxPopupListener* listener);
    virtual void setAffordanceListener(SxAffordanceListener* listener);
    virtual void setConsoleListener(SxConsoleListener* listener);
    virtual SxInteractionListener* getInteractionListener();
    virtual SxDisplayListener* getDisplayListener();
    virtual RefPtr<SxTransport> getSxTransport();
    virtual void setSxTransport(const RefPtr<SxTransport>& transport);
    virtual RefPtr<SxApiRoot> getSxApiRoot() const;
    virtual void onSxApiInstalled(const std::string& rootId);
    virtual void loadUrl(const std::string& url);
    // The local content URL "http://localhost:8000/content/<path>".
    virtual void loadContent(const std::string& path);
    // Installs the test pages (once, only with an API root) and loads the page of the value.
    virtual void loadSxTestContent(eSxTestContent which);
    virtual void showDevTools();
    virtual RefPtr<ZT::Promise<ZT::Url>> getCurrentUrl();
    // The adapter's answer, settled on the main thread.
    virtual RefPtr<ZT::Promise<int>> clearCookies(const std::string& domain,
                                                  const std::string& name);
    virtual void setAutoServeContent(bool autoServe);
    virtual void setPathToContent(const std::string& path);
    virtual void setContentSubpathRedirect(const std::string& subPath, const std::string& target);
    virtual void setContentSubpathRedirectToApi(const std::string& subPath,
                                                const std::string& target);
    // Serves the content root from the bundle; each call adds a resource.
    virtual void setClientContentWrap(const RefPtr<SxWrap>& wrap);
    // Once per view, only with an API root.
    virtual void installSxFontWrap();
    virtual void setInjectJsBridgeInLocalContent(bool inject);
    virtual const Config& getConfig() const;

    // Replaces the API root on the transport; an empty handle clears it.
    void setSxApiRoot(const RefPtr<SxApiRoot>& root);

    // A view that renders nothing and has no API root.
    static RefPtr<SxView> CreatePlaceholderView();

  private:
    void installDebugResources();

    Config _config;
    std::unique_ptr<SxViewAdapter> _adapter;
    RefPtr<SxApiRoot> _apiRoot;
    SxPaintListener* _paintListener = nullptr;                      // not owned
    RefPtr<SxPaintListener::AfterPaintHandler> _afterPaintHandler;  // the frame-rate meter
    RefPtr<SxConsoleLogger> _consoleLogger;
    bool _testContentInstalled = false;
    bool _fontsInstalled = false;
};

}  // namespace SX_2_3
