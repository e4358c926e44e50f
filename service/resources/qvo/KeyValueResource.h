#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"
#include "service/host/BaseServiceController.h"
#include "service/host/KeyValueNotification.h"

namespace ZTL {
class Properties;
}  // namespace ZTL

namespace Plenora {

// "/qvo/v1/kvp/<name>[?value=...&machineUser=...]": string properties in the product database,
// global or per machine user (stored as "user!name"). GET reads, UPDATE stores, DELETE removes;
// the store answers on the database strand and the reply goes out from there. Observers hear
// every change on the notification strand.
//
// Any local user may connect, so the peer is checked: a request for another machine user, and
// UPDATE or DELETE of the service's own settings ("kx_" names), need a privileged peer (403).
// A global key remembers the uid that created it: any peer reads it, but UPDATE and DELETE of
// it answer 403 unless the peer is that user, root or the service's user.
class KeyValueResource
    : public ZT::BaseServiceController<KeyValueNotification, KeyValueNotificationVisitor>,
      public ZT::ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = ZT::ServicePaths::Qvo::kKvp;
    // Names of this prefix hold the service's own settings.
    static constexpr const char* kServicePropertyPrefix = "kx_";
    // Separates the machine user from the name in a store key.
    static constexpr char kUserSeparator = '!';
    static constexpr size_t kMaxPropertyNameBytes = 256;
    // Well inside the longest URL the service parses (the value travels in the query).
    static constexpr size_t kMaxPropertyValueBytes = 16 * 1024;
    static constexpr size_t kMaxMachineUserBytes = 256;
    // The keys one unprivileged user keeps (global and its own together): each grows the product
    // database. Beyond it a new key is refused with 503; values of kept keys still change.
    static constexpr size_t kMaxPropertiesPerUser = 256;

    // Null: the shared product database.
    explicit KeyValueResource(std::shared_ptr<ZTL::Properties> store = nullptr);
    ~KeyValueResource() override;

    const char* getResourceName() const override { return kResourceName; }
    // Always 0: the status of a reply is set on its writer.
    int16_t handleRequest(const RefPtr<ZT::ServerRequest>& request) override;

    void addObserver(KeyValueNotificationVisitor* visitor) { addVisitor(visitor); }

  private:
    int16_t startRequest(const RefPtr<ZT::ServerRequest>& request);

    std::shared_ptr<ZTL::Properties> _store;
};

}  // namespace Plenora
