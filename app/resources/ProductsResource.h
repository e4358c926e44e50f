#pragma once

#include <map>
#include <string>
#include <vector>

#include "messaging/ServerResourceHandlerBase.h"

namespace json {
class Object;
}  // namespace json

namespace ZTL {
class ProductData;
}  // namespace ZTL

namespace ZT {

class LoggingComponent;

// "products": the service's detailed product list grouped by suite, each suite followed by its
// products, and the interface's product data under "newGuiProducts". Answered from the tessel
// strand; nothing is cached between requests.
class ProductsResource : public ServerResourceHandlerBase {
  public:
    using SuiteMap = std::map<std::string, ZTL::ProductData>;
    using MemberMap = std::map<std::string, std::vector<ZTL::ProductData>>;

    static constexpr const char* kName = "products";
    static constexpr const char* kLogComponent = "Products";
    // The group of products that name no suite (or only half of one).
    static constexpr const char* kNoSuiteGroup = "-";

    ProductsResource();
    ~ProductsResource() override;

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return kName; }

    // Clears and fills both maps; throws std::runtime_error "error querying products" when the
    // service cannot list the products.
    virtual void queryProductData(SuiteMap& suites, MemberMap& members);
    // The service's interface product data; left empty (and logged) when it cannot be read.
    void queryGuiData(json::Object& object);

    // The reply of one request, built from the two queries; throws as queryProductData does.
    std::string buildReply();

  private:
    LoggingComponent* _log;
};

}  // namespace ZT
