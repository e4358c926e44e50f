/*
 * Builds a web view around an adapter made by a factory and connects it to the message bridge. The
 * constructor settles the transport first, then the adapter, then, if the adapter supports it, the
 * API root on which the resource handlers are hung. Most calls go straight on to the adapter,
 * while page loads also notify the root. _config is the view's own copy, and construction writes
 * the transport and useSxApi it settled on back into it. Teardown first cuts outside links to the
 * root and the frame meter, then destroys the adapter.
 */
#include "sorrel/view/SxView.h"

#include <stdexcept>

#include "foundation/FeatureFlags.h"
#include "foundation/LocaleStrings.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Preferences.h"
#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "messaging/BasicServerHandlerPart.h"
#include "messaging/DragDropResource.h"
#include "messaging/ServerRequest.h"
#include "sorrel/api/SxApiRoot.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/api/SxUIThread.h"
#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/content/SxFontWrap.h"
#include "sorrel/content/SxPageForms.h"
#include "sorrel/content/SxTestContentWrap.h"
#include "sorrel/content/SxWrap.h"
#include "sorrel/content/SxWrapResource.h"
#include "sorrel/view/SxAdapterFactories.h"
#include "sorrel/view/SxClientConnection.h"
#include "sorrel/view/SxFpsCalculator.h"
#include "sorrel/view/SxFpsDisplay.h"
#include "sorrel/view/SxViewAdapter.h"

namespace SX_2_3 {

namespace {

constexpr const char* kViewComponent = "SxView";
constexpr const char* kFpsComponent = "SxViewFps";
constexpr const char* kConsoleComponent = "UI";
// Serves both as the resource's name and as the content subpath redirected to it, as kFontsName
// does.
constexpr const char* kTestContentName = "sx_test_content";
constexpr const char* kFontsName = "fonts";
constexpr const char* kDevToolsName = "devTools";
constexpr const char* kApiBrowserName = "apiBrowser";

}  // namespace

SxView::Config::Config(const std::string& id) : sxId(id), logger(ZT::Logger::getSharedInstance()) {}
// The copy operations and destructor are defaulted here because the header only declares the types
// behind the handles.
SxView::Config::Config(const Config& other) = default;
SxView::Config& SxView::Config::operator=(const Config& other) = default;
SxView::Config::~Config() = default;

SxView::SxView(const Config& config, const AdapterFactory& factory) : _config(config) {
    // Filled in before the factory runs, so the adapter is built from the same transport that the
    // API root is registered on.
    if (_config.transport.isNull()) {
        _config.transport = RefPtr<SxTransport>(new SxTransport());
    }
    SxViewAdapter* adapter = factory ? factory(_config) : SxAdapterFactories::Default(_config);
    if (adapter == nullptr) {
        throw std::runtime_error(kInvalidConfig);
    }
    _adapter.reset(adapter);
    if (!_config.pathToContent.empty()) {
        _adapter->setPathToContent(_config.pathToContent);
    }
    if (_config.useSxApi) {
        _config.useSxApi = _adapter->supportsSxApi();
    }
    if (_config.useSxApi) {
        // Needs _adapter to be set, since setSxApiRoot tells it the new root's id. During
        // construction the virtual onSxApiInstalled runs in this class's version, even if a
        // subclass overrides it. An sxId of "main" gives the root id "main_local".
        setSxApiRoot(
            RefPtr<SxApiRoot>(new SxApiRoot(_config.sxId + kLocalRootSuffix, _config.sxId)));
        // One object plays both parts, drag delegate for the adapter and handler on the root. A
        // delegate supplied in the config keeps it from being made.
        if (_config.acceptFileDrop && _config.dragDropDelegate == nullptr) {
            RefPtr<ZT::DragDropResource> dragDrop(new ZT::DragDropResource());
            _adapter->setDragDropDelegate(dragDrop.get());
            _apiRoot->addHandler(dragDrop);
        }
        if (!_config.localeStrings.empty()) {
            _apiRoot->installLocaleStrings(_config.localeStrings);
        }
        if (_config.featureFlags) {
            _apiRoot->installFeatureFlags(_config.featureFlags);
        }
    }
    if (_config.consoleLogging) {
        // Held in a member because the adapter is handed only a bare pointer.
        _consoleLogger = RefPtr<SxConsoleLogger>(
            new SxConsoleLogger(_config.logger, _config.consoleSourcePrefix, kConsoleComponent));
        _adapter->setConsoleListener(_consoleLogger.get());
    }
    if (_config.logger != nullptr) {
        ZT::logTo(_config.logger->getLoggingComponent(kViewComponent), ZT::kLogInfo,
                  std::string("SxView created in mode ") + _adapter->getAdapterId());
    }
}

SxView::~SxView() {
    // A transport shared with others outlives the view: its root must not answer for it.
    if (_apiRoot) {
        if (_config.transport) {
            _config.transport->removeEndPoint(_apiRoot);
        }
        // Someone who called getSxApiRoot may keep the root alive after the view, and these two
        // handlers would then call into a destroyed view.
        if (_config.devTools) {
            _apiRoot->removeHandler(kDevToolsName);
            _apiRoot->removeHandler(kApiBrowserName);
        }
    }
    // The listener is not owned: if the meter is attached to it, it must still exist here, or have
    // been cleared earlier with setPaintListener(nullptr).
    if (_paintListener != nullptr && _afterPaintHandler) {
        _paintListener->setAfterPaintHandler(nullptr);
    }
    // The adapter goes first, while the console logger it was given a bare pointer to still
    // exists. Left to the order of declaration, the members would be destroyed the other way
    // round, with the adapter after the logger and the root.
    _adapter.reset();
    _consoleLogger.reset();
    _afterPaintHandler.reset();
    _apiRoot.reset();
}

int SxView::getViewStatus() {
    return _adapter->getViewStatus();
}

SxViewAdapter* SxView::getViewAdapter() const {
    return _adapter.get();
}

void SxView::setPaintListener(SxPaintListener* listener) {
    // Takes the meter off the previous listener, so that only the current one drives it.
    if (_paintListener != nullptr && _afterPaintHandler) {
        _paintListener->setAfterPaintHandler(nullptr);
    }
    _paintListener = listener;
    _adapter->setPaintListener(listener);
    if (!_config.showFps || listener == nullptr) {
        return;
    }
    // The meter is made at the first listener that needs it and reused for later ones, so its
    // logging and display are connected here only once.
    if (!_afterPaintHandler) {
        auto* calculator = new SxFpsCalculator(kFpsReportIntervalMS);
        _afterPaintHandler = RefPtr<SxPaintListener::AfterPaintHandler>(calculator);
        if (_config.logFps && _config.logger != nullptr) {
            calculator->enableLogging(_config.logger->getLoggingComponent(kFpsComponent));
        }
        // The root and the meter may arrive in either order: if there is no root yet, setSxApiRoot
        // makes this connection later.
        if (_apiRoot && _apiRoot->getFpsDisplay() != nullptr) {
            _apiRoot->getFpsDisplay()->listenForReports(*calculator);
        }
    }
    listener->setAfterPaintHandler(_afterPaintHandler.get());
}

void SxView::setPopupListener(SxPopupListener* listener) {
    _adapter->setPopupListener(listener);
}

void SxView::setAffordanceListener(SxAffordanceListener* listener) {
    _adapter->setAffordanceListener(listener);
}

void SxView::setConsoleListener(SxConsoleListener* listener) {
    _adapter->setConsoleListener(listener);
}

SxInteractionListener* SxView::getInteractionListener() {
    return _adapter->getInteractionListener();
}

SxDisplayListener* SxView::getDisplayListener() {
    return _adapter->getDisplayListener();
}

RefPtr<SxTransport> SxView::getSxTransport() {
    return _config.transport;
}

void SxView::setSxTransport(const RefPtr<SxTransport>& transport) {
    if (transport == _config.transport) {
        return;
    }
    // The root leaves the old transport while _config still names it, and joins the new one only
    // after the adapter has been switched over. An empty handle leaves the root unregistered until
    // another transport is set.
    if (_apiRoot && _config.transport) {
        _config.transport->removeEndPoint(_apiRoot);
    }
    _config.transport = transport;
    _adapter->setSxTransport(transport);
    if (_apiRoot && _config.transport) {
        _config.transport->addEndPoint(_apiRoot);
    }
}

RefPtr<SxApiRoot> SxView::getSxApiRoot() const {
    return _apiRoot;
}

void SxView::onSxApiInstalled(const std::string& rootId) {
    _adapter->onSxApiInstalled(rootId);
}

// The new root is on the transport before its id is announced, so the adapter never hears of a
// root that the transport does not yet know. Clearing the root is announced with an empty id.
void SxView::setSxApiRoot(const RefPtr<SxApiRoot>& root) {
    if (_apiRoot && _config.transport) {
        _config.transport->removeEndPoint(_apiRoot);
    }
    _apiRoot = root;
    if (_apiRoot) {
        if (_config.transport) {
            _config.transport->addEndPoint(_apiRoot);
        }
        onSxApiInstalled(_apiRoot->getId());
        _apiRoot->setShouldQueueHandlerMessages(_config.queueHandlerMessages);
        // The field has the base handler type, so the display's calculator needs a cast. A meter
        // not yet made casts to null and is skipped; setPaintListener then connects it.
        auto* calculator = dynamic_cast<SxFpsCalculator*>(_afterPaintHandler.get());
        if (_config.showFps && calculator != nullptr && _apiRoot->getFpsDisplay() != nullptr) {
            _apiRoot->getFpsDisplay()->listenForReports(*calculator);
        }
        if (_config.devTools) {
            installDebugResources();
        }
    } else {
        onSxApiInstalled(std::string());
    }
}

void SxView::installDebugResources() {
    // The handlers hold the view unretained: its destructor takes them off the root.
    SxView* view = this;
    RefPtr<ZT::ServerResourceHandlerBase> devTools(new ZT::BasicServerHandlerPart(
        kDevToolsName, {}, {}, [view](const RefPtr<ZT::ServerRequest>&) -> int16_t {
            view->showDevTools();
            return 0;
        }));
    RefPtr<ZT::ServerResourceHandlerBase> apiBrowser(new ZT::BasicServerHandlerPart(
        kApiBrowserName, {}, {}, [view](const RefPtr<ZT::ServerRequest>&) -> int16_t {
            view->loadSxTestContent(eSxTestApi);
            return 0;
        }));
    _apiRoot->addHandler(devTools);
    _apiRoot->addHandler(apiBrowser);
}

void SxView::loadUrl(const std::string& url) {
    // The root is told before the adapter starts, so it knows of the new load before that page can
    // send anything.
    if (_apiRoot) {
        _apiRoot->onViewLoadStarted();
    }
    _adapter->loadUrl(url);
}

void SxView::loadContent(const std::string& path) {
    // Goes through loadUrl and not straight to the adapter, so that the root is notified here too.
    loadUrl(SxPageForms::LocalContentUrl(path));
}

void SxView::loadSxTestContent(eSxTestContent which) {
    if (!_testContentInstalled) {
        // Without a root nothing is loaded either, and the flag stays false, so a later call can
        // still install the pages once a root is set.
        if (!_apiRoot) {
            return;
        }
        RefPtr<SxWrapResource> resource(
            new SxWrapResource(SxTestContentWrap::Get().getWrap(), kTestContentName));
        _apiRoot->addHandler(resource);
        setContentSubpathRedirectToApi(kTestContentName, resource->getResourceName());
        installSxFontWrap();
        _testContentInstalled = true;
    }
    std::string page;
    SxLocations::getSharedInstance().getNameOfSxTestContent(page, which);
    loadUrl(SxPageForms::TestContentUrl(page, which == eSxTestAnimate2));
}

void SxView::showDevTools() {
    if (_config.devTools) {
        _adapter->showDevTools();
    }
}

RefPtr<ZT::Promise<ZT::Url>> SxView::getCurrentUrl() {
    return _adapter->getCurrentUrl();
}

RefPtr<ZT::Promise<int>> SxView::clearCookies(const std::string& domain, const std::string& name) {
    // The caller gets a second promise, because the adapter may settle its own on another thread.
    // The callbacks capture that promise by value and not the view, so they do not depend on the
    // view still existing when the answer comes.
    RefPtr<ZT::Promise<int>> fromAdapter = _adapter->clearCookies(domain, name);
    RefPtr<ZT::Promise<int>> result = ZT::Promise<int>::Create();
    // Settle on the main thread: at once when the adapter settles there, else through "pool.ui".
    fromAdapter->then([result](const int& count) {
        if (IsCurrentThreadUIThread()) {
            result->resolve(count);
        } else {
            PostToUIThread([result, count] { result->resolve(count); });
        }
    });
    fromAdapter->failure([result](ZT::PromiseError error) {
        if (IsCurrentThreadUIThread()) {
            result->reject(error);
        } else {
            PostToUIThread([result, error] { result->reject(error); });
        }
    });
    return result;
}

void SxView::setAutoServeContent(bool autoServe) {
    _adapter->setAutoServeContent(autoServe);
}

void SxView::setPathToContent(const std::string& path) {
    _adapter->setPathToContent(path);
}

// The target is a folder here; in setContentSubpathRedirectToApi it is the name of a resource on
// the API root.
void SxView::setContentSubpathRedirect(const std::string& subPath, const std::string& target) {
    _adapter->setContentSubpathRedirect(subPath, target, eRedirectToFolder);
}

void SxView::setContentSubpathRedirectToApi(const std::string& subPath, const std::string& target) {
    _adapter->setContentSubpathRedirect(subPath, target, eRedirectToApi);
}

void SxView::setClientContentWrap(const RefPtr<SxWrap>& wrap) {
    if (!_apiRoot || !wrap) {
        return;
    }
    // Created without a name, unlike the font and test bundles, so the redirect asks the resource
    // what it is called.
    RefPtr<SxWrapResource> resource(new SxWrapResource(wrap));
    _apiRoot->addHandler(resource);
    setContentSubpathRedirectToApi(std::string(), resource->getResourceName());
}

void SxView::installSxFontWrap() {
    // loadSxTestContent calls this as well, so the flag keeps the handler from being added twice.
    // With no root the flag stays unset and a later call can still install the fonts.
    if (_fontsInstalled || !_apiRoot) {
        return;
    }
    RefPtr<SxWrapResource> resource(new SxWrapResource(SxFontWrap::Get().getWrap(), kFontsName));
    _apiRoot->addHandler(resource);
    setContentSubpathRedirectToApi(kFontsName, resource->getResourceName());
    _fontsInstalled = true;
}

void SxView::setInjectJsBridgeInLocalContent(bool inject) {
    _adapter->setInjectJsBridgeInLocalContent(inject);
}

const SxView::Config& SxView::getConfig() const {
    return _config;
}

RefPtr<SxView> SxView::CreatePlaceholderView() {
    // useSxApi is left at its default of true; the view ends up without a root because the
    // constructor turns it off when the adapter does not support the API.
    Config config(kPlaceholderId);
    return RefPtr<SxView>(new SxView(config, &SxAdapterFactories::Placeholder));
}

}  // namespace SX_2_3
