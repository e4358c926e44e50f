/*
 * Renders an account as a JSON object by walking a fixed key table and fetching each value from
 * the account base by its key. Empty values are skipped, while the legacy-subscriber flag is
 * passed through LegacySubscriberFlag and written in every case.
 */
#include "model/SerializableUserAcct.h"

namespace ZT {

bool SerializableUserAcct::populateJsonObject(json::Object& object) const {
    // The web interface's member order, which differs from the table's column order.
    static const char* const kMemberOrder[] = {
        kEmailKey,
        kCIDKey,
        kMachineUSERKey,
        kFullnameKey,
        kCompanyNameKey,
        kServerTokenKey,
        kServerTokenExpirationKey,
        kServerKey,
        kLastServerSyncDateTimeKey,
        kServerRefreshTokenKey,
        kUserIsLegacySubscriber,
        kUserAgreementsAcceptedTimestamp,
        kUser_zt_email,
        kUser_zt_cid,
        kUser_zt_fullname,
        kUser_zt_servertoken,
        kUser_zt_servertokexp,
        kUser_zt_server,
        kUser_zt_lastserversync_datetime,
        kUser_zt_refreshtoken,
    };
    for (const char* key : kMemberOrder) {
        // The pointer is dereferenced untested, so a key added to the table must be one that
        // FieldForKey knows.
        const std::string& value = *FieldForKey(key);
        // Compares addresses, not characters; it matches because the table entry was set from this
        // same constant.
        if (key == kUserIsLegacySubscriber) {
            object[key] = json::String(LegacySubscriberFlag(value));
        } else if (!value.empty()) {
            object[key] = json::String(value);
        }
    }
    return true;
}

}  // namespace ZT
