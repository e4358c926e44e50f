/*
 * Extends an uninstall's progress context with the product being removed, but only once the base
 * class has succeeded in writing its own part.
 */
#include "service/catalogue/UninstallProductAction.h"

#include "foundation/json/Elements.h"

namespace ZT {

bool UninstallProductAction::populateProgressContext(json::Object& context) const {
    if (!UninstallProductActivity::populateProgressContext(context)) {
        return false;
    }
    context["productIdentifier"] = json::String(_product.identifier);
    context["version"] = json::String(_product.GetVersion());
    return true;
}

}  // namespace ZT
