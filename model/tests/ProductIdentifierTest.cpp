/*
 * Checks ZT::normalizeProductIdentifier against a table that pairs dotted identifiers with the
 * text expected back.
 */
#include <gtest/gtest.h>

#include "model/ProductIdentifier.h"

// In the rewritten rows, three parts become a suite with ".release" added and four become a
// product. The vendor follows the product name, not the second part: "com.maker.lumbra.tool" gives
// "lumbra3d.products.lumbra.tool". Texts with one, two or five parts come back unchanged, as does
// an unknown "net.example" name.
TEST(ProductIdentifier, LegacyIdentifiersTakeTheCatalogueForm) {
    struct Case {
        const char* identifier;
        const char* normalized;
    } cases[] = {
        {"com.tarnby.vantor.dyadix", "tarnby.products.vantor.dyadix"},
        {"org.tarnby.vantor.dyadix", "tarnby.products.vantor.dyadix"},
        {"com.tarnby.quelt", "tarnby.suites.quelt.release"},
        {"com.lumbra3d.lumbra", "lumbra3d.suites.lumbra.release"},
        {"com.maker.lumbra.tool", "lumbra3d.products.lumbra.tool"},
        {"net.veltro.halcyon", "veltro.suites.halcyon.release"},
        {"net.veltro.vexa.pro", "veltro.products.vexa.pro"},
        {"com..quelt", "tarnby.suites.quelt.release"},  // two dots give an empty part
        {"com.tarnby", "com.tarnby"},
        {"com.tarnby.a.b.c", "com.tarnby.a.b.c"},
        {"halcyon", "halcyon"},
        {"net.example.alpha.beta", "net.example.alpha.beta"},
        {"", ""},
        {"com.net.veltro", "tarnby.suites.veltro.release"},
        {"x.net.veltro.y.z", "x.net.veltro.y.z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZT::normalizeProductIdentifier(c.identifier), c.normalized) << c.identifier;
    }
}
