#pragma once

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/UserAccount.h"

namespace ZT {

// The service's account record: an account row that also reads and writes itself as JSON, every
// column as a string named by its key. The user controller's promises and the account replies
// carry it.
class TesselUserAccount : public ZTL::UserAccount, public Serializable, public Deserializable {
  public:
    TesselUserAccount() = default;
    // Copies the row id and every value.
    TesselUserAccount(const ZTL::UserAccount& account) {  // NOLINT: an account is one
        ZTL::UserAccount::Assign(account);
    }
    TesselUserAccount(const TesselUserAccount& other)
        : ZTL::UserAccount(), Serializable(), Deserializable() {
        ZTL::UserAccount::Assign(other);
    }
    TesselUserAccount& operator=(const ZTL::UserAccount& other) {
        ZTL::UserAccount::Assign(other);
        return *this;
    }
    TesselUserAccount& operator=(const TesselUserAccount& other) {
        ZTL::UserAccount::Assign(other);
        return *this;
    }
    ~TesselUserAccount() override = default;

    // Every account value, empty ones too, in the order of kMemberOrder.
    bool populateJsonObject(json::Object& object) const override;
    // Sets each column whose key is present as a JSON string; the others stay.
    bool initWithJsonObject(const json::Object& object) override;
    Serializable* clone() const override { return new TesselUserAccount(*this); }

    static const char* const kMemberOrder[20];
};

}  // namespace ZT
