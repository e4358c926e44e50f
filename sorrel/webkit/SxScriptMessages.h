#pragma once

#include <cstdint>
#include <functional>
#include <string>

typedef struct _JSCValue JSCValue;

namespace SX_2_3 {

class SxConsoleListener;

// What the page posts to the script message handlers "sx_api" ([addressee, message]) and
// "sx_log" ([text, source file, line]). The bridge script appends its load's token to each post;
// a post without this load's token (a frame the view did not load, a stale page) is refused
// with one warning line and reaches nothing.
class SxScriptMessages {
  public:
    enum Result { kDelivered, kIgnored, kRefused, kTooFewArguments };

    using Send = std::function<void(const std::string& toId, const std::string& text)>;

    // Two texts go to send; fewer than two arguments are logged with their count.
    static Result OnSxApi(JSCValue* body, const std::string& token, const Send& send);
    // The line is the third argument when it is a number, else 0.
    static Result OnSxLog(JSCValue* body, const std::string& token, SxConsoleListener* listener);
};

}  // namespace SX_2_3
