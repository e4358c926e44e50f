/*
 * Keeps two kinds of session in memory and derives a pass phrase from the session key. Keyed
 * sessions enter through admitSession(), under an id that drawSessionId() can supply;
 * authenticateRequest() finds one by the id in a request's header and renews it, and
 * getContentEncryption() builds a cipher from its record. Client sessions are separate:
 * registerClientSession() stores them by cookie and drops the longest registered when full. One
 * mutex guards these maps and the use of the signing key. Methods that hold it call others that
 * lock it again, so it has to be recursive.
 */
#include "service/host/SessionController.h"

#include <unistd.h>

#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <utility>

#include "foundation/Logger.h"
#include "foundation/TaskClock.h"
#include "messaging/AESEncryption_v1_0.h"
#include "messaging/ServerRequest.h"
#include "service/host/PeerLogThrottle.h"
#include "service/host/RequestPeer.h"
#include "service/host/SessionKey.h"

namespace ZT {

namespace {

LoggingComponent* sessionLog() {
    return Logger::getSharedInstance()->getLoggingComponent("session");
}

int64_t now() {
    return TaskClock::current()->nowSeconds();
}

// Loads the session key into `key`; an unusable key file leaves it empty and is
// logged, so that signing and pass phrases fail rather than change.
void loadSigningKey(MaskedString& key) {
    std::string keyText;
    std::string error;
    if (!LoadSessionKeyText(keyText, error)) {
        logTo(sessionLog(), kLogError, "Session key unusable: " + error);
        return;
    }
    key.assign(keyText.c_str(), keyText.size(), true);
    // Once the masked holder has the key, the plain copy is wiped so that it does not linger in
    // freed memory.
    WipeString(keyText);
}

}  // namespace

// Picks the visitor's method for this kind of notification, so a receiver needs no cast.
void SessionNotifications::SessionInstalled::accept(SessionNotificationVisitor& visitor) {
    visitor.onSessionInstalled(*this);
}

void SessionNotifications::SessionTimeOut::accept(SessionNotificationVisitor& visitor) {
    visitor.onSessionTimeOut(*this);
}

TesselSession::TesselSession(std::unique_ptr<TesselAuthClientInfo> clientInfo,
                             std::unique_ptr<TesselAuthSessionEx> record, int64_t timeStamp,
                             int64_t ownerUid)
    : _clientInfo(std::move(clientInfo)),
      _record(std::move(record)),
      _timeStamp(timeStamp),
      _ownerUid(ownerUid) {}

TesselSession::~TesselSession() = default;

TesselSessionContentEncryption::TesselSessionContentEncryption(const std::string& iv,
                                                               const std::string& key) {
    // set() takes the key before the IV, the reverse of this constructor's parameters; both are
    // strings, so the compiler would not notice a swap.
    _session.set(0, key, iv);
}

TesselSessionContentEncryption::~TesselSessionContentEncryption() = default;

bool TesselSessionContentEncryption::encrypt(const std::string& plain, std::string& cipher) {
    return AESEncryption_v1_0::encrypt(_session, plain, cipher);
}

bool TesselSessionContentEncryption::decrypt(const std::string& cipher, std::string& plain) {
    return AESEncryption_v1_0::decrypt(_session, cipher, plain);
}

// The first call also installs getContentEncryption() as the query for content encryption, so that
// lookup is not in place until something has called this. The static's initialiser runs once even
// when several threads arrive together.
SessionController& SessionController::getInstance() {
    // Never destroyed: transports may look a session up until the process ends.
    static SessionController* controller = [] {
        auto* created = new SessionController();
        ServerRequestContentEncryption::installEncryptionQuery(&getContentEncryption);
        return created;
    }();
    return *controller;
}

// The key is read once, when the controller is made; a key file that changes later is not picked
// up here.
SessionController::SessionController() {
    loadSigningKey(_signingKey);
}

bool SessionController::isExpired(const TesselSession& session, int64_t at) const {
    // The limit itself counts as expired: a session idle for exactly kSessionIdleSeconds is gone,
    // one second less and it still lives.
    return at - session._timeStamp >= kSessionIdleSeconds;
}

// Returns a random id that no stored session has at this moment. The id is not reserved: the lock
// ends with the call, so admitSession() checks it again, and of two sessions carrying the same id
// the second is refused as kInvalid.
uint64_t SessionController::drawSessionId() {
    ScopedLock lock(_mutex);
    for (;;) {
        uint64_t random = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) {
            throw std::runtime_error("no random session id");
        }
        // The remainder is 0 to kSessionIdLimit - 1, so adding 1 gives 1 to kSessionIdLimit and
        // avoids 0, which admitSession() rejects.
        const uint64_t candidate = random % kSessionIdLimit + 1;
        if (_sessions.find(candidate) == _sessions.end()) {
            return candidate;
        }
    }
}

// Checks and insertion happen under one lock, so two callers cannot both take the last place.
// Expired sessions still count towards the limits until findSession() or purgeExpired() removes
// them.
SessionController::AddOutcome SessionController::admitSession(
    const RefPtr<TesselSession>& session) {
    if (session.isNull() || session->record() == nullptr || session->sessionId() == 0) {
        return AddOutcome::kInvalid;
    }
    ScopedLock lock(_mutex);
    // Never replaces a session: the id may be another user's.
    if (_sessions.count(session->sessionId()) != 0) {
        return AddOutcome::kInvalid;
    }
    // A user at the personal limit loses the session with the oldest time stamp instead of being
    // refused. This runs before the places are counted, so the one just freed is available to the
    // new session.
    if (sessionCountOf(session->ownerUid()) >= kMaxSessionsPerUser) {
        removeOldestSessionOf(session->ownerUid());
    }
    const auto isPrivileged = [](int64_t owner) {
        return owner == 0 || owner == static_cast<int64_t>(::geteuid());
    };
    size_t others = 0;
    for (const auto& entry : _sessions) {
        others += isPrivileged(entry.second->_ownerUid) ? 0 : 1;
    }
    // With 100 places and 10 of them kept, say, an ordinary user is refused once 90 ordinary
    // sessions exist, while root or the service's user gets in until all 100 are taken.
    if (_sessions.size() >= kMaxSessions ||
        (!isPrivileged(session->ownerUid()) && others >= kMaxSessions - kKeptForPrivileged)) {
        return AddOutcome::kFull;
    }
    _sessions[session->sessionId()] = session;
    return AddOutcome::kAdded;
}

bool SessionController::addSession(const RefPtr<TesselSession>& session) {
    return admitSession(session) == AddOutcome::kAdded;
}

size_t SessionController::sessionCountOf(int64_t ownerUid) {
    ScopedLock lock(_mutex);
    size_t count = 0;
    for (const auto& entry : _sessions) {
        count += entry.second->_ownerUid == ownerUid ? 1 : 0;
    }
    return count;
}

// Time stamps are renewed by authenticateRequest(), so the oldest is the session idle longest and
// not the one added first. Without a session for this user, nothing is removed.
void SessionController::removeOldestSessionOf(int64_t ownerUid) {
    ScopedLock lock(_mutex);
    auto oldest = _sessions.end();
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
        if (it->second->_ownerUid != ownerUid) {
            continue;
        }
        if (oldest == _sessions.end() || it->second->_timeStamp < oldest->second->_timeStamp) {
            oldest = it;
        }
    }
    if (oldest != _sessions.end()) {
        _sessions.erase(oldest);
    }
}

// Expiry is applied on lookup, so a stale session is never handed out even if purgeExpired() has
// not run. Finding a session does not renew it, and on false the caller's reference is left as it
// was.
bool SessionController::findSession(uint64_t sessionId, RefPtr<TesselSession>& session) {
    RefPtr<TesselSession> expired;  // released outside the lock
    ScopedLock lock(_mutex);
    auto found = _sessions.find(sessionId);
    if (found == _sessions.end()) {
        return false;
    }
    if (isExpired(*found->second, now())) {
        expired = found->second;
        _sessions.erase(found);
        return false;
    }
    session = found->second;
    return true;
}

void SessionController::removeOldestSession() {
    ScopedLock lock(_mutex);
    auto oldest = _sessions.end();
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
        // Ids ascend, so the first of equal time stamps keeps the smallest id.
        if (oldest == _sessions.end() || it->second->_timeStamp < oldest->second->_timeStamp) {
            oldest = it;
        }
    }
    if (oldest != _sessions.end()) {
        _sessions.erase(oldest);
    }
}

void SessionController::purgeExpired() {
    ScopedLock lock(_mutex);
    // One reading of the clock serves the whole pass, so every session is judged against the same
    // moment.
    const int64_t at = now();
    for (auto it = _sessions.begin(); it != _sessions.end();) {
        // erase() returns the entry after the removed one; advancing the erased iterator instead
        // would be undefined.
        it = isExpired(*it->second, at) ? _sessions.erase(it) : std::next(it);
    }
}

size_t SessionController::sessionCount() {
    ScopedLock lock(_mutex);
    return _sessions.size();
}

// True only when the header holds the id of a live session, whose idle time then starts again.
// Exceptions are turned into false, so a caller sees one kind of refusal. An unknown or expired id
// is refused without a log line.
bool SessionController::authenticateRequest(const RefPtr<ServerRequest>& request) {
    try {
        if (request.isNull()) {
            return false;
        }
        const auto& headers = request->getHeaders();
        const auto header = headers.find(kSessionIdHeader);
        // Lines a peer's requests cause stay within its log budget.
        const RequestPeer peer(*request);
        if (header == headers.end()) {
            PeerLogThrottle::getInstance().log(sessionLog(), kLogWarning, peer,
                                               "Requested TesselSession does not exist.");
            return false;
        }
        const std::string& text = header->second;
        uint64_t sessionId = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), sessionId);
        // The whole text must be the number: "12x" stops at the x and fails the pointer test, "
        // 12" and "-1" do not parse, and a value beyond 64 bits sets an error code.
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
            PeerLogThrottle::getInstance().log(
                sessionLog(), kLogError, peer,
                "Error authentication request: bad session id '" + text + "'");
            return false;
        }
        // Found and renewed under one lock, so a purge cannot come in between.
        ScopedLock lock(_mutex);
        RefPtr<TesselSession> session;
        if (!findSession(sessionId, session)) {
            return false;
        }
        session->_timeStamp = now();
        return true;
    } catch (const std::exception& error) {
        logTo(sessionLog(), kLogError,
              std::string("Error authentication request: ") + error.what());
        return false;
    }
}

// Two maps work together: one finds the session and its order number by cookie, the other finds
// the cookie by order number. They must change together, or the eviction below would pick the
// wrong entry.
TesselClientSession SessionController::registerClientSession(const TesselClientSession& session) {
    TesselClientSession registered(session);
    registered.Refresh();
    {
        ScopedLock lock(_mutex);
        // An earlier entry for the cookie goes first, so registering again at the limit evicts
        // nobody else. If A has order 5 and B has 6, registering A again gives it 7, and B becomes
        // the next to go.
        auto existing = _clientSessions.find(registered.sessionCookie);
        if (existing != _clientSessions.end()) {
            _clientSessionOrder.erase(existing->second.second);
            _clientSessions.erase(existing);
        }
        while (_clientSessions.size() >= kMaxClientSessions && !_clientSessionOrder.empty()) {
            // The cookie is read from the order map's first entry, so that entry can be erased
            // only afterwards.
            _clientSessions.erase(_clientSessionOrder.begin()->second);
            _clientSessionOrder.erase(_clientSessionOrder.begin());
        }
        const uint64_t order = _nextRegistration++;
        _clientSessions.emplace(registered.sessionCookie, std::make_pair(registered, order));
        _clientSessionOrder.emplace(order, registered.sessionCookie);
    }
    // Sent after the lock's scope has ended, so that receivers do not run while this call holds
    // _mutex.
    notifyService(
        RefPtr<SessionNotification>(new SessionNotifications::SessionInstalled(registered)));
    return registered;
}

// Hands out a copy, so later changes to it do not reach the stored session. No age is checked
// here.
bool SessionController::findClientSession(const std::string& cookie, TesselClientSession& session) {
    ScopedLock lock(_mutex);
    auto found = _clientSessions.find(cookie);
    if (found == _clientSessions.end()) {
        return false;
    }
    session = found->second.first;
    return true;
}

size_t SessionController::clientSessionCount() {
    ScopedLock lock(_mutex);
    return _clientSessions.size();
}

// Signs the text with the session key and cuts the signature to kPassphraseLength characters. A
// different key, text or length gives a different pass phrase. Returns false, leaving the caller's
// string alone, when there is no key text or signing fails.
bool SessionController::deriveDatabasePassphrase(const std::string& text, std::string& passphrase) {
    std::unique_ptr<char[]> signature;
    {
        // The lock spans from c_str() to wipePlain(), so a second call cannot wipe the key text
        // while this one signs with it. keyText must not be used after the wipe.
        ScopedLock lock(_mutex);
        const char* keyText = _signingKey.c_str();
        if (keyText != nullptr) {
            signature = signWithPrivateKey(keyText, text.c_str());
        }
        _signingKey.wipePlain();
    }
    if (!signature) {
        return false;
    }
    std::string derived(signature.get());
    // Only shortens: a signature below the limit is kept whole and not padded.
    derived.resize(std::min(derived.size(), kPassphraseLength));
    // After the swap, derived holds whatever the caller's string contained before, and that is
    // what gets wiped.
    passphrase.swap(derived);
    WipeString(derived);
    return true;
}

bool SessionController::getContentEncryption(uint64_t sessionId,
                                             RefPtr<ServerRequestContentEncryption>& cipher) {
    RefPtr<TesselSession> session;
    // This lookup does not renew the session, so deciphering alone does not keep it alive;
    // authenticateRequest() does that.
    if (!getInstance().findSession(sessionId, session) || session->record() == nullptr) {
        return false;
    }
    // Each call makes a new cipher object from the IV and key in the session's record.
    cipher = RefPtr<ServerRequestContentEncryption>(new TesselSessionContentEncryption(
        session->record()->getIV(), session->record()->getKey()));
    return true;
}

}  // namespace ZT
