// A client of the service for the access test, run as another user: sends one request and prints
// the client library's result code on standard output.
#include <iostream>
#include <string>
#include <vector>

#include "messaging/client/TesselClient.h"
#include "model/ProductData.h"

// The exit status tells only whether the request word was known: 0 after a call was made, even a
// refused one, and 2 for an unknown or absent word. Whether the service agreed must be read from
// the printed number.
int main(int argc, char** argv) {
    const std::string request = argc > 1 ? argv[1] : "";
    ZTL::TesselClient client;
    ZTL::ProductData product;
    // Register and remove send this same record. Its version differs from the 1.0.0 the access
    // test installs, so a register that got through would show up as 9.9.9 in the product list.
    product.SetValue("identifier", "com.tarnby.atlas");
    product.SetValue("version", "9.9.9");
    product.SetValue("product_type", "1");
    product.SetValue("display_name", "Claimed by another user");
    product.SetValue("install_state", "1");
    int32_t result = -1;
    if (request == "list") {
        std::vector<ZTL::ProductData> products;
        result = client.GetProducts(products, ZTL::TesselClient::ProductQuery());
    } else if (request == "register") {
        result = client.AddOrUpdateProduct(product);
    } else if (request == "remove") {
        result = client.RemoveProduct(product);
    } else if (request == "helper-progress") {
        ZTL::TesselClient::HelperToolSource source{"install", "file", "2"};
        ZTL::TesselClient::HelperToolTargetContent target{"com.tarnby.atlas", "1.0.0"};
        ZTL::TesselClient::HelperToolProgress progress{1, 2, "half way"};
        result = client.PostHelperToolStatus(source, target, progress);
    } else {
        std::cerr << "usage: e2e_client_probe list | register | remove | helper-progress" << std::endl;
        return 2;
    }
    std::cout << result << std::endl;
    return 0;
}
