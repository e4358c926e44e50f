#pragma once

#include <cstddef>
#include <string>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"

namespace SX_2_3 {

// Runs script in a page. Native code reaches a runner only through its holder, so a runner
// being destroyed is never called: its destructor waits for a call in progress on another
// thread, and later calls find no runner.
//
// The static builders make the one-line calls that native code runs in the page. Every text
// from outside enters them as a single-quoted literal in which nothing can end the literal or
// the script: backslash, quote, carriage return, NUL and the line and paragraph separators are
// escaped.
class SxBridgeJsBase {
  public:
    using Holder = ZT::ResourceHolder<SxBridgeJsBase>;

    static constexpr const char* kJsonMimeType = "application/json";

    SxBridgeJsBase();
    virtual ~SxBridgeJsBase();
    SxBridgeJsBase(const SxBridgeJsBase&) = delete;
    SxBridgeJsBase& operator=(const SxBridgeJsBase&) = delete;

    virtual void executeJs(const std::string& script) = 0;

    const RefPtr<Holder>& getHolder() const { return _holder; }

    // "sx_bridge.onMessageFromTransport('<from>', '<message>'[, <payload>])". Line feeds of the
    // message text are the writer's layout and are dropped; in the sender id and a text payload
    // they are kept as \n. A payload of type application/json goes in as a value only when it is
    // valid JSON; any other payload is quoted. No third argument without a payload.
    static std::string MessageCall(const std::string& fromId, const std::string& messageText,
                                   const std::string* payload, const std::string& mimeType);
    // The same with the payload's bytes where they lie (a lane's buffer), without a copy.
    static std::string MessageCall(const std::string& fromId, const std::string& messageText,
                                   const char* payload, size_t payloadLength,
                                   const std::string& mimeType);
    // "sx_bridge.onViewStateUpdate('controlFocus', true|false)".
    static std::string ViewStateCall(bool focused);
    // "sx_bridge.getPostArgs(<key>);" for a key of decimal digits (the page makes them); false,
    // and no call, for any other key.
    static bool PostArgsCall(const std::string& key, std::string& script);

    // Appends the text escaped for a single-quoted script literal (without the quotes).
    static void AppendEscaped(std::string& out, const char* text, size_t length,
                              bool keepLineFeeds);
    // Whether the text is one complete JSON value (valid UTF-8, nothing but space after it).
    static bool IsJsonValue(const std::string& text);
    static bool IsJsonValue(const char* text, size_t length);

  protected:
    // Subclasses call this first in their destructor, so that no call reaches a half-destroyed
    // runner; the base destructor calls it again, which then returns at once.
    void revokeHolder() { _holder->remove(); }

  private:
    RefPtr<Holder> _holder;
};

}  // namespace SX_2_3
