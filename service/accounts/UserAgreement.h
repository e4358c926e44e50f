#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "model/DateTime.h"

namespace ZTL {

struct QueryResults;

// One agreement a user has responded to at the identity service (a consent such as the analytics
// opt-in), as the service answers it and as the table "UserAgreements" keeps it.
class UserAgreement : public Serializable, public Deserializable {
  public:
    static constexpr const char* kAnalyticsOptInType = "userAnalyticsOptIn";
    static constexpr const char* kTrialCommConsentType = "userTrialCommConsent";

    // Empty texts, not accepted, not required, responded at and valid from now, no end.
    UserAgreement();
    // One row of the agreements table; a missing or unreadable column keeps the value above.
    UserAgreement(const QueryResults& results, size_t row);

    // Members that are absent, of another kind, or dates that are not ISO 8601 leave the field.
    bool initWithJsonObject(const json::Object& object) override;
    bool populateJsonObject(json::Object& object) const override;
    Serializable* clone() const override { return new UserAgreement(*this); }

    // The identity service's reply: a JSON array of agreement objects. Throws
    // std::runtime_error naming the reply when it is anything else.
    static std::vector<UserAgreement> readList(const std::string& text);
    // The same, but anything else gives an empty list.
    static std::vector<UserAgreement> parseList(const std::string& text);

    bool hasType(const std::string& type) const { return agreementType == type; }
    // From valid-from on, until valid-until when there is one after the epoch; to the second.
    bool isCurrentlyValid() const;

    std::string agreementId;
    bool accepted = false;
    DateTime respondedAt;
    bool required = false;
    std::string agreementType;
    DateTime validFrom;
    std::optional<DateTime> validUntil;
    std::string linkTemplate;
};

using UserAgreementList = std::vector<UserAgreement>;

// A currently valid analytics opt-in that was declined.
bool hasDeclinedAnalyticsAgreement(const UserAgreementList& agreements);
// A currently valid consent to communications that was accepted.
bool hasAcceptedTrialCommAgreement(const UserAgreementList& agreements);

}  // namespace ZTL
