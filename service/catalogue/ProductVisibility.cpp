/*
 * Reads a product's visibility, keeping an absent value (0) apart from an unusable one (-1).
 */
#include "service/catalogue/ProductVisibility.h"

#include <string>

#include "model/ProductData.h"
#include "model/Utils.h"

namespace Plenora {

int32_t getProductVisibility(const ZTL::ProductData& data) {
    if (!data.HasValue(ZTL::kProductVisibilityKey)) {
        return 0;
    }
    int value = 0;
    size_t end = 0;
    const std::string text = data.GetValue(ZTL::kProductVisibilityKey);
    // "4" gives 4; "4x" is not read to its end and "5" is out of range, so both give -1.
    if (ZTL::Utils::TryStringToNumber(text, value, &end, 10) && end == text.size() && value >= -1 &&
        value <= kVisibleWhenInstalled) {
        return value;
    }
    return -1;
}

}  // namespace Plenora
