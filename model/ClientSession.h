#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Persistable.h"

namespace ZTL {

class DateTime;

// One client program that has hand-shaken with the service, as a row of "ZTL_ClientSession":
// its session cookie, when the session began, whose user, application and process it is, and
// its analytics identifier. The database id is the session id.
class ClientSession : public Persistable {
  public:
    static const char* const kTableName;
    static const char* const kSessionIdKey;
    static const char* const kSessionCookieKey;
    static const char* const kSessionDateTimeKey;
    static const char* const kUsernameKey;
    static const char* const kAppNameKey;
    static const char* const kAppVersionKey;
    static const char* const kClientPidKey;
    static const char* const kUserAcctIdKey;
    static const char* const kAnalyticsUuidKey;

    // No cookie and no date-time: a row to be filled from the database.
    ClientSession() = default;
    // A new session of the process: a fresh cookie and the current time (see Refresh).
    explicit ClientSession(int64_t clientPid);
    ClientSession(const ClientSession& other);
    ClientSession& operator=(const ClientSession& other);
    ~ClientSession() override = default;

    bool HasValue(const std::string& key) const override;
    std::string GetValue(const std::string& key) const override;
    // Throws std::invalid_argument for a session date-time that is neither empty nor ISO 8601.
    bool SetValue(const std::string& key, const std::string& value) override;
    std::vector<std::string> GetKeys() const override;
    std::string GetTableName() const override;
    ClientSession* Clone() const override;

    // A new random cookie (lower-case UUID text) and the current UTC time as the start.
    virtual void Refresh();

    // Whole minutes from the session's start to the given time, truncated toward zero; -1 when
    // the session has no start time.
    int32_t GetMinutesSinceStart(const DateTime& now) const;

    std::string sessionCookie;
    std::string sessionDateTime;
    std::string username;
    std::string appName;
    std::string appVersion;
    std::string analyticsUuid;
    // 0 means unset.
    int64_t clientPid = 0;
    int32_t userAcctId = 0;
};

}  // namespace ZTL
