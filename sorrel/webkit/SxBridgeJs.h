#pragma once

#include <cstdint>

namespace SX_2_3 {

// The scripts the framework puts into pages, compiled in from sorrel/webkit/js: zero-terminated
// UTF-8 texts with their byte counts (without the zero).
class SxBridgeJs {
  public:
    // The WebKit page's sx_bridge; injected first. Its load-token placeholder is kLoadTokenMark.
    static const char* GetWkBridgeJs();
    static uint32_t GetWkBridgeJsLength();
    // The page-side API (sx_core, sx_api, sx_api_class) as window properties; injected second.
    static const char* GetSxWJs();
    static uint32_t GetSxWJsLength();
    // The same API as global variables, for hosts that wrap the text themselves.
    static const char* GetSxJs();
    static uint32_t GetSxJsLength();
    // sx_bridge for an embedded Chromium host.
    static const char* GetCefBridgeJs();
    static uint32_t GetCefBridgeJsLength();

    static constexpr const char* kLoadTokenMark = "@SX_LOAD_TOKEN@";
};

}  // namespace SX_2_3
