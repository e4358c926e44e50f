#pragma once

#include <string>

#include "foundation/json/picojson.h"

namespace ZTL {
class ProductData;
}

namespace qv1 {

// Product records as the product actions print them, and short nicknames of products.
class ProductHelper {
  public:
    // The identifier of a nickname in any letter case; empty when it is none.
    static std::string getIdentifierFromFriendlyName(const std::string& name);
    // "displayName", "identifer", "parentIdentifier", "version", "isInstalled", "hasUpdates".
    static picojson::object createFriendlyJsonRep(const ZTL::ProductData& product);
    // The friendly form plus "files", the installed file paths the service reports (an empty
    // array when it cannot).
    static picojson::object createDetailedJsonRep(const ZTL::ProductData& product);
    // Install state 1 (installed) or 2.
    static bool isInstalled(const ZTL::ProductData& product);
    static int installState(const ZTL::ProductData& product);
};

}  // namespace qv1
