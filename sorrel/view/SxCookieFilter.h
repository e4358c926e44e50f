#pragma once

#include <string>

namespace SX_2_3 {

// Whether a cookie is one to clear. An empty filter passes everything. A domain filter is
// compared with the cookie's domain reduced to its last two labels (".a.b.c" and "x.a.b.c"
// both give "b.c"); a domain with at most one dot is compared as it is.
bool CookiePassesFilter(const std::string& name, const std::string& nameFilter,
                        const std::string& domain, const std::string& domainFilter);

}  // namespace SX_2_3
