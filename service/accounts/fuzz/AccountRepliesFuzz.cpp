// The identity service's replies from arbitrary bytes: token sets, agreement lists with their
// dates, invalid-grant bodies and profiles must read without crashing, and what they read must
// hold together (an agreement list writes and reads back the same; a parsed list and a strict
// read agree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/OAuth2Credentials.h"
#include "service/accounts/QuillonUserInfo.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/VeltroAccount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ZT::OAuth2Credentials credentials;
    credentials.initWithJson(text);

    ZTL::VeltroAccount::isInvalidGrantError(400, text);

    ZT::QuillonUserInfo profile;
    ZT::QuillonUserInfo::readReply(text, profile);

    const std::vector<ZTL::UserAgreement> parsed = ZTL::UserAgreement::parseList(text);
    bool readable = true;
    try {
        if (ZTL::UserAgreement::readList(text).size() != parsed.size()) {
            std::abort();
        }
    } catch (const std::exception&) {
        readable = false;
    }
    if (!readable && !parsed.empty()) {
        std::abort();
    }
    for (const ZTL::UserAgreement& agreement : parsed) {
        agreement.isCurrentlyValid();
        ZTL::UserAgreement again;
        if (!again.initWithJson(agreement.toJson()) || again.agreementId != agreement.agreementId ||
            again.accepted != agreement.accepted || again.agreementType != agreement.agreementType ||
            again.linkTemplate != agreement.linkTemplate ||
            again.validFrom != agreement.validFrom ||
            again.validUntil.has_value() != agreement.validUntil.has_value()) {
            std::abort();
        }
    }
    ZTL::hasDeclinedAnalyticsAgreement(parsed);
    ZTL::hasAcceptedTrialCommAgreement(parsed);
    return 0;
}
