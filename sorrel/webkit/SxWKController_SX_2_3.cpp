/*
 * Runs one WebKitGTK view for an application whose pages live on their own URI scheme. The
 * constructor wires engine signals to the controller, load() installs the scripts and starts a
 * page, and the page then reaches native code through script messages or scheme requests. Each
 * scheme request is routed once, then failed, answered from a file by a pool job, or passed to the
 * bridge, if need be after its body is fetched from the page by script. Asynchronous work outlives
 * single calls, so teardown goes in a fixed order: callbacks are cut off first, open tasks
 * cancelled next, and the engine objects released after that.
 */
#include "sorrel/webkit/SxWKController_SX_2_3.h"

#include <sys/stat.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "foundation/DesktopWorkspace.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/Promise.h"
#include "foundation/Url.h"
#include "messaging/DragDropResource.h"
#include "messaging/MessageJob.h"
#include "sorrel/api/SxBridge.h"
#include "sorrel/api/SxTransport.h"
#include "sorrel/content/SxContentHandler.h"
#include "sorrel/content/SxPageForms.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxCookieFilter.h"
#include "sorrel/webkit/JsCaller.h"
#include "sorrel/webkit/SxBridgeJs.h"
#include "sorrel/webkit/SxMessageWriterWK.h"
#include "sorrel/webkit/SxRequestWK.h"
#include "sorrel/webkit/SxSchemeFrontEnd.h"
#include "sorrel/webkit/SxSchemeTaskWebKit.h"
#include "sorrel/webkit/SxScriptMessages.h"
#include "sorrel/webkit/SxWKWebView.h"

using SX_2_3::SxSchemeFrontEnd;
using SX_2_3::SxSchemeTask;

namespace {

constexpr const char* kLogComponent = "sorrel";
// Only the presence of a value under this key counts; it marks a web context whose scheme handler
// is in place.
constexpr const char* kSchemeRegisteredKey = "sx-scheme-registered";
// The controller of a web view, on the engine's view object, for the scheme requests it starts.
constexpr const char* kControllerKey = "sx-wk-controller";
// The application's pages alone get the bridge scripts.
const gchar* const kScriptAllowList[] = {"sxtp://localhost/*", nullptr};
// Schemes the web view itself may navigate to; "file" only for dropped files.
const char* const kAllowedSchemes[] = {"http", "https", "sxtp", "about"};
// Kept out of the list above because its answer depends on _navigateToDroppedFiles.
constexpr const char* kFileScheme = "file";

ZT::LoggingComponent* logComponent() {
    return ZT::Logger::getSharedInstance()->getLoggingComponent(kLogComponent);
}

void logWarning(const std::string& text) {
    ZT::logTo(logComponent(), ZT::kLogWarning, text);
}

// Returns a reference to one function-local static, so SetUriOpener writes through it and the
// choice holds for all controllers of the process.
SxWKController_SX_2_3::UriOpener& uriOpener() {
    static SxWKController_SX_2_3::UriOpener opener;
    return opener;
}

bool openOutside(const std::string& uri) {
    // An empty std::function tests false, which is how clearing the opener brings the desktop
    // default back.
    if (uriOpener()) {
        return uriOpener()(uri);
    }
    return ZT::DesktopWorkspace::OpenUri(uri);
}

// The scheme of a URL in lower case; empty when the text has none.
std::string schemeOf(const std::string& url) {
    // "HTTPS:x" gives "https". ":x" gives nothing as the colon comes first, and "/a:b" gives
    // nothing as the slash cannot be part of a scheme, so a relative path with a colon is not
    // mistaken for one.
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return std::string();
    }
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        // The cast matters: std::isalnum and std::tolower are undefined for negative values, which
        // a plain char holds for non-ASCII bytes on many platforms.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::string();
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// Ends a task with an error code in the front end's domain. It swallows the exception for a
// stopped task, so callers can fail one without first asking whether it is still wanted.
void failTask(const RefPtr<SxSchemeTask>& task, int code) {
    try {
        task->didFailWithError(SxSchemeTask::kErrorDomain, code);
    } catch (const std::exception&) {
        // The engine stopped the task already.
    }
}

// Every "sxtp" request of a web context comes here and goes to its web view's controller.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    // The handler is registered per context with no user data, so the controller has to be found
    // through the view that made the request. The entry is null once removedFromSxView has run.
    WebKitWebView* webView = webkit_uri_scheme_request_get_web_view(request);
    void* owner =
        webView != nullptr ? g_object_get_data(G_OBJECT(webView), kControllerKey) : nullptr;
    auto* controller = static_cast<SxWKController_SX_2_3*>(owner);
    if (controller == nullptr) {
        // The request is finished even without a controller, or the page would wait on it. The
        // error stays ours after the call and is freed here.
        GError* error = g_error_new_literal(g_quark_from_static_string(SxSchemeTask::kErrorDomain),
                                            SxSchemeFrontEnd::kNotFound, "No controller");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    controller->startUrlSchemeTask(RefPtr<SxSchemeTask>(new SX_2_3::SxSchemeTaskWebKit(request)));
}

// Views can share a context, and WebKit accepts a scheme only once per context. The mark on the
// context makes the second and later controllers return early.
void registerSchemeOnce(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), kSchemeRegisteredKey) != nullptr) {
        return;
    }
    g_object_set_data(G_OBJECT(context), kSchemeRegisteredKey, GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, SxWKController_SX_2_3::kScheme, onSchemeRequest,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps the scheme's content from counting as mixed content, display-isolated stops
    // pages of other schemes from showing its URIs, and CORS-enabled lets cross-origin requests to
    // it take part in CORS checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, SxWKController_SX_2_3::kScheme);
    webkit_security_manager_register_uri_scheme_as_display_isolated(security,
                                                                    SxWKController_SX_2_3::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                SxWKController_SX_2_3::kScheme);
}

using Alive = std::shared_ptr<SxWKController_SX_2_3*>;

}  // namespace

void SxWKController_SX_2_3::SetUriOpener(const UriOpener& opener) {
    uriOpener() = opener;
}

// The order matters: the content manager must exist before the view that is built on it, and the
// view before the wrapper, JsCaller and signal handlers that use it. Handlers get the bare
// controller pointer as data, which is what removedFromSxView later uses to find and disconnect
// them.
SxWKController_SX_2_3::SxWKController_SX_2_3(const SX_2_3::SxView::Config& config)
    : _alive(std::make_shared<SxWKController_SX_2_3*>(this)) {
    // This creates the reference that removedFromSxView gives back.
    _webViewConfig = webkit_user_content_manager_new();
    // The part after "::" has to equal kApiHandlerName. It is spelled out here, so renaming the
    // constant alone would leave the posts unheard; the same holds for the log handler below.
    g_signal_connect(
        _webViewConfig, "script-message-received::sx_api",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            // The getter is deprecated, hence the guards. The value belongs to the result and is
            // valid for this callback only, so it is not released here.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            JSCValue* body = webkit_javascript_result_get_js_value(result);
            G_GNUC_END_IGNORE_DEPRECATIONS
            static_cast<SxWKController_SX_2_3*>(data)->onScriptMessage(kApiHandlerName, body);
        }),
        this);
    g_signal_connect(
        _webViewConfig, "script-message-received::sx_log",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            JSCValue* body = webkit_javascript_result_get_js_value(result);
            G_GNUC_END_IGNORE_DEPRECATIONS
            static_cast<SxWKController_SX_2_3*>(data)->onScriptMessage(kLogHandlerName, body);
        }),
        this);
    // Registered after the signals are connected, so that no message can arrive without a
    // listener.
    webkit_user_content_manager_register_script_message_handler(_webViewConfig, kApiHandlerName);
    webkit_user_content_manager_register_script_message_handler(_webViewConfig, kLogHandlerName);

    _webView.reset(new SxWKWebView_SX_2_3(_webViewConfig, config.devTools));
    WebKitWebView* webView = _webView->webView();
    // Done before any load, so the first page can already come from the scheme.
    registerSchemeOnce(webkit_web_view_get_context(webView));
    // Returning TRUE tells WebKit that the decision has been made, so each path that does so has
    // called use or ignore first.
    g_signal_connect(webView, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         // Response decisions, such as showing or downloading a reply, stay with
                         // WebKit's default handling.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             return FALSE;
                         }
                         WebKitNavigationAction* action =
                             webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                         const std::string url = uri ? uri : "";
                         auto* self = static_cast<SxWKController_SX_2_3*>(data);
                         const NavigationDecision decided = self->decideNavigation(
                             url, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                             webkit_navigation_action_is_user_gesture(action));
                         if (decided == NavigationDecision::kAllow) {
                             webkit_policy_decision_use(decision);
                             return TRUE;
                         }
                         webkit_policy_decision_ignore(decision);
                         // The view has already been told to stay where it is; only this outcome
                         // also passes the address on. Other refusals end with the ignore above.
                         if (decided == NavigationDecision::kCancelAndOpen) {
                             openOutside(url);
                         }
                         return TRUE;
                     }),
                     this);
    // New windows are never made here: decide-policy hands their address to the desktop.
    g_signal_connect(webView, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     this);
    g_signal_connect(webView, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<SxWKController_SX_2_3*>(data)->onLoadFinished();
                         }
                     }),
                     this);
    _webView->setControllerToNotify(this);
    // Stored without a destroy notifier: the view does not own the controller, so the entry must
    // be cleared before the controller dies.
    g_object_set_data(G_OBJECT(_webView->webView()), kControllerKey, this);
    gtk_widget_set_hexpand(_webView->widget(), TRUE);
    gtk_widget_set_vexpand(_webView->widget(), TRUE);

    _wrapperView.reset(new SxWKWebViewWrapper_SX_2_3());
    // Maps a component from 0..255 to 0..1, so 51 becomes 0.2. The divisor is floating point
    // because an integer division would turn every value below 255 into 0.
    _wrapperView->setBgColor(config.backgroundRed / 255.0, config.backgroundGreen / 255.0,
                             config.backgroundBlue / 255.0);
    _wrapperView->addSubview(_webView->widget());

    _jsBase.reset(new SX_2_3::JsCaller(webView));
    // The bridge gets the JsCaller's holder rather than the caller itself, which this controller
    // owns and drops early in teardown.
    _sxBridge = RefPtr<SX_2_3::SxBridge>(new SX_2_3::SxBridge(config.sxId));
    _sxBridge->setJsBaseRef(_jsBase->getHolder());
    // The transport is optional; without one the bridge still serves this view's script messages
    // and API requests.
    if (config.transport) {
        config.transport->addEndPoint(_sxBridge);
    }
    _contentHandler.reset(new SX_2_3::SxContentHandler());
    _contentHandler->setAutoServeContent(config.autoServeContent);

    // Scripts stay off until a load() asks for them.
    _sxJsAllowed = false;
    // Runs after the view and wrapper exist, since the router registered here may lead to commands
    // that act on both.
    prepareEventCapture(config);
    // Navigation to a dropped file needs both options: with drops refused, the second one has no
    // effect and "file" addresses stay blocked.
    _navigateToDroppedFiles = config.acceptFileDrop && config.navigateToDroppedFiles;
    _dragDropDelegate = config.dragDropDelegate;
    _webView->setShouldAcceptFileDrop(config.acceptFileDrop);
}

SxWKController_SX_2_3::~SxWKController_SX_2_3() {
    removedFromSxView();
}

// Flags are only ever switched on here and rely on their false initialisers. The key codes are
// taken over only with key pre-capture, the one mode that consults them.
void SxWKController_SX_2_3::prepareEventCapture(const SX_2_3::SxView::Config& config) {
    if (config.preCaptureKeyEvents) {
        _preCaptureKeyEvents = true;
        _preKeyCodes = config.preKeyCodes;
    }
    if (config.preCaptureMouseEvents) {
        _preCaptureMouseEvents = true;
    }
    if (config.forwardKeyEvents) {
        _forwardKeyEvents = true;
    }
    if (config.localCaptureEdit) {
        _localCaptureEdit = true;
    }
    // One flag is enough to join the router, and the view is added once however many are set. The
    // router then learns which events are meant through the sxWants and sxForwards methods.
    if (subscribedToCapture()) {
        SX_2_3::SxKeyEventPreCaptureRouterMac::Get().addView(this);
    }
}

bool SxWKController_SX_2_3::subscribedToCapture() const {
    return _preCaptureKeyEvents || _preCaptureMouseEvents || _forwardKeyEvents || _localCaptureEdit;
}

// Each pointer is tested before use and emptied afterwards, so the destructor can call this again
// after an explicit call. _contentHandler is kept on purpose of that rule's exception:
// startUrlSchemeTask dereferences it without a test.
void SxWKController_SX_2_3::removedFromSxView() {
    // Reached also for a view that never subscribed and on a repeated call, so removeView has to
    // accept a view it does not know.
    SX_2_3::SxKeyEventPreCaptureRouterMac::Get().removeView(this);
    *_alive = nullptr;
    // Script callbacks in flight share the old cell and now read null from it. The member gets a
    // new cell, also null, so that _alive itself is never empty when the next call writes through
    // it.
    _alive = std::make_shared<SxWKController_SX_2_3*>(nullptr);
    _consoleListener = nullptr;
    _jsBase.reset();
    // No stop signal reaches a task of a view that goes away: cancel what is still answering.
    for (const RefPtr<SxSchemeTask>& task : _openTasks) {
        // The list is swept only when a new task starts, so it may still hold answered tasks;
        // CancelTask is called for those as well.
        SX_2_3::SxMessageWriterWK::CancelTask(task.get());
    }
    _openTasks.clear();
    if (_webView) {
        // A GTK container or other holder may keep the widget alive longer than the controller.
        // Without this its signals would call into a destroyed object.
        g_signal_handlers_disconnect_by_data(_webView->webView(), this);
        _webView->setControllerToNotify(nullptr);
        // A scheme request arriving after this point finds no controller and gets the not-found
        // error.
        g_object_set_data(G_OBJECT(_webView->webView()), kControllerKey, nullptr);
    }
    if (_webViewConfig != nullptr) {
        g_signal_handlers_disconnect_by_data(_webViewConfig, this);
        webkit_user_content_manager_unregister_script_message_handler(_webViewConfig,
                                                                      kApiHandlerName);
        webkit_user_content_manager_unregister_script_message_handler(_webViewConfig,
                                                                      kLogHandlerName);
        webkit_user_content_manager_remove_all_scripts(_webViewConfig);
    }
    // The view goes before our reference to the content manager it was built on.
    _webView.reset();
    if (_webViewConfig != nullptr) {
        g_object_unref(_webViewConfig);
        _webViewConfig = nullptr;
    }
    _wrapperView.reset();
    // From here submitApi fails its tasks, and script messages and focus changes no longer reach a
    // bridge.
    _sxBridge.reset();
}

RefPtr<SX_2_3::SxBridge> SxWKController_SX_2_3::sxBridge() const {
    return _sxBridge;
}

// Null after removedFromSxView, as is the widget below.
WebKitWebView* SxWKController_SX_2_3::view() const {
    return _webView ? _webView->webView() : nullptr;
}

GtkWidget* SxWKController_SX_2_3::sxGetNativeView() const {
    return _webView ? _webView->widget() : nullptr;
}

// The id lives in two places: load() reads the member to extend the address, while submitApi reads
// the content handler's copy. Changing it after a load therefore affects later API requests but
// not the address already loaded.
void SxWKController_SX_2_3::setSxIdForApi(const std::string& id) {
    _sxIdForApi = id;
    if (_contentHandler) {
        _contentHandler->setSxIdForApi(id);
    }
}

// The flag is set before installJsBridge reads it, and the scripts are in place before the load
// starts, because they are injected at the very start of the document.
void SxWKController_SX_2_3::load(const std::string& url, bool injectJs) {
    std::string target = url;
    if (injectJs && !_sxIdForApi.empty()) {
        target = SX_2_3::SxPageForms::WithSxId(url, _sxIdForApi);
    }
    _sxJsAllowed = injectJs;
    installJsBridge();
    // Holds focus messages back from the bridge until onLoadFinished.
    _pageLoaded = false;
    if (_webView) {
        webkit_web_view_load_uri(_webView->webView(), target.c_str());
    }
}

void SxWKController_SX_2_3::clearJsBridge() {
    if (_webViewConfig != nullptr) {
        webkit_user_content_manager_remove_all_scripts(_webViewConfig);
    }
}

// Old scripts are removed first, even when none will follow. Otherwise they would pile up with
// each load, and an earlier load's token would still be injected.
void SxWKController_SX_2_3::installJsBridge() {
    clearJsBridge();
    if (!_sxJsAllowed || _webViewConfig == nullptr) {
        return;
    }
    // A fresh token per load: posts from anything but this load's scripts are refused.
    _loadToken = SX_2_3::SxPageForms::NewLoadToken();
    const std::string bridge = SX_2_3::SxPageForms::WkBridgeJsWithToken(_loadToken);
    // Built from pointer and length, so nothing here relies on a terminator in the source; the
    // string supplies the one that c_str() needs below.
    const std::string api(SX_2_3::SxBridgeJs::GetSxWJs(), SX_2_3::SxBridgeJs::GetSxWJsLength());
    for (const std::string* source : {&bridge, &api}) {
        // Injected into the top frame only, so a frame inside an application page gets no scripts,
        // and at document start, so they run before the page's own code.
        WebKitUserScript* script = webkit_user_script_new(
            source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptAllowList, nullptr);
        webkit_user_content_manager_add_script(_webViewConfig, script);
        // The manager keeps its own reference, so ours is dropped.
        webkit_user_script_unref(script);
    }
}

ZT::Url SxWKController_SX_2_3::getCurrentUrl() const {
    const char* uri = _webView ? webkit_web_view_get_uri(_webView->webView()) : nullptr;
    return uri != nullptr ? ZT::Url(uri) : ZT::Url();
}

// The common gate for script messages, focus messages and opening addresses outside, and one of
// the facts given to request routing. A view without an address counts as not showing the
// application.
bool SxWKController_SX_2_3::viewShowsAppPage() const {
    const char* uri = _webView ? webkit_web_view_get_uri(_webView->webView()) : nullptr;
    return uri != nullptr && SxSchemeFrontEnd::IsAppOrigin(uri);
}

void SxWKController_SX_2_3::clearCache(bool withCookies) {
    if (!_webView) {
        return;
    }
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(_webView->webView());
    if (data == nullptr) {
        return;
    }
    // Collected in an int because C++ does not combine plain enum flags with |= without a cast.
    int types = WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
    if (withCookies) {
        types |= WEBKIT_WEBSITE_DATA_COOKIES;
    }
    // A time span of 0 means data of any age. No callback is passed, so the call returns before
    // the clearing is done and its outcome is not reported.
    webkit_website_data_manager_clear(data, static_cast<WebKitWebsiteDataTypes>(types), 0, nullptr,
                                      nullptr, nullptr);
}

// Reads all cookies, picks the matching ones and starts one deletion for each; the promise settles
// from the last callback. When a store is lacking, the returned promise is already rejected. The
// callbacks use only the Clearing record and never the controller, so the work can finish after
// the view is gone.
RefPtr<ZT::Promise<int>> SxWKController_SX_2_3::clearCookies(const std::string& domain,
                                                             const std::string& name) {
    // Only the caches: the cookies to delete are the filter's, and their count is the answer.
    clearCache(false);
    RefPtr<ZT::Promise<int>> result = ZT::Promise<int>::Create();
    if (!_webView) {
        result->reject(kNoWebView);
        return result;
    }
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(_webView->webView());
    if (data == nullptr) {
        result->reject(kNoDataStore);
        return result;
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    if (cookies == nullptr) {
        result->reject(kNoCookieStore);
        return result;
    }
    struct Clearing {
        RefPtr<ZT::Promise<int>> result;
        std::string domain;
        std::string name;
        int remaining = 0;
        int count = 0;
    };
    // Owned by the callback chain and deleted on exactly one of three paths: a read error, no
    // match, or the last deletion finishing.
    auto* clearing = new Clearing{result, domain, name};
    webkit_cookie_manager_get_all_cookies(
        cookies, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            auto* clearing = static_cast<Clearing*>(data);
            auto* manager = WEBKIT_COOKIE_MANAGER(source);
            GError* error = nullptr;
            GList* all = webkit_cookie_manager_get_all_cookies_finish(manager, async, &error);
            if (error != nullptr) {
                clearing->result->reject(std::string("Could not read the cookies: ") +
                                         error->message);
                g_error_free(error);
                delete clearing;
                return;
            }
            // Borrows pointers from the list, which keeps ownership until it is freed below. A
            // missing name or domain is matched as empty text.
            std::vector<SoupCookie*> passing;
            for (GList* item = all; item != nullptr; item = item->next) {
                auto* cookie = static_cast<SoupCookie*>(item->data);
                const char* cookieName = soup_cookie_get_name(cookie);
                const char* cookieDomain = soup_cookie_get_domain(cookie);
                if (SX_2_3::CookiePassesFilter(cookieName ? cookieName : "", clearing->name,
                                               cookieDomain ? cookieDomain : "",
                                               clearing->domain)) {
                    passing.push_back(cookie);
                }
            }
            // With nothing to delete no deletion callback would ever run, so the promise has to be
            // resolved here.
            if (passing.empty()) {
                clearing->result->resolve(0);
                delete clearing;
            } else {
                // Set in full before the first deletion starts, since each callback counts it
                // down. With three matches it goes 3, 2, 1, 0 and the promise resolves with count,
                // which stays 3.
                clearing->remaining = static_cast<int>(passing.size());
                clearing->count = clearing->remaining;
                for (SoupCookie* cookie : passing) {
                    webkit_cookie_manager_delete_cookie(
                        manager, cookie, nullptr,
                        +[](GObject* source, GAsyncResult* async, gpointer data) {
                            auto* clearing = static_cast<Clearing*>(data);
                            // The result is dropped on purpose of the countdown: a failed deletion
                            // must still lower remaining, or the promise would never settle. The
                            // number reported is thus that of the matching cookies.
                            webkit_cookie_manager_delete_cookie_finish(
                                WEBKIT_COOKIE_MANAGER(source), async, nullptr);
                            if (--clearing->remaining == 0) {
                                clearing->result->resolve(clearing->count);
                                delete clearing;
                            }
                        },
                        clearing);
                }
            }
            // Frees the nodes and the cookies together, so the pointers in passing must not be
            // used after this. The Clearing record may be gone by now too.
            g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        },
        clearing);
    return result;
}

void SxWKController_SX_2_3::showDevTools() {
    if (_webView) {
        _webView->showDevTools();
    }
}

// Collects what routing needs, lets the front end choose a route, and then fails the task or hands
// it on. The routes that hand it on return before the answer is complete.
void SxWKController_SX_2_3::startUrlSchemeTask(const RefPtr<SxSchemeTask>& task) {
    // Forget the tasks that nobody answers any more (only this list holds them).
    _openTasks.erase(
        std::remove_if(_openTasks.begin(), _openTasks.end(),
                       [](const RefPtr<SxSchemeTask>& open) { return open.useCount() == 1; }),
        _openTasks.end());
    SxSchemeFrontEnd::Request request;
    request.url = task->getUrl();
    // Only the presence of a body matters for routing; the bytes read here are thrown away.
    std::string ignoredBody;
    request.hasBody = task->getBody(ignoredBody);
    request.hasOrigin = task->getHeader("Origin", request.origin);
    request.viewShowsAppPage = viewShowsAppPage();
    const SxSchemeFrontEnd::Route route = SxSchemeFrontEnd::RouteRequest(request, *_contentHandler);
    switch (route.kind) {
        case SxSchemeFrontEnd::Route::kFail:
            // Only refusals are logged, other failures are not. The address is cut to 200
            // characters because the page decides its length.
            if (route.failCode == SxSchemeFrontEnd::kForbidden) {
                logWarning("Refused an sxtp request from outside the application: " +
                           request.url.substr(0, 200));
            }
            failTask(task, route.failCode);
            return;
        case SxSchemeFrontEnd::Route::kFile:
            submitFile(task, route.path);
            return;
        case SxSchemeFrontEnd::Route::kApi:
            submitApi(task, route.path, route.requestType, nullptr);
            return;
        case SxSchemeFrontEnd::Route::kFetchBody:
            // The route's cacheBreak is the key under which the page's script holds the posted
            // body.
            fetchBodyAndSubmit(task, route.cacheBreak);
            return;
    }
}

void SxWKController_SX_2_3::submitFile(const RefPtr<SxSchemeTask>& task, const std::string& path) {
    // Only a regular file: a folder has no bytes, and a pipe would block a pool thread.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted and a link to a folder
    // is not.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        failTask(task, SxSchemeFrontEnd::kNotFound);
        return;
    }
    // Listed before the job is submitted, so that the task can be cancelled from the moment work
    // on it may begin.
    _openTasks.push_back(task);
    RefPtr<ZT::MessageWriter> writer(new SX_2_3::SxMessageWriterWK(task));
    RefPtr<ZT::Job> job(new ZT::SendFileMessageJob(writer, true, path, true));
    ZT::JobManager::getInstance().submitJob(job, ZT::JobManager::kDefaultPool, 0);
}

// Serves both API routes. A direct request has a path and null content; a fetched body comes with
// an empty path. The pointer tells "no content" from "empty content": an empty string still
// selects the overload that takes content.
void SxWKController_SX_2_3::submitApi(const RefPtr<SxSchemeTask>& task, const std::string& path,
                                      int32_t type, const std::string* content) {
    // A body fetch or a late request can get here after teardown; the task is answered rather than
    // left open.
    if (!_sxBridge) {
        failTask(task, SxSchemeFrontEnd::kNotFound);
        return;
    }
    _openTasks.push_back(task);
    const auto requestType = static_cast<SX_2_3::SxApiRequest::ReqType>(type);
    RefPtr<SX_2_3::SxApiRequest> request =
        content != nullptr ? SX_2_3::SxRequestWK::Create(task, _contentHandler->getSxIdForApi(),
                                                         path, requestType, *content)
                           : SX_2_3::SxRequestWK::Create(task, _contentHandler->getSxIdForApi(),
                                                         path, requestType);
    _sxBridge->submitApiRequest(request);
}

// Asks the page's script for the body and continues in submitApi once it arrives. Meanwhile the
// task is not in _openTasks: the Fetch record holds it, and the callback fails it if the
// controller has gone.
void SxWKController_SX_2_3::fetchBodyAndSubmit(const RefPtr<SxSchemeTask>& task,
                                               const std::string& key) {
    if (!_webView) {
        failTask(task, SxSchemeFrontEnd::kInternalError);
        return;
    }
    // Carries the shared cell instead of the controller pointer, as the script's result can arrive
    // after the controller is destroyed.
    struct Fetch {
        Alive alive;
        RefPtr<SxSchemeTask> task;
    };
    // The key is 1 to 20 digits (checked by the front end): it cannot change what the script does.
    const std::string script = "sx_bridge.getPostArgs(" + key + ");";
    // The null world name selects the page's main script world, where the page's own sx_bridge
    // object can be seen.
    webkit_web_view_evaluate_javascript(
        _webView->webView(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            // Takes the record over at once, so each return below frees it.
            std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            // Read only after the finish call, which has to run in any case to collect the value
            // or the error.
            SxWKController_SX_2_3* self = *fetch->alive;
            if (error != nullptr || self == nullptr) {
                if (error != nullptr) {
                    ZT::logTo(
                        logComponent(), ZT::kLogError,
                        std::string("evaluateJS error in getting post args: ") + error->message);
                    g_error_free(error);
                }
                if (value != nullptr) {
                    g_object_unref(value);
                }
                // An unanswered request would hang in the page for ever.
                failTask(fetch->task, SxSchemeFrontEnd::kInternalError);
                return;
            }
            std::string content;
            // A result that is not a string, such as undefined, leaves the content empty, and the
            // request still goes to the bridge.
            if (value != nullptr && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                content = text != nullptr ? text : "";
                g_free(text);
            }
            if (value != nullptr) {
                g_object_unref(value);
            }
            self->submitApi(fetch->task, std::string(), SX_2_3::SxApiRequest::eApiRequest,
                            &content);
        },
        new Fetch{_alive, task});
}

// The page's origin is checked here, and the load token goes along with the body for the check on
// the message itself. A name other than the two handlers' is ignored.
void SxWKController_SX_2_3::onScriptMessage(const std::string& name, JSCValue* body) {
    if (!viewShowsAppPage()) {
        logWarning("Refused a post to " + name + " from a page outside the application");
        return;
    }
    if (name == kApiHandlerName) {
        if (!_sxBridge) {
            return;
        }
        // The lambda holds its own reference, so the bridge survives the call even if handling the
        // message tears this controller down.
        RefPtr<SX_2_3::SxBridge> bridge = _sxBridge;
        SX_2_3::SxScriptMessages::OnSxApi(
            body, _loadToken, [bridge](const std::string& toId, const std::string& text) {
                bridge->sendMessage(toId, text);
            });
    } else if (name == kLogHandlerName) {
        SX_2_3::SxScriptMessages::OnSxLog(body, _loadToken, _consoleListener);
    }
}

// Only decides; the decide-policy handler carries the answer out. For a "mailto:" link on a
// foreign page, a click gives kCancelAndOpen, while the same navigation started by script gives
// kCancelSilently and a warning.
SxWKController_SX_2_3::NavigationDecision SxWKController_SX_2_3::decideNavigation(
    const std::string& url, bool newWindow, bool userGesture) const {
    const std::string scheme = schemeOf(url);
    // Another origin's page may send the user elsewhere only when the user asked for it.
    const bool mayOpen = viewShowsAppPage() || userGesture;
    // Tested before the scheme list, so even an "https" address is not loaded in this view when it
    // asks for a new window.
    if (newWindow) {
        if (url.empty() || !mayOpen) {
            return NavigationDecision::kCancelSilently;
        }
        return NavigationDecision::kCancelAndOpen;
    }
    // These schemes need no user gesture, so redirects and scripted navigation within the view
    // keep working.
    for (const char* allowed : kAllowedSchemes) {
        if (scheme == allowed) {
            return NavigationDecision::kAllow;
        }
    }
    // Settled before the general rule below, so a "file" navigation in this view is never handed
    // to the desktop.
    if (scheme == kFileScheme) {
        return _navigateToDroppedFiles ? NavigationDecision::kAllow
                                       : NavigationDecision::kCancelSilently;
    }
    if (url.empty() || !mayOpen) {
        if (!url.empty()) {
            // Names the scheme alone, which keeps the rest of the address out of the log.
            logWarning("Refused to open a " + scheme +
                       " address from a page outside the application");
        }
        return NavigationDecision::kCancelSilently;
    }
    return NavigationDecision::kCancelAndOpen;
}

void SxWKController_SX_2_3::onLoadFinished() {
    _pageLoaded = true;
}

void SxWKController_SX_2_3::webViewBecameFirstResponder() {
    // Focus changes are the application's page's business: a page of another origin shown in
    // the view (a sign-in page) learns nothing of the window from them.
    if (_sxBridge && _pageLoaded && viewShowsAppPage()) {
        _sxBridge->handleViewStateMessages(SX_2_3::SxBridgeBase::eFocusGained);
    }
    // Told whatever page is shown and even before it has loaded, unlike the bridge.
    if (_affordanceListener != nullptr) {
        _affordanceListener->onSxWebViewGainedFocus();
    }
}

void SxWKController_SX_2_3::webViewResignedFirstResponder() {
    if (_sxBridge && _pageLoaded && viewShowsAppPage()) {
        _sxBridge->handleViewStateMessages(SX_2_3::SxBridgeBase::eFocusLost);
    }
    if (_affordanceListener != nullptr) {
        _affordanceListener->onSxWebViewLostFocus();
    }
}

// Only records the paths for the delegate. Whether the view may then navigate to a dropped file is
// settled by decideNavigation.
bool SxWKController_SX_2_3::onFileDrop(const std::vector<std::string>& paths) {
    if (_dragDropDelegate == nullptr || paths.empty()) {
        return false;
    }
    _dragDropDelegate->setLastDraggedPaths(paths);
    return true;
}

// With 97 among the codes, a key event of the single unit 97 is wanted, but one that yields two
// characters is not, even if it starts with 97.
bool SxWKController_SX_2_3::sxWantsPreKeyEvent(int32_t utf16Unit, size_t characterCount) const {
    return _preCaptureKeyEvents && characterCount == 1 && _preKeyCodes.count(utf16Unit) > 0;
}

// The shared path of the four edit commands; after teardown they do nothing.
void SxWKController_SX_2_3::editCommand(const char* command) {
    if (_webView) {
        webkit_web_view_execute_editing_command(_webView->webView(), command);
    }
}

void SxWKController_SX_2_3::sxDoCut() {
    editCommand(WEBKIT_EDITING_COMMAND_CUT);
}
void SxWKController_SX_2_3::sxDoCopy() {
    editCommand(WEBKIT_EDITING_COMMAND_COPY);
}
void SxWKController_SX_2_3::sxDoPaste() {
    editCommand(WEBKIT_EDITING_COMMAND_PASTE);
}
void SxWKController_SX_2_3::sxDoSelectAll() {
    editCommand(WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

// Key down and key up both come through here. The wrapper has to be told first because
// gtk_widget_event delivers the event before it returns, so the event could be back at the wrapper
// by then.
void SxWKController_SX_2_3::forwardKey(GdkEventKey* event) {
    if (!_wrapperView || !_webView || event == nullptr) {
        return;
    }
    // If the web view passes it up, the wrapper swallows it once instead of capturing it again.
    _wrapperView->preventNextKeyEventForwarding(event);
    gtk_widget_event(_webView->widget(), reinterpret_cast<GdkEvent*>(event));
}

void SxWKController_SX_2_3::sxForwardKeyDown(GdkEventKey* event) {
    forwardKey(event);
}
void SxWKController_SX_2_3::sxForwardKeyUp(GdkEventKey* event) {
    forwardKey(event);
}

// Goes straight to the web view; the wrapper's swallow-once step applies to keys only.
void SxWKController_SX_2_3::sxForwardMouseMoved(GdkEventMotion* event) {
    if (_webView && event != nullptr) {
        gtk_widget_event(_webView->widget(), reinterpret_cast<GdkEvent*>(event));
    }
}
