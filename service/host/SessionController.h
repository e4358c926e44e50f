#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/MaskedString.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/ServerRequestContentEncryption.h"
#include "service/host/BaseServiceController.h"
#include "service/host/TesselAuthSessionEx.h"
#include "service/host/TesselClientSession.h"

namespace ZT {

class ServerRequest;
class SessionNotificationVisitor;

// ---- Notifications ----

class SessionNotification {
  public:
    virtual void accept(SessionNotificationVisitor& visitor) = 0;
    virtual ~SessionNotification() = default;
};

namespace SessionNotifications {

// A handshake registered a client session (a copy of it).
class SessionInstalled : public SessionNotification {
  public:
    explicit SessionInstalled(const TesselClientSession& session) : session(session) {}
    void accept(SessionNotificationVisitor& visitor) override;
    TesselClientSession session;
};

class SessionTimeOut : public SessionNotification {
  public:
    explicit SessionTimeOut(const TesselClientSession& session) : session(session) {}
    void accept(SessionNotificationVisitor& visitor) override;
    TesselClientSession session;
};

}  // namespace SessionNotifications

class SessionNotificationVisitor {
  public:
    virtual ~SessionNotificationVisitor() = default;
    virtual void onSessionInstalled(const SessionNotifications::SessionInstalled& n) = 0;
    virtual void onSessionTimeOut(const SessionNotifications::SessionTimeOut& n) = 0;
};

// ---- Signed sessions ----

// One signed session: what the client said, the record it was given, when
// it was last used (TaskClock seconds), and the user whose peer asked for it.
class TesselSession {
  public:
    // The owner of a session whose peer had no credentials.
    static constexpr int64_t kUnknownOwner = -1;

    TesselSession(std::unique_ptr<TesselAuthClientInfo> clientInfo,
                  std::unique_ptr<TesselAuthSessionEx> record, int64_t timeStamp,
                  int64_t ownerUid = kUnknownOwner);
    virtual ~TesselSession();

    const TesselAuthClientInfo* clientInfo() const { return _clientInfo.get(); }
    const TesselAuthSessionEx* record() const { return _record.get(); }
    uint64_t sessionId() const { return _record ? _record->getConnectionId() : 0; }
    int64_t timeStamp() const { return _timeStamp; }
    int64_t ownerUid() const { return _ownerUid; }

  private:
    friend class SessionController;  // touches the time stamp under its mutex
    std::unique_ptr<TesselAuthClientInfo> _clientInfo;
    std::unique_ptr<TesselAuthSessionEx> _record;
    int64_t _timeStamp;
    int64_t _ownerUid;
};

// The cipher of one signed session: AES-256-CBC with PKCS#7 padding; input
// whose padding does not verify is a failure.
class TesselSessionContentEncryption : public ServerRequestContentEncryption {
  public:
    TesselSessionContentEncryption(const std::string& iv, const std::string& key);
    ~TesselSessionContentEncryption() override;
    bool encrypt(const std::string& plain, std::string& cipher) override;
    bool decrypt(const std::string& cipher, std::string& plain) override;

  private:
    TesselAuthSession _session;
};

// The registry of signed sessions and of the handshake's client sessions, the
// owner of the session key's pass phrases, and the process-wide lookup through
// which transports find a session's cipher. Every map is touched under one
// recursive mutex.
class SessionController
    : public BaseServiceController<SessionNotification, SessionNotificationVisitor> {
  public:
    // Session ids run from 1 to this.
    static constexpr uint64_t kSessionIdLimit = 2147483647;
    // Any local user may ask for sessions. One user's sessions make room among themselves
    // beyond kMaxSessionsPerUser (the least recently used goes); a table full of many users'
    // sessions refuses new ones rather than drop another user's. The last kKeptForPrivileged
    // places are kept for root and the service's own user, so other users filling the table
    // never keep them from signing in.
    static constexpr size_t kMaxSessions = 1024;
    static constexpr size_t kMaxSessionsPerUser = 64;
    static constexpr size_t kKeptForPrivileged = kMaxSessionsPerUser;
    static constexpr size_t kMaxClientSessions = 1024;
    // A session unused for this long is gone.
    static constexpr int64_t kSessionIdleSeconds = 1200;
    // Length of a derived pass phrase.
    static constexpr size_t kPassphraseLength = 32;
    // The header through which a transport names the session of a decrypted
    // request.
    static constexpr const char* kSessionIdHeader = "zt.auth.session_id";

    // Created on first use, with the cipher lookup installed; lives until the
    // process ends.
    static SessionController& getInstance();

    virtual void registerVisitor(SessionNotificationVisitor* visitor) { addVisitor(visitor); }

    // A fresh random id not in use. Throws std::runtime_error when the random
    // source fails.
    uint64_t drawSessionId();
    enum class AddOutcome { kAdded, kInvalid, kFull };
    // Stores the session: kInvalid for an empty handle, a session without record,
    // with id 0 or with an id in use; kFull when the table holds kMaxSessions.
    // When its owner already has kMaxSessionsPerUser sessions, the owner's least
    // recently used one makes room.
    AddOutcome admitSession(const RefPtr<TesselSession>& session);
    // admitSession, true when added.
    virtual bool addSession(const RefPtr<TesselSession>& session);
    // The number of sessions the user owns.
    size_t sessionCountOf(int64_t ownerUid);
    // The live session of that id; an expired one is removed and not found.
    virtual bool findSession(uint64_t sessionId, RefPtr<TesselSession>& session);
    // Removes the least recently used session (smallest id among equals).
    virtual void removeOldestSession();
    // The same among the sessions of one owner.
    void removeOldestSessionOf(int64_t ownerUid);
    // Removes every session idle for kSessionIdleSeconds or more.
    virtual void purgeExpired();
    size_t sessionCount();

    // True when the request's "zt.auth.session_id" names a live session, which is
    // then renewed. Never throws.
    bool authenticateRequest(const RefPtr<ServerRequest>& request);

    // Stores a copy with a fresh cookie and start time, notifies the visitors,
    // returns the copy. Beyond kMaxClientSessions the oldest registration makes
    // room.
    virtual TesselClientSession registerClientSession(const TesselClientSession& session);
    bool findClientSession(const std::string& cookie, TesselClientSession& session);
    size_t clientSessionCount();

    // The first 32 characters of the session key's signature of `text`. False,
    // with `passphrase` unchanged, when there is no usable key: a database must
    // not be opened with anything else.
    bool deriveDatabasePassphrase(const std::string& text, std::string& passphrase);

    // The lookup installed for the transports.
    static bool getContentEncryption(uint64_t sessionId,
                                     RefPtr<ServerRequestContentEncryption>& cipher);

  protected:
    SessionController();

  private:
    bool isExpired(const TesselSession& session, int64_t now) const;

    Mutex _mutex;
    MaskedString _signingKey;
    std::map<std::string, std::pair<TesselClientSession, uint64_t>> _clientSessions;
    std::map<uint64_t, std::string> _clientSessionOrder;  // registration number to cookie
    uint64_t _nextRegistration = 0;
    std::map<uint64_t, RefPtr<TesselSession>> _sessions;
};

}  // namespace ZT
