/*
 * Checks what the page posts to the two script message handlers and passes it on as plain strings.
 * Both entry points first go through unwrapPost(), which compares the token at the end of the
 * array and returns the remaining arguments as owned references. They then check the number and
 * types of the arguments, call the receiver and release the references.
 */
#include "sorrel/webkit/SxScriptMessages.h"

#include <jsc/jsc.h>

#include <vector>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "sorrel/content/SxConsoleLogger.h"

namespace SX_2_3 {

namespace {

void logScriptMessage(const std::string& text) {
    ZT::logTo(ZT::Logger::getSharedInstance()->getLoggingComponent("sorrel"), ZT::kLogWarning,
              text);
}

// JavaScriptCore returns a newly allocated string, so it is copied and freed here.
std::string jsText(JSCValue* value) {
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The post's arguments without the token; false, with one warning, when the post is not an
// array that ends with this load's token.
bool unwrapPost(const char* handler, JSCValue* body, const std::string& token,
                std::vector<JSCValue*>& args, bool& isArray) {
    // Tells the caller which refusal it got: a post that is no array returns without a log line
    // and becomes kIgnored, while an array with a bad token becomes kRefused.
    isArray = body && jsc_value_is_array(body);
    if (!isArray) {
        return false;
    }
    JSCValue* length = jsc_value_object_get_property(body, "length");
    const int32_t count = jsc_value_to_int32(length);
    g_object_unref(length);
    JSCValue* last = count > 0 ? jsc_value_object_get_property_at_index(body, count - 1) : nullptr;
    // An empty expected token matches nothing, so every post is refused until there is a token. An
    // empty array has no last element and fails here too.
    const bool tokenOk =
        last && jsc_value_is_string(last) && !token.empty() && jsText(last) == token;
    if (last) {
        g_object_unref(last);
    }
    if (!tokenOk) {
        logScriptMessage(std::string("Refused a post to ") + handler +
                         " without this page's load token");
        return false;
    }
    // Stops before the token: of three elements, 0 and 1 are returned. Each is a new reference
    // that the caller must release; on the false returns args is still empty.
    for (int32_t i = 0; i + 1 < count; ++i) {
        args.push_back(jsc_value_object_get_property_at_index(body, static_cast<guint>(i)));
    }
    return true;
}

void releaseArgs(std::vector<JSCValue*>& args) {
    for (JSCValue* arg : args) {
        g_object_unref(arg);
    }
}

}  // namespace

SxScriptMessages::Result SxScriptMessages::OnSxApi(JSCValue* body, const std::string& token,
                                                   const Send& send) {
    std::vector<JSCValue*> args;
    bool isArray = false;
    if (!unwrapPost("sx_api", body, token, args, isArray)) {
        return isArray ? kRefused : kIgnored;
    }
    // Remains the result when there are enough arguments but one of the first two is not a string.
    Result result = kIgnored;
    // The token is already gone from this count: a post of one text and the token counts as 1.
    if (args.size() < 2) {
        logScriptMessage("Unexpected number of arguments passed to sx_api: " +
                         std::to_string(args.size()) + "\n");
        result = kTooFewArguments;
    } else if (jsc_value_is_string(args[0]) && jsc_value_is_string(args[1])) {
        send(jsText(args[0]), jsText(args[1]));
        result = kDelivered;
    }
    releaseArgs(args);
    return result;
}

SxScriptMessages::Result SxScriptMessages::OnSxLog(JSCValue* body, const std::string& token,
                                                   SxConsoleListener* listener) {
    // Comes before the token check, so without a listener even a post with a wrong token is
    // ignored without a warning.
    if (!listener) {
        return kIgnored;
    }
    std::vector<JSCValue*> args;
    bool isArray = false;
    if (!unwrapPost("sx_log", body, token, args, isArray)) {
        return isArray ? kRefused : kIgnored;
    }
    Result result = kIgnored;
    if (args.size() < 2) {
        logScriptMessage("Unexpected number of arguments passed to sx_log: " +
                         std::to_string(args.size()) + "\n");
        result = kTooFewArguments;
    } else if (jsc_value_is_string(args[0]) && jsc_value_is_string(args[1])) {
        const int32_t line =
            args.size() >= 3 && jsc_value_is_number(args[2]) ? jsc_value_to_int32(args[2]) : 0;
        listener->onConsoleMessage(jsText(args[0]), jsText(args[1]), line);
        result = kDelivered;
    }
    releaseArgs(args);
    return result;
}

}  // namespace SX_2_3
