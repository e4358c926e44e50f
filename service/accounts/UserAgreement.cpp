/*
 * Converts agreements between JSON, database rows and UserAgreement objects, and answers questions
 * about a list of them. Loading overwrites only the fields it can read, so an incomplete source
 * gives a partly default agreement and no error. readList is strict about the outer shape alone,
 * an array of objects. The two list checks at the end rest on isCurrentlyValid, which reads the
 * task clock on each call, so their answers can change as time passes.
 */
#include "service/accounts/UserAgreement.h"

#include <sstream>
#include <stdexcept>

#include "foundation/TaskClock.h"
#include "foundation/json/GetJsonType.h"
#include "foundation/json/Reader.h"
#include "model/QueryResults.h"
#include "model/Utils.h"

namespace ZTL {

namespace {

DateTime now() {
    return DateTime(ZT::TaskClock::current()->nowSeconds());
}

// Writes to out only after both the format check and the parse succeed, so a bad date leaves the
// caller's value alone.
bool readDate(const json::Object& object, const char* name, DateTime& out) {
    std::string text;
    if (!GetJsonType<json::String, std::string>(name, text, object) ||
        !IsValidISO8601String(text)) {
        return false;
    }
    DateTime parsed;
    if (!ParseISO8601String(text, parsed)) {
        return false;
    }
    out = parsed;
    return true;
}

// Whole seconds above 0 stored in a column, or nothing.
std::optional<DateTime> storedDate(const QueryResults& results, const char* column, size_t row) {
    // A column holding "0", which is how a missing end is stored, gives nothing, as do negative or
    // unreadable values; "1700000000" gives that second.
    std::string text;
    long long seconds = 0;
    if (results.GetValue(column, row, text) && Utils::TryStringToNumber(text, seconds) &&
        seconds > 0) {
        return DateTime(static_cast<int64_t>(seconds));
    }
    return std::nullopt;
}

}  // namespace

// validFrom copies respondedAt instead of reading the clock again, so the two start equal. This
// needs respondedAt to stay declared before validFrom, since members are initialised in
// declaration order.
UserAgreement::UserAgreement() : respondedAt(now()), validFrom(respondedAt) {}

UserAgreement::UserAgreement(const QueryResults& results, size_t row) : UserAgreement() {
    results.GetValue("agreement_id", row, agreementId);
    results.GetValue("agreement_type", row, agreementType);
    results.GetValue("agreement_url", row, linkTemplate);
    results.GetBoolValue("is_required", row, required);
    results.GetBoolValue("accepted", row, accepted);
    if (auto date = storedDate(results, "responded_at", row)) {
        respondedAt = *date;
    }
    if (auto date = storedDate(results, "valid_from", row)) {
        validFrom = *date;
    }
    // Assigned without a test, unlike the two dates above, because having no end is already the
    // default.
    validUntil = storedDate(results, "valid_until", row);
}

bool UserAgreement::initWithJsonObject(const json::Object& object) {
    GetJsonType<json::String, std::string>("agreementId", agreementId, object);
    GetJsonType<json::Boolean, bool>("accepted", accepted, object);
    readDate(object, "respondedAt", respondedAt);
    GetJsonType<json::Boolean, bool>("required", required, object);
    GetJsonType<json::String, std::string>("type", agreementType, object);
    readDate(object, "validFrom", validFrom);
    DateTime until;
    // Read through a temporary because the field is optional; an absent or bad date leaves an end
    // set earlier in place.
    if (readDate(object, "validUntil", until)) {
        validUntil = until;
    }
    GetJsonType<json::String, std::string>("agreementLinkTemplate", linkTemplate, object);
    return true;
}

bool UserAgreement::populateJsonObject(json::Object& object) const {
    object["agreementId"] = json::String(agreementId);
    object["accepted"] = json::Boolean(accepted);
    object["respondedAt"] = json::String(respondedAt.GetISO8601String());
    object["required"] = json::Boolean(required);
    object["type"] = json::String(agreementType);
    object["validFrom"] = json::String(validFrom.GetISO8601String());
    // An agreement without an end omits the member, and a fresh object reading that JSON has no
    // end either.
    if (validUntil) {
        object["validUntil"] = json::String(validUntil->GetISO8601String());
    }
    object["agreementLinkTemplate"] = json::String(linkTemplate);
    return true;
}

std::vector<UserAgreement> UserAgreement::readList(const std::string& text) {
    json::Array parsed;
    try {
        std::istringstream in(text);
        json::Reader::Read(parsed, in);
    } catch (const std::exception&) {
        // Replaces the parser's own error with one that names the reply.
        throw std::runtime_error("unreadable agreements reply: not a JSON array");
    }
    const json::Array* array = &parsed;
    std::vector<UserAgreement> agreements;
    agreements.reserve(array->Size());
    for (const json::UnknownElement& element : *array) {
        const json::Object* object = ZT::json_lookup::elementAs<json::Object>(element);
        if (object == nullptr) {
            // One element of another kind rejects the whole list, including the agreements already
            // read.
            throw std::runtime_error("unreadable agreements reply: an element is not an object");
        }
        agreements.emplace_back();
        agreements.back().initWithJsonObject(*object);
    }
    return agreements;
}

// The list is all or nothing: an array holding one valid object and the number 5 gives no
// agreements, not one.
std::vector<UserAgreement> UserAgreement::parseList(const std::string& text) {
    try {
        return readList(text);
    } catch (const std::exception&) {
        return {};
    }
}

bool UserAgreement::isCurrentlyValid() const {
    const DateTime current = now();
    if (current < validFrom) {
        return false;
    }
    // An end at or before the epoch counts as no end. Valid from 100 until 200, an agreement holds
    // at 100 and 199 but not at 200; with an end of 0 it still holds at 200.
    if (!validUntil || *validUntil <= DateTime(static_cast<int64_t>(0))) {
        return true;
    }
    return current < *validUntil;
}

// One valid declined entry is enough, even beside an accepted one of the same type. An empty list
// is no decline.
bool hasDeclinedAnalyticsAgreement(const UserAgreementList& agreements) {
    for (const UserAgreement& agreement : agreements) {
        if (agreement.hasType(UserAgreement::kAnalyticsOptInType) && agreement.isCurrentlyValid() &&
            !agreement.accepted) {
            return true;
        }
    }
    return false;
}

// Consent has to be present: an empty list, or one whose consents are expired or declined, gives
// false.
bool hasAcceptedTrialCommAgreement(const UserAgreementList& agreements) {
    for (const UserAgreement& agreement : agreements) {
        if (agreement.hasType(UserAgreement::kTrialCommConsentType) &&
            agreement.isCurrentlyValid() && agreement.accepted) {
            return true;
        }
    }
    return false;
}

}  // namespace ZTL
