#include "model/SerializableUserAcct.h"

#include "model/Utils.h"

namespace ZT {

namespace {

void setMember(json::Object& object, const std::string& name, const std::string& value) {
    object[name] = json::String(value);
}

}  // namespace

bool SerializableUserAcct::populateJsonObject(json::Object& object) const {
    const std::pair<const char*, const std::string*> members[] = {
        {kEmailKey, &email},
        {kCIDKey, &cid},
        {kMachineUSERKey, &machineUser},
        {kFullnameKey, &fullname},
        {kCompanyNameKey, &companyName},
        {kServerTokenKey, &serverToken},
        {kServerTokenExpirationKey, &serverTokenExpiration},
        {kServerKey, &server},
        {kLastServerSyncDateTimeKey, &lastServerSync},
        {kServerRefreshTokenKey, &refreshToken},
        {kUserIsLegacySubscriber, nullptr},
        {kUserAgreementsAcceptedTimestamp, &agreementsAcceptedAt},
        {kUser_zt_email, &tarnby.email},
        {kUser_zt_cid, &tarnby.cid},
        {kUser_zt_fullname, &tarnby.fullname},
        {kUser_zt_servertoken, &tarnby.serverToken},
        {kUser_zt_servertokexp, &tarnby.serverTokenExpiration},
        {kUser_zt_server, &tarnby.server},
        {kUser_zt_lastserversync_datetime, &tarnby.lastServerSync},
        {kUser_zt_refreshtoken, &tarnby.refreshToken},
    };
    for (const auto& m : members) {
        if (!m.second) {
            int32_t n = 0;
            const bool subscriber =
                ZTL::Utils::TryStringToNumber(legacySubscriber, n, nullptr, 10) && n > 0;
            setMember(object, m.first, subscriber ? "1" : "0");
        } else if (!m.second->empty()) {
            setMember(object, m.first, *m.second);
        }
    }
    return true;
}

}  // namespace ZT
