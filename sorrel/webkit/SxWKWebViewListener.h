#pragma once

#include <string>
#include <vector>

namespace SX_2_3 {

// What a web view tells the object that drives it: its focus changes and the local files dropped
// on it. The web view knows nothing more of its driver, so it can be made and tested on its own.
class SxWKWebViewListener {
  public:
    virtual void webViewBecameFirstResponder() = 0;
    virtual void webViewResignedFirstResponder() = 0;
    // The drop's answer: whether the files were taken.
    virtual bool onFileDrop(const std::vector<std::string>& paths) = 0;

  protected:
    ~SxWKWebViewListener() = default;
};

}  // namespace SX_2_3
