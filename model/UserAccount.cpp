/*
 * Holds an account's values as text fields and reaches them by key, for database rows and for JSON
 * alike. One table pairs each key with its field, and FieldForKey searches it; row access and the
 * import from a key-value map both go through that lookup. The row id stands outside the table and
 * is handled by UserAccount alone, so an imported map cannot change it. The other methods judge
 * the stored tokens and server, or copy accounts with or without the row id.
 */
#include "model/UserAccount.h"

#include "model/DateTime.h"
#include "model/Utils.h"

namespace ZTL {

// These texts name both the table columns and the JSON members, so a changed text no longer finds
// values stored under the old one.
const char* const UserAcctBase::kEmailKey = "useracct_email";
const char* const UserAcctBase::kCIDKey = "useracct_cid";
const char* const UserAcctBase::kMachineUSERKey = "useracct_machineUSER";
const char* const UserAcctBase::kFullnameKey = "useracct_fullname";
const char* const UserAcctBase::kCompanyNameKey = "useracct_companyname";
const char* const UserAcctBase::kServerTokenKey = "useracct_servertoken";
const char* const UserAcctBase::kServerTokenExpirationKey = "useracct_servertokexp";
const char* const UserAcctBase::kServerRefreshTokenKey = "useracct_refreshtoken";
const char* const UserAcctBase::kServerKey = "useracct_server";
const char* const UserAcctBase::kLastServerSyncDateTimeKey = "useracct_lastserversync_datetime";
const char* const UserAcctBase::kUserAgreementsAcceptedTimestamp =
    "useracct_agreements_accepted_at";
const char* const UserAcctBase::kUserIsLegacySubscriber = "useracct_is_legacy_subscriber";
const char* const UserAcctBase::kUser_zt_email = "zt_email";
const char* const UserAcctBase::kUser_zt_cid = "zt_cid";
const char* const UserAcctBase::kUser_zt_fullname = "zt_fullname";
const char* const UserAcctBase::kUser_zt_servertoken = "zt_servertoken";
const char* const UserAcctBase::kUser_zt_servertokexp = "zt_servertokexp";
const char* const UserAcctBase::kUser_zt_server = "zt_server";
const char* const UserAcctBase::kUser_zt_lastserversync_datetime = "zt_lastserversync_datetime";
const char* const UserAcctBase::kUser_zt_refreshtoken = "zt_refreshtoken";
// Not an account key: the field table has no row for it, so FieldForKey answers null.
const char* const UserAcctBase::kServer_qa = "qa";

const char* const UserAccount::kUserAcctIdKey = "useracct_id";
const char* const UserAccount::kTableName = "ZTL_UserAccount";

namespace {

const char* const kVeltroServerMarker = "veltro";

// Each account key with the field that holds it (the account's own, or its older account's), in
// the table's column order after the id column: the one list of the keys. The JSON forms list
// them in orders of their own. The keys are read through their names' addresses, so that the
// table needs no order of initialisation with them.
struct AccountField {
    const char* const* key;
    std::string UserAcctBase::*field;
    std::string TarnbyAccountValues::*legacy;
};
// Each row sets exactly one of the two member pointers. FieldForKey falls back to the second when
// the first is null, so a row with neither would dereference a null member pointer.
const AccountField kAccountFields[] = {
    {&UserAcctBase::kEmailKey, &UserAcctBase::email, nullptr},
    {&UserAcctBase::kCIDKey, &UserAcctBase::cid, nullptr},
    {&UserAcctBase::kMachineUSERKey, &UserAcctBase::machineUser, nullptr},
    {&UserAcctBase::kFullnameKey, &UserAcctBase::fullname, nullptr},
    {&UserAcctBase::kCompanyNameKey, &UserAcctBase::companyName, nullptr},
    {&UserAcctBase::kServerKey, &UserAcctBase::server, nullptr},
    {&UserAcctBase::kServerTokenKey, &UserAcctBase::serverToken, nullptr},
    {&UserAcctBase::kServerTokenExpirationKey, &UserAcctBase::serverTokenExpiration, nullptr},
    {&UserAcctBase::kLastServerSyncDateTimeKey, &UserAcctBase::lastServerSync, nullptr},
    {&UserAcctBase::kServerRefreshTokenKey, &UserAcctBase::refreshToken, nullptr},
    {&UserAcctBase::kUserAgreementsAcceptedTimestamp, &UserAcctBase::agreementsAcceptedAt, nullptr},
    {&UserAcctBase::kUserIsLegacySubscriber, &UserAcctBase::legacySubscriber, nullptr},
    {&UserAcctBase::kUser_zt_email, nullptr, &TarnbyAccountValues::email},
    {&UserAcctBase::kUser_zt_cid, nullptr, &TarnbyAccountValues::cid},
    {&UserAcctBase::kUser_zt_fullname, nullptr, &TarnbyAccountValues::fullname},
    {&UserAcctBase::kUser_zt_servertoken, nullptr, &TarnbyAccountValues::serverToken},
    {&UserAcctBase::kUser_zt_servertokexp, nullptr, &TarnbyAccountValues::serverTokenExpiration},
    {&UserAcctBase::kUser_zt_server, nullptr, &TarnbyAccountValues::server},
    {&UserAcctBase::kUser_zt_lastserversync_datetime, nullptr,
     &TarnbyAccountValues::lastServerSync},
    {&UserAcctBase::kUser_zt_refreshtoken, nullptr, &TarnbyAccountValues::refreshToken},
};

}  // namespace

// "2" gives "1"; "0" and "-3" give "0", as does text that does not parse.
std::string UserAcctBase::LegacySubscriberFlag(const std::string& text) {
    int32_t n = 0;
    return Utils::TryStringToNumber(text, n, nullptr, 10) && n > 0 ? "1" : "0";
}

UserAcctBase& UserAcctBase::Assign(const UserAcctBase& other) {
    if (this != &other) {
        // A new field of the class has to be added to this list as well, since assignment and
        // UserAccount's copy constructor run through it.
        email = other.email;
        cid = other.cid;
        machineUser = other.machineUser;
        fullname = other.fullname;
        companyName = other.companyName;
        serverToken = other.serverToken;
        serverTokenExpiration = other.serverTokenExpiration;
        refreshToken = other.refreshToken;
        server = other.server;
        lastServerSync = other.lastServerSync;
        agreementsAcceptedAt = other.agreementsAcceptedAt;
        legacySubscriber = other.legacySubscriber;
        tarnby = other.tarnby;
    }
    return *this;
}

std::string* UserAcctBase::FieldForKey(const std::string& key) {
    // The cast only gives back the write access that this non-const object already has.
    return const_cast<std::string*>(static_cast<const UserAcctBase*>(this)->FieldForKey(key));
}

const std::string* UserAcctBase::FieldForKey(const std::string& key) const {
    for (const AccountField& f : kAccountFields) {
        if (key == *f.key) {
            return f.field != nullptr ? &(this->*f.field) : &(tarnby.*f.legacy);
        }
    }
    return nullptr;
}

bool UserAcctBase::SetFromJson(const std::string& jsonText) {
    return SetFromKeyValueMap(Utils::JsonTextToFlatDictionary(jsonText));
}

bool UserAcctBase::SetFromKeyValueMap(const std::map<std::string, std::string>& values) {
    bool matched = false;
    // Fields whose key is not in the map keep their value, and unknown keys are skipped.
    for (const auto& entry : values) {
        std::string* field = FieldForKey(entry.first);
        if (!field) {
            continue;
        }
        // One known key is enough for success, even if its value does not change. The legacy flag
        // is reduced to "0" or "1" on the way in, so "5" is stored as "1".
        matched = true;
        *field = entry.first == kUserIsLegacySubscriber ? LegacySubscriberFlag(entry.second)
                                                        : entry.second;
    }
    return matched;
}

bool UserAcctBase::HasValidAuthentication() const {
    if (serverToken.empty()) {
        return false;
    }
    // A refresh token settles the answer without a look at the expiry time.
    if (!refreshToken.empty()) {
        return true;
    }
    // From here the expiry time decides, and a missing or unreadable one counts as expired.
    if (serverTokenExpiration.empty()) {
        return false;
    }
    DateTime expiry(false);
    if (!ParseISO8601String(serverTokenExpiration, expiry)) {
        return false;
    }
    // Strictly before: a token whose expiry equals the current time is no longer valid.
    return DateTime() < expiry;
}

// Leaves both expiry times in place. HasValidAuthentication and HasValidTarnbyAccount still turn
// false, since each needs a non-empty server token.
void UserAcctBase::StripSessionTokens() {
    serverToken.clear();
    refreshToken.clear();
    tarnby.serverToken.clear();
    tarnby.refreshToken.clear();
}

bool UserAcctBase::IsVeltroBasedAccount() const {
    // Matches the marker anywhere in the text, case-sensitively; an empty server gives false.
    return server.find(kVeltroServerMarker) != std::string::npos;
}

bool UserAcctBase::HasValidTarnbyAccount() const {
    // Only presence is tested; the older account's expiry time is not consulted.
    return !tarnby.serverToken.empty();
}

std::vector<std::string> UserAccount::GetKeys() const {
    // The id is put first by hand because the field table leaves it out.
    std::vector<std::string> keys{kUserAcctIdKey};
    for (const AccountField& f : kAccountFields) {
        keys.push_back(*f.key);
    }
    return keys;
}

std::string UserAccount::GetTableName() const {
    return kTableName;
}

bool UserAccount::HasValue(const std::string& key) const {
    if (key == kUserAcctIdKey) {
        return HasDatabaseID();
    }
    // An unknown key reads as empty and so as absent. The legacy flag starts as "0", so it counts
    // as present even in a new account.
    return !GetValue(key).empty();
}

std::string UserAccount::GetValue(const std::string& key) const {
    if (key == kUserAcctIdKey) {
        // Prints the low 32 bits as a signed number, so 4294967295 comes out as "-1".
        return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(_databaseID)));
    }
    const std::string* field = FieldForKey(key);
    return field ? *field : std::string();
}

bool UserAccount::SetValue(const std::string& key, const std::string& value) {
    if (key == kUserAcctIdKey) {
        unsigned long long id = 0;
        // Text that does not parse as a number clears the id, and the call still succeeds because
        // the key was known.
        _databaseID = Utils::TryStringToNumber(value, id, nullptr, 10) ? id : kNoDatabaseID;
        return true;
    }
    std::string* field = FieldForKey(key);
    if (!field) {
        return false;
    }
    *field = value;
    return true;
}

UserAccount* UserAccount::Clone() const {
    UserAccount* copy = new UserAccount;
    // The argument's static type is UserAccount, which picks the overload that copies the row id
    // too.
    copy->Assign(*this);
    return copy;
}

UserAcctBase& UserAccount::Assign(const UserAcctBase& other) {
    // The class name in the call matters: an unqualified call would choose this override again and
    // recurse without end.
    return UserAcctBase::Assign(other);
}

UserAccount& UserAccount::Assign(const UserAccount& other) {
    if (this != &other) {
        _databaseID = other._databaseID;
        UserAcctBase::Assign(static_cast<const UserAcctBase&>(other));
    }
    return *this;
}

bool UserAccount::IsEqualIgnoringDatabaseID(const UserAccount& other) const {
    // Six fields decide; accounts that differ only in, say, refresh token or server still compare
    // equal.
    return email == other.email && machineUser == other.machineUser && fullname == other.fullname &&
           companyName == other.companyName && serverToken == other.serverToken &&
           lastServerSync == other.lastServerSync;
}

}  // namespace ZTL
