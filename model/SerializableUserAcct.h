#pragma once

#include "foundation/json/Serializable.h"
#include "model/UserAccount.h"

namespace ZT {

// An account rendered as a JSON object for the application's web interface.
class SerializableUserAcct : public ZTL::UserAcctBase, public Serializable {
  public:
    SerializableUserAcct() = default;
    explicit SerializableUserAcct(const ZTL::UserAcctBase& account) {
        ZTL::UserAcctBase::Assign(account);
    }
    ~SerializableUserAcct() override = default;

    // Adds every account value that is not empty, in a fixed order, and the legacy-subscriber
    // flag always.
    bool populateJsonObject(json::Object& object) const override;
};

}  // namespace ZT
