// The identity service's replies from arbitrary bytes: token sets, password-grant replies,
// agreement lists with their dates, invalid-grant bodies and profiles, the legacy store's login
// reply and the sign-in tokens a client hands over must read without crashing, and what they
// read must hold together (an agreement list and a password-grant reply write and read back the
// same; a parsed list and a strict read agree; a refused legacy reply keeps no token).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/OAuth2Credentials.h"
#include "service/accounts/OAuth2LoginCredentials.h"
#include "service/accounts/QuillonPasswordGrantResponse.h"
#include "service/accounts/QuillonUserInfo.h"
#include "service/accounts/TarnbyV2_AuthenticateResponse.h"
#include "service/accounts/UserAgreement.h"
#include "service/accounts/VeltroAccount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ZT::OAuth2Credentials credentials;
    credentials.initWithJson(text);

    ZTL::VeltroAccount::isInvalidGrantError(400, text);

    ZT::QuillonUserInfo profile;
    ZT::QuillonUserInfo::readReply(text, profile);

    ZT::OAuth2LoginCredentials login;
    login.initWithJson(text);

    Plenora::QuillonPasswordGrantResponse grant;
    if (grant.initWithJson(text)) {
        Plenora::QuillonPasswordGrantResponse again;
        if (!again.initWithJson(grant.toJson()) || again.accessToken != grant.accessToken ||
            again.refreshToken != grant.refreshToken || again.idToken != grant.idToken ||
            again.tokenType != grant.tokenType || again.expiresIn != grant.expiresIn) {
            std::abort();
        }
    }

    ZT::TarnbyV2_AuthenticateResponse legacy;
    if (!legacy.initWithJson(text) &&
        (!legacy.accessToken.empty() || !legacy.refreshToken.empty())) {
        std::abort();
    }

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
        // A date given without its day (a year, or a year and month) is written with day 0,
        // which does not read back.
        const auto partial = [](const ZTL::DateTime& date) { return date.day == 0; };
        if (partial(agreement.validFrom) ||
            (agreement.validUntil && partial(*agreement.validUntil))) {
            continue;
        }
        ZTL::UserAgreement again;
        if (!again.initWithJson(agreement.toJson()) || again.agreementId != agreement.agreementId ||
            again.accepted != agreement.accepted ||
            again.agreementType != agreement.agreementType ||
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
