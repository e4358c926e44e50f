#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/ServerResourceHandlerWithNamedIdentifier.h"
#include "messaging/ServicePaths.h"
#include "service/catalogue/Product.h"

namespace Plenora {

class QVErrorResponse;

// "/qvo/v1/products": GET lists every product the service knows; GET of
// "/qvo/v1/products/<identifier>" (any component with a "."), optionally with "version",
// "alwaysExact" and "synthesize", answers the products of that identifier that match. Both
// answer {"products": [...], "count": n}; an identifier without a match answers 404 with the
// not-found error record.
//
// Resolving the network-render product makes a hidden record of it visible and announces
// kVisibilityChangedEvent once the change is stored.
class ProductResource : public ZT::ServerResourceHandlerWithNamedIdentifier<std::vector<Product>> {
  public:
    using Products = std::vector<Product>;

    static constexpr const char* kResourceName = ZT::ServicePaths::Qvo::kProducts;
    static constexpr const char* kNetworkRenderIdentifier = "net.veltro.flockrender";
    static constexpr const char* kVisibilityChangedEvent = "tessel.product.visibility.changed";
    static constexpr const char* kErrorDomain = "products";
    static constexpr const char* kNotFoundIdentifier = "product.notfound";
    static constexpr const char* kNotFoundOverview =
        "The requested product could not be found in Veltro.";
    static constexpr const char* kTimeoutIdentifier = "product.lookup-timeout";
    static constexpr const char* kTimeoutOverview =
        "The product could not be looked up in time.";
    // The product type of a product made up for an exact version nobody has stored.
    static constexpr const char* kSynthesizedProductType = "2";

    ProductResource();
    ~ProductResource() override;

    const char* getResourceName() const override { return kResourceName; }

    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handleUpdateRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handleDeleteRequest(const RefPtr<ZT::ServerRequest>& request) override;

    // Runs the resolution as one job on the database strand; never empty when resolved, and
    // rejected with the not-found record's JSON text.
    RefPtr<ResourcePromise> resolveResourceByIdentifier(
        const std::string& identifier, const RefPtr<ZT::ServerRequest>& request) override;
    bool canForwardWithoutIdentifier() const override { return false; }

    int16_t handleResourceGetRequest(const RefPtr<Products>& products,
                                     const RefPtr<ZT::ServerRequest>& request) override;

    // The not-found record for the identifier.
    static QVErrorResponse notFoundError(const std::string& identifier);

  protected:
    void handleResolutionTimeout(const std::string& identifier,
                                 const RefPtr<ZT::ServerRequest>& request) override;
};

}  // namespace Plenora
