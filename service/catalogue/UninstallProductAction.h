#pragma once

#include "model/UninstallProductActivity.h"
#include "service/database/Product.h"

namespace ZT {

// The removal of one product's files during an uninstall: the file progress of
// UninstallProductActivity, with the product it removes added to its context.
class UninstallProductAction : public UninstallProductActivity {
  public:
    explicit UninstallProductAction(const ZTL::Product& product) : _product(product) {}
    ~UninstallProductAction() override = default;

    // The file progress, then "productIdentifier" and "version" (the display version); false,
    // adding nothing of its own, when the file progress could not be written.
    bool populateProgressContext(json::Object& context) const override;

    ZTL::Product& product() { return _product; }
    const ZTL::Product& product() const { return _product; }

  private:
    ZTL::Product _product;
};

}  // namespace ZT
