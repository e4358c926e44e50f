#include "sorrel/window/SxWindowChrome.h"

namespace SX_2_3 {

SxWindowChrome::SxWindowChrome() = default;

SxWindowChrome::~SxWindowChrome() = default;

void SxWindowChrome::fixLimits() {
    if (!resizable) {
        return;
    }
    if (minWidth > kUnsetLimit && minWidth > width) {
        minWidth = width;
    }
    if (minHeight > kUnsetLimit && minHeight > height) {
        minHeight = height;
    }
    // A maximum of 0 lifts the limit on its axis; raising it to the size would impose one.
    if (maxWidth > kUnlimitedMax && maxWidth < width) {
        maxWidth = width;
    }
    if (maxHeight > kUnlimitedMax && maxHeight < height) {
        maxHeight = height;
    }
}

}  // namespace SX_2_3
