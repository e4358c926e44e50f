#pragma once

#include <cstdint>
#include <string>

namespace SX_2_3 {

// How a bridge window looks and where it first appears. Sizes are content sizes in points.
// A limit of -1 is unset; a maximum of 0 means no limit on that axis.
class SxWindowChrome {
  public:
    static constexpr int32_t kUnsetLimit = -1;
    static constexpr int32_t kUnlimitedMax = 0;

    SxWindowChrome();
    virtual ~SxWindowChrome();
    SxWindowChrome(const SxWindowChrome&) = default;
    SxWindowChrome& operator=(const SxWindowChrome&) = default;

    // Brings set limits around the initial size, so the window starts inside them: a minimum
    // above the size is lowered to it, a maximum below it raised to it. Only a resizable chrome
    // has limits; unset limits and unlimited maxima stay as they are.
    void fixLimits();

    std::string title;  // empty: the toolkit's default
    int32_t width = 800;
    int32_t height = 600;
    // Where the window goes when neither a saved frame nor centring places it: its top-left
    // corner this far from the top-left of the primary monitor's work area.
    int32_t top = 100;
    int32_t left = 100;
    bool centered = true;
    int32_t minWidth = kUnsetLimit;
    int32_t minHeight = kUnsetLimit;
    int32_t maxWidth = kUnsetLimit;
    int32_t maxHeight = kUnsetLimit;
    // Name under which the frame is saved and restored; empty: never saved.
    std::string frameAutosaveName;
    // Forget the saved frame each time the window is placed, so it is never restored.
    bool resetSavedFrame = false;
    bool resizable = true;
    bool closable = true;
    bool minimizable = true;
};

}  // namespace SX_2_3
