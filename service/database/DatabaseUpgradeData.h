#pragma once

#include <string>
#include <vector>

namespace ZTL {

// The catalogue data that the schema upgrade steps and the health checkup write into product
// rows: name corrections of products that were renamed, the addresses of product and store pages,
// and products that were retired. Every address is built from the one store address; an empty
// store address leaves every address statement out. An empty table is a valid table.
struct DatabaseUpgradeData {
    struct Name {
        std::string identifier;  // or, for a prefix correction, the identifier prefix
        std::string displayName;
    };
    struct Address {
        std::string identifier;  // or, for the word correction, the word
        std::string url;
    };

    // Step "1.0.12": one product renamed.
    std::vector<Name> renamedProducts;
    // Step "1.1.2": every product whose identifier starts with the prefix takes the name as its
    // display name and suite display name; then single products renamed.
    std::vector<Name> renamedPrefixes;
    std::vector<Name> renamedProductsLater;

    // Health checkup, in this order: product pages by identifier, product pages of every
    // identifier containing a word, retired identifiers deleted, purchase pages of single
    // products, and the store page as the purchase page of every other product.
    std::vector<Address> productPages;
    std::vector<Address> productPagesByWord;
    std::vector<std::string> retiredProducts;
    std::vector<Address> purchasePages;
    std::string storePage;

    // The table for our catalogue, with addresses below the store address (no trailing "/").
    static DatabaseUpgradeData ForStore(const std::string& storeAddress);
};

}  // namespace ZTL
