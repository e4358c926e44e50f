#pragma once

#include <string>

#include "sorrel/api/SxBridgeJsBase.h"

typedef struct _WebKitWebView WebKitWebView;

namespace SX_2_3 {

// Runs script in a WebKit page. The web view is not held: the controller owns both and
// destroys the caller first.
class JsCaller : public SxBridgeJsBase {
  public:
    explicit JsCaller(WebKitWebView* webView);
    ~JsCaller() override;

    // Results are ignored; an evaluation error is logged.
    void executeJs(const std::string& script) override;

  private:
    WebKitWebView* _webView;
};

}  // namespace SX_2_3
