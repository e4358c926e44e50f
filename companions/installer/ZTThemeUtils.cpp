/*
 * Turns colour components into 8-bit values and style sheet text, and supplies the fixed colours
 * the installer draws with.
 */
#include "companions/installer/ZTThemeUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ZT {

uint8_t ZTColor::Byte(double component) {
    // Clamping first keeps the product within 0 to 255, so the cast cannot wrap; rounding to
    // nearest makes 0.2823 * 255 = 71.99 into 72, not 71.
    return static_cast<uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

std::string ZTColor::Hex() const {
    // Seven characters and the terminating null fill this exactly; alpha is left out.
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", Byte(red), Byte(green), Byte(blue));
    return text;
}

ZTColor ZTThemeUtils::textColor() { return ZTColor::Grey(247.0 / 255.0); }
ZTColor ZTThemeUtils::disabledTextColor() { return ZTColor::Grey(207.0 / 255.0); }
ZTColor ZTThemeUtils::mainBackgroundColor() { return ZTColor::Grey(26.0 / 255.0); }
ZTColor ZTThemeUtils::buttonStripBackgroundColor() { return ZTColor::Grey(34.0 / 255.0); }
ZTColor ZTThemeUtils::pushButtonHighlightedColor() { return ZTColor::Grey(67.0 / 255.0); }
ZTColor ZTThemeUtils::pushButtonEnabledColor() { return ZTColor::Grey(87.0 / 255.0); }
ZTColor ZTThemeUtils::pushButtonDisabledColor() { return ZTColor::Grey(55.0 / 255.0); }
ZTColor ZTThemeUtils::actionButtonHighlightedColor() { return {0.2823, 0.7882, 1.0, 1}; }
ZTColor ZTThemeUtils::actionButtonColor() { return {0.0, 0.6235, 0.8823, 1}; }

}  // namespace ZT
