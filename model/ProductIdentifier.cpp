/*
 * Maps dotted identifiers to the catalogue's form by splitting at the dots, choosing a vendor and
 * letting the number of parts decide between product and suite. An identifier that no rule
 * rewrites comes back as it was.
 */
#include "model/ProductIdentifier.h"

#include <vector>

#include "foundation/StringUtils.h"
#include "model/Utils.h"

namespace ZT {

namespace {

// vendor.products.<third>.<fourth> or vendor.suites.<third>.release; empty for other shapes.
std::string rewrite(const std::string& vendor, const std::vector<std::string>& parts) {
    if (parts.size() == 4) {
        return vendor + ".products." + parts[2] + "." + parts[3];
    }
    if (parts.size() == 3) {
        return vendor + ".suites." + parts[2] + ".release";
    }
    return std::string();
}

}  // namespace

std::string normalizeProductIdentifier(const std::string& identifier) {
    const std::vector<std::string> parts = ZT::StringSplit(identifier, ".");
    if (parts[0] == "com" || parts[0] == "org") {
        // The search covers the whole identifier and not only its second part, so
        // com.tarnby.lumbra also gets the vendor lumbra3d.
        const std::string vendor =
            ZTL::Utils::StringContains(identifier, "lumbra") ? "lumbra3d" : "tarnby";
        const std::string rewritten = rewrite(vendor, parts);
        if (!rewritten.empty()) {
            return rewritten;
        }
    }
    if (ZTL::Utils::StringContains(identifier, "net.veltro")) {
        const std::string rewritten = rewrite("veltro", parts);
        if (!rewritten.empty()) {
            return rewritten;
        }
    }
    return identifier;
}

}  // namespace ZT
