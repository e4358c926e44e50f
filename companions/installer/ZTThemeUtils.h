#pragma once

#include <cstdint>
#include <string>

namespace ZT {

// An opaque or translucent colour with components in 0..1.
struct ZTColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static ZTColor Grey(double white) { return {white, white, white, 1}; }
    // The component as an 8-bit value, as a 24-bit surface stores it.
    static uint8_t Byte(double component);
    // "#rrggbb" for style sheets.
    std::string Hex() const;
    bool operator==(const ZTColor& other) const {
        return red == other.red && green == other.green && blue == other.blue &&
               alpha == other.alpha;
    }
};

// The installer's palette: light text on a dark window, grey buttons and one blue action button.
class ZTThemeUtils {
  public:
    static ZTColor textColor();
    static ZTColor disabledTextColor();
    static ZTColor mainBackgroundColor();
    static ZTColor buttonStripBackgroundColor();
    static ZTColor pushButtonHighlightedColor();
    static ZTColor pushButtonEnabledColor();
    static ZTColor pushButtonDisabledColor();
    static ZTColor actionButtonHighlightedColor();
    static ZTColor actionButtonColor();
};

}  // namespace ZT
