/*
 * Supplies the built-in catalogue corrections that are later written into product rows, tied to
 * one store address. Names and retired identifiers are copied as they stand, while page addresses
 * are kept as relative paths in constant tables and become full ones only when ForStore runs. The
 * result owns its strings, so it depends on neither the tables nor the address argument
 * afterwards.
 */
#include "service/database/DatabaseUpgradeData.h"

#include <iterator>

namespace ZTL {

namespace {

struct PathRow {
    const char* key;
    const char* path;
};

// clang-format off
constexpr PathRow kProductPages[] = {
    {"com.tarnby.quelt",          "/products/quelt"},
    {"com.tarnby.vantor",         "/products/vantor"},
    {"com.tarnby.skarn",          "/products/skarn"},
    {"net.veltro.halcyon",        "/products/halcyon"},
    {"com.tarnby.brimo",          "/products/brimo"},
    {"com.tarnby.standalone.brimo", "/products/brimo"},
};
constexpr PathRow kProductPagesByWord[] = {
    {"flockrender", "/products/flock-render"},
};
constexpr const char* kRetiredProducts[] = {
    "com.lumbra3d.lumbra.app",
    "net.veltro.flockrender.legacy",
    "net.veltro.flockrender.suite",
    "com.tarnby.pellow.app",
};
constexpr PathRow kPurchasePages[] = {
    {"com.tarnby.strida", "/apps/strida"},
    {"com.tarnby.orrin",  "/apps/orrin"},
};
// clang-format on
constexpr const char* kStorePagePath = "/buy";

}  // namespace

DatabaseUpgradeData DatabaseUpgradeData::ForStore(const std::string& storeAddress) {
    DatabaseUpgradeData data;
    data.renamedProducts = {{"com.tarnby.quelt.corva", "Quelt Corva"}};
    data.renamedPrefixes = {{"com.lumbra3d", "Lumbra"}};
    data.renamedProductsLater = {{"net.veltro.vexa", "Veltro Vexa"}};
    data.retiredProducts.assign(std::begin(kRetiredProducts), std::end(kRetiredProducts));
    // Names and retired identifiers are already set here, so without an address they still apply
    // while the three page tables and storePage stay empty.
    if (storeAddress.empty()) {
        return data;
    }
    const auto fill = [&storeAddress](const PathRow* begin, const PathRow* end,
                                      std::vector<Address>& out) {
        for (const PathRow* row = begin; row != end; ++row) {
            // Plain joining: each path brings its own leading "/", so an address ending in "/"
            // would give "//products/quelt".
            out.push_back({row->key, storeAddress + row->path});
        }
    };
    fill(std::begin(kProductPages), std::end(kProductPages), data.productPages);
    fill(std::begin(kProductPagesByWord), std::end(kProductPagesByWord), data.productPagesByWord);
    fill(std::begin(kPurchasePages), std::end(kPurchasePages), data.purchasePages);
    data.storePage = storeAddress + kStorePagePath;
    return data;
}

}  // namespace ZTL
