/*
 * Writes and reads an account as a flat JSON object by walking one list of keys in both
 * directions, with FieldForKey giving the string behind each key.
 */
#include "model/TesselUserAccount.h"

#include "foundation/json/GetJsonType.h"

namespace ZT {

// Each entry must also have a row in the key table behind FieldForKey: both loops dereference its
// answer unchecked, and it is null for an unknown key.
const char* const TesselUserAccount::kMemberOrder[20] = {
    kEmailKey,
    kCIDKey,
    kMachineUSERKey,
    kFullnameKey,
    kCompanyNameKey,
    kServerTokenKey,
    kServerKey,
    kLastServerSyncDateTimeKey,
    kServerTokenExpirationKey,
    kServerRefreshTokenKey,
    kUserAgreementsAcceptedTimestamp,
    kUserIsLegacySubscriber,
    kUser_zt_email,
    kUser_zt_cid,
    kUser_zt_fullname,
    kUser_zt_servertoken,
    kUser_zt_servertokexp,
    kUser_zt_server,
    kUser_zt_lastserversync_datetime,
    kUser_zt_refreshtoken,
};

bool TesselUserAccount::populateJsonObject(json::Object& object) const {
    try {
        for (const char* key : kMemberOrder) {
            object[key] = json::String(*FieldForKey(key));
        }
    } catch (const std::exception&) {
        // Members written before the exception stay in the object.
        return false;
    }
    return true;
}

bool TesselUserAccount::initWithJsonObject(const json::Object& object) {
    for (const char* key : kMemberOrder) {
        GetJsonType<json::String, std::string>(key, *FieldForKey(key), object);
    }
    return true;
}

}  // namespace ZT
