#pragma once

#include <cstdint>

namespace ZTL {
class ProductData;
}

namespace Plenora {

// Visibility 4: the product is shown only once it is installed.
constexpr int32_t kVisibleWhenInstalled = 4;

// The product data's "product_visibility": 0 when absent, the value when it reads as a base-10
// number from -1 to 4, else -1.
int32_t getProductVisibility(const ZTL::ProductData& data);

}  // namespace Plenora
