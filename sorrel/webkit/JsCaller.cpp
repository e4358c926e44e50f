/*
 * Runs scripts in a web view without waiting for them: executeJs starts the evaluation and
 * returns, and the completion callback discards the value and logs an error. Script results do not
 * reach the caller.
 */
#include "sorrel/webkit/JsCaller.h"

#include <webkit2/webkit2.h>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"

namespace SX_2_3 {

namespace {

// Static, so that it needs no caller: the page may answer after the caller is gone.
void onJsCallerEvaluated(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The finish call hands over ownership of the value, or returns null and sets the error.
    if (value) {
        g_object_unref(value);
    }
    if (error) {
        ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("sorrel"), ZT::kLogError,
                  std::string("js-caller: sx evaluateJavaScript error : ") + error->message);
        g_error_free(error);
    }
}

}  // namespace

JsCaller::JsCaller(WebKitWebView* webView) : _webView(webView) {}

JsCaller::~JsCaller() {
    revokeHolder();
}

void JsCaller::executeJs(const std::string& script) {
    if (!_webView) {
        return;
    }
    // The length is passed explicitly, and the user data is null so that the callback holds no
    // pointer to this object.
    webkit_web_view_evaluate_javascript(_webView, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, onJsCallerEvaluated, nullptr);
}

}  // namespace SX_2_3
