#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ZT {

class ProductNotificationVisitor;

// A change of an installed product that clients must learn of. Shared through RefPtr.
class ProductNotification {
  public:
    virtual void accept(ProductNotificationVisitor& visitor) = 0;
    virtual ~ProductNotification() = default;
};

namespace ProductNotifications {

// A product was registered or updated.
class ProductInstalled : public ProductNotification {
  public:
    ProductInstalled(std::string identifier, std::string version)
        : identifier(std::move(identifier)), version(std::move(version)) {}
    void accept(ProductNotificationVisitor& visitor) override;

    std::string identifier;
    std::string version;
};

// A product was marked uninstalled or uninstalled.
class ProductUninstalled : public ProductNotification {
  public:
    ProductUninstalled(std::string identifier, std::string version, int32_t fileCount)
        : identifier(std::move(identifier)), version(std::move(version)), fileCount(fileCount) {}
    void accept(ProductNotificationVisitor& visitor) override;

    std::string identifier;
    std::string version;
    int32_t fileCount;
};

// Part of the vocabulary only: nothing raises it and no event is made of it.
class ProductUpgraded : public ProductNotification {
  public:
    ProductUpgraded(std::string identifier, std::string version, std::string previousVersion)
        : identifier(std::move(identifier)),
          version(std::move(version)),
          previousVersion(std::move(previousVersion)) {}
    void accept(ProductNotificationVisitor& visitor) override;

    std::string identifier;
    std::string version;
    std::string previousVersion;
};

}  // namespace ProductNotifications

class ProductNotificationVisitor {
  public:
    virtual ~ProductNotificationVisitor() = default;
    virtual void visit(ProductNotifications::ProductInstalled& notification) = 0;
    virtual void visit(ProductNotifications::ProductUninstalled& notification) = 0;
    virtual void visit(ProductNotifications::ProductUpgraded& notification) = 0;
};

// Turns one notification into its event on the service's event stream, posted at once on the
// calling thread (the stream queues the sending itself):
//   installed   -> "tessel.product.installation.registered" {"identifier"}
//   uninstalled -> "tessel.product.uninstalled" {"identifier", "version", "fileCount"}
//   upgraded    -> nothing
class ProductNotification2TesselEventStream : public ProductNotificationVisitor {
  public:
    static constexpr const char* kInstalledEvent = "tessel.product.installation.registered";
    static constexpr const char* kUninstalledEvent = "tessel.product.uninstalled";

    void visit(ProductNotifications::ProductInstalled& notification) override;
    void visit(ProductNotifications::ProductUninstalled& notification) override;
    void visit(ProductNotifications::ProductUpgraded& notification) override {}
};

}  // namespace ZT
