#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/Persistable.h"

namespace ZTL {

// Values of an older account of the former product line attached to an account.
struct TarnbyAccountValues {
    std::string email;
    std::string cid;
    std::string fullname;
    std::string serverToken;
    std::string serverTokenExpiration;
    std::string refreshToken;
    std::string server;
    std::string lastServerSync;
};

// The values of a signed-in user's account.
class UserAcctBase {
  public:
    static const char* const kEmailKey;
    static const char* const kCIDKey;
    static const char* const kMachineUSERKey;
    static const char* const kFullnameKey;
    static const char* const kCompanyNameKey;
    static const char* const kServerTokenKey;
    static const char* const kServerTokenExpirationKey;
    static const char* const kServerRefreshTokenKey;
    static const char* const kServerKey;
    static const char* const kLastServerSyncDateTimeKey;
    static const char* const kUserAgreementsAcceptedTimestamp;
    static const char* const kUserIsLegacySubscriber;
    static const char* const kUser_zt_email;
    static const char* const kUser_zt_cid;
    static const char* const kUser_zt_fullname;
    static const char* const kUser_zt_servertoken;
    static const char* const kUser_zt_servertokexp;
    static const char* const kUser_zt_server;
    static const char* const kUser_zt_lastserversync_datetime;
    static const char* const kUser_zt_refreshtoken;
    static const char* const kServer_qa;

    UserAcctBase() = default;
    UserAcctBase(const UserAcctBase&) = default;
    virtual ~UserAcctBase() = default;

    virtual UserAcctBase& Assign(const UserAcctBase& other);
    UserAcctBase& operator=(const UserAcctBase& other) { return Assign(other); }
    // Reads the account keys of a flat JSON object; false when none matched.
    virtual bool SetFromJson(const std::string& jsonText);
    // Stores the values of the account keys in the map; false when none matched.
    virtual bool SetFromKeyValueMap(const std::map<std::string, std::string>& values);

    // "1" when the text reads as a number above 0, else "0": the stored form of the
    // legacy-subscriber flag.
    static std::string LegacySubscriberFlag(const std::string& text);

    bool HasValidAuthentication() const;
    // Empties the session and refresh tokens of the account and of its older account.
    void StripSessionTokens();
    bool IsVeltroBasedAccount() const;
    bool HasValidTarnbyAccount() const;

    // The text field that holds an account key (not the id column), or null.
    std::string* FieldForKey(const std::string& key);
    const std::string* FieldForKey(const std::string& key) const;

    std::string email;
    std::string cid;
    std::string machineUser;
    std::string fullname;
    std::string companyName;
    std::string serverToken;
    std::string serverTokenExpiration;
    std::string refreshToken;
    std::string server;
    std::string lastServerSync;
    std::string agreementsAcceptedAt;
    std::string legacySubscriber = "0";
    TarnbyAccountValues tarnby;
};

// An account as a row of the table "ZTL_UserAccount".
class UserAccount : public Persistable, public UserAcctBase {
  public:
    static const char* const kUserAcctIdKey;
    static const char* const kTableName;

    UserAccount() = default;
    UserAccount(const UserAccount& other) : Persistable(), UserAcctBase() { Assign(other); }
    ~UserAccount() override = default;

    bool HasValue(const std::string& key) const override;
    std::string GetValue(const std::string& key) const override;
    bool SetValue(const std::string& key, const std::string& value) override;
    std::vector<std::string> GetKeys() const override;
    std::string GetTableName() const override;
    UserAccount* Clone() const override;

    // Copies the account values and keeps this account's database id.
    UserAcctBase& Assign(const UserAcctBase& other) override;
    // Copies the database id and the account values.
    virtual UserAccount& Assign(const UserAccount& other);
    UserAccount& operator=(const UserAccount& other) { return Assign(other); }
    using Persistable::Assign;

    bool IsEqualIgnoringDatabaseID(const UserAccount& other) const;
};

}  // namespace ZTL
