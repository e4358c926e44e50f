/*
 * Tests a cookie's exact name first, then its shortened domain, so both filters must pass.
 */
#include "sorrel/view/SxCookieFilter.h"

namespace SX_2_3 {

bool CookiePassesFilter(const std::string& name, const std::string& nameFilter,
                        const std::string& domain, const std::string& domainFilter) {
    if (!nameFilter.empty() && name != nameFilter) {
        return false;
    }
    if (domainFilter.empty()) {
        return true;
    }
    std::string reduced = domain;
    // Each pass cuts through the first dot until at most one remains: x.a.b.c, a.b.c, b.c.
    while (reduced.find('.') != reduced.rfind('.')) {
        reduced.erase(0, reduced.find('.') + 1);
    }
    return reduced == domainFilter;
}

}  // namespace SX_2_3
