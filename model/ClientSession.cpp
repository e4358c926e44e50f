/*
 * Holds the state of one client session and exposes it as text values addressed by column key.
 * Construction from a process id goes through Refresh, while a loaded row fills a default-built
 * object through SetValue. GetKeys, GetValue and SetValue share one set of column names, and
 * HasValue builds on GetValue for the text columns. GetMinutesSinceStart parses the stored start
 * text back into a DateTime.
 */
#include "model/ClientSession.h"

#include <stdexcept>

#include "foundation/Uuid.h"
#include "model/DateTime.h"
#include "model/Utils.h"

namespace ZTL {

const char* const ClientSession::kTableName = "ZTL_ClientSession";
const char* const ClientSession::kSessionIdKey = "session_id";
const char* const ClientSession::kSessionCookieKey = "session_cookie";
const char* const ClientSession::kSessionDateTimeKey = "session_datetime";
const char* const ClientSession::kUsernameKey = "username";
const char* const ClientSession::kAppNameKey = "appname";
const char* const ClientSession::kAppVersionKey = "appversion";
const char* const ClientSession::kClientPidKey = "client_pid";
const char* const ClientSession::kUserAcctIdKey = "useracct_id";
const char* const ClientSession::kAnalyticsUuidKey = "analytics_uuid";

namespace {

const char* const kInvalidDateTimeMessage =
    "Attempt to set client session date-time to invalid date-time string";

}  // namespace

// Refresh is virtual, but a call from a constructor runs this class's version, not that of a
// derived class.
ClientSession::ClientSession(int64_t pid) : clientPid(pid) {
    Refresh();
}

ClientSession::ClientSession(const ClientSession& other) : Persistable() {
    *this = other;
}

ClientSession& ClientSession::operator=(const ClientSession& other) {
    if (this != &other) {
        Assign(other);
        // The id column reads as 32 bits; keep the whole id.
        _databaseID = other._databaseID;
    }
    return *this;
}

// GetValue and SetValue have a branch for each of these nine keys; a new column needs one in both,
// or it reads as empty and is refused on writing.
std::vector<std::string> ClientSession::GetKeys() const {
    return {kSessionIdKey,  kSessionCookieKey, kSessionDateTimeKey, kUsernameKey,     kAppNameKey,
            kAppVersionKey, kClientPidKey,     kUserAcctIdKey,      kAnalyticsUuidKey};
}

std::string ClientSession::GetTableName() const {
    return kTableName;
}

// Numbers need their own tests because GetValue turns an unset 0 into "0", which is not empty. An
// unknown key gives an empty text and so counts as having no value.
bool ClientSession::HasValue(const std::string& key) const {
    if (key == kSessionIdKey) {
        return HasDatabaseID();
    }
    if (key == kClientPidKey) {
        return clientPid != 0;
    }
    if (key == kUserAcctIdKey) {
        return userAcctId != 0;
    }
    return !GetValue(key).empty();
}

std::string ClientSession::GetValue(const std::string& key) const {
    if (key == kSessionIdKey) {
        // The casts keep the low 32 bits and read them as signed: 4294967297 gives "1" and
        // 4294967295 gives "-1".
        return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(_databaseID)));
    }
    if (key == kSessionCookieKey) {
        return sessionCookie;
    }
    if (key == kSessionDateTimeKey) {
        return sessionDateTime;
    }
    if (key == kUsernameKey) {
        return username;
    }
    if (key == kAppNameKey) {
        return appName;
    }
    if (key == kAppVersionKey) {
        return appVersion;
    }
    if (key == kClientPidKey) {
        return std::to_string(clientPid);
    }
    if (key == kUserAcctIdKey) {
        return std::to_string(userAcctId);
    }
    if (key == kAnalyticsUuidKey) {
        return analyticsUuid;
    }
    return {};
}

bool ClientSession::SetValue(const std::string& key, const std::string& value) {
    if (key == kSessionIdKey) {
        unsigned long long id = 0;
        // Text that does not convert resets the id to unset and still returns true; false is kept
        // for unknown keys.
        _databaseID = Utils::TryStringToNumber(value, id, nullptr, 10) ? id : kNoDatabaseID;
        return true;
    }
    if (key == kSessionDateTimeKey) {
        // The check comes before the assignment, so a throw leaves the old start in place. Empty
        // text is let through and clears the start.
        if (!value.empty() && !IsValidISO8601String(value)) {
            throw std::invalid_argument(kInvalidDateTimeMessage);
        }
        sessionDateTime = value;
        return true;
    }
    if (key == kClientPidKey) {
        long long pid = 0;
        clientPid = Utils::TryStringToNumber(value, pid, nullptr, 10) ? pid : 0;
        return true;
    }
    if (key == kUserAcctIdKey) {
        int id = 0;
        userAcctId = Utils::TryStringToNumber(value, id, nullptr, 10) ? id : 0;
        return true;
    }
    if (key == kSessionCookieKey) {
        sessionCookie = value;
    } else if (key == kUsernameKey) {
        username = value;
    } else if (key == kAppNameKey) {
        appName = value;
    } else if (key == kAppVersionKey) {
        appVersion = value;
    } else if (key == kAnalyticsUuidKey) {
        analyticsUuid = value;
    } else {
        return false;
    }
    return true;
}

ClientSession* ClientSession::Clone() const {
    return new ClientSession(*this);
}

void ClientSession::Refresh() {
    sessionDateTime = DateTime::CurrentTimeString(kFormatISO8601);
    sessionCookie = ZT::GenerateBoostUUIDString();
}

// A start at 10:00:00 and a time of 10:02:59 differ by 179 seconds and give 2. Both instants have
// their zone offsets applied first, so the two may be written in different zones.
int32_t ClientSession::GetMinutesSinceStart(const DateTime& now) const {
    if (sessionDateTime.empty()) {
        return -1;
    }
    DateTime start(false);
    if (!ParseISO8601String(sessionDateTime, start)) {
        return -1;
    }
    return static_cast<int32_t>((now.GetRawGMTime() - start.GetRawGMTime()) / 60);
}

}  // namespace ZTL
