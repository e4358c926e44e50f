#pragma once

#include <string>

namespace SX_2_3 {

// What a page asks of its native surroundings beyond pixels: the cursor it wants (by the
// renderer's name, see MacCursorConverter) and the web view's focus changes.
class SxAffordanceListener {
  public:
    virtual ~SxAffordanceListener() = default;

    virtual void onCursorChanged(const std::string& cursorName) = 0;
    virtual void onSxWebViewGainedFocus() {}
    virtual void onSxWebViewLostFocus() {}
};

}  // namespace SX_2_3
