#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"
#include "service/accounts/UserNotification.h"
#include "service/analytics/AnalyticsControllerBase.h"

namespace ZTL {
class UserAccount;
}  // namespace ZTL

namespace ZT {

// The service's process-wide analytics controller: session starts, the users' opt-out state and
// the event filter on top of the base's store and upload work.
//
// Each session this process starts is remembered with its user's opt-out state; events of a
// session that is not remembered, or whose user opted out, are dropped (and reported as stored).
// The user controller's sign-ins, sign-outs and refreshes keep the remembered states current. The
// periodic operations run only while the service is in use: within the server's idle threshold
// of the last client request.
class AnalyticsController : public UserNotificationVisitor, public AnalyticsControllerBase {
  public:
    // The period of the analytics tasks; the server's idle threshold must exceed it.
    static constexpr int64_t kSendUnsentEventDataInterval = 600;
    static constexpr const char* kLogCategory = "ZT::AnalyticsController";
    static constexpr const char* kSessionNotCreated = "Unable to initialize analytics session in db";
    static constexpr const char* kStartEventNotStored = "Unable to insert initSession in db";

    // A user's analytics choices, worked out per session's user.
    struct OptOutState {
        int32_t optedOut = 0;  // 1: no analytics may be recorded
        std::string machineUser;
        int32_t commOptedOut = 1;  // 0 only with the communication consent and analytics allowed
    };

    // The process-wide controller, created on the first call (by the service's start-up, after
    // the analytics settings are filled) and never destroyed. The first creation starts the store.
    // Throws std::logic_error when the published server's idle threshold does not exceed
    // kSendUnsentEventDataInterval; nothing is created then.
    static AnalyticsController& getInstance();

    // Resolves with the id of the open session of the request's host signature, or of a new
    // session with its start event. A machine user without an account is treated as opted out.
    RefPtr<Promise<std::string>> startSession(
        const Plenora::QvAnalyticsSession& session) const override;
    // Stores the event unless its session is not one of this process's or its user opted out;
    // a dropped event resolves true.
    RefPtr<Promise<bool>> insertEvent(const Plenora::QvoAnalyticsEvent& event) const override;

    // The base's operations while the service is in use; otherwise resolved true at once.
    RefPtr<Promise<bool>> sendUnsentEventData() override;
    RefPtr<Promise<bool>> checkSessionFillLevel() override;
    RefPtr<Promise<bool>> cleanSentEventData() override;

    // The account's opt-out state from its stored agreements; rejected with the agreements
    // query's error. Settles on the product database's strand.
    RefPtr<Promise<OptOutState>> _queryOptOut(const ZTL::UserAccount& account) const;
    // Sets the state of every remembered session of the account's machine user from a new
    // query; a failed query changes nothing, and so does one that a sign-out overtook.
    void _refreshOptOutCache(const ZTL::UserAccount& account) const;

    void visitLogin(const UserNotifications::Login& notification) override;
    void visitLogout(const UserNotifications::Logout& notification) override;
    void visitRefreshed(const UserNotifications::Refreshed& notification) override;

    // The session-start event of a new session: product, machine and pseudonymous user facts.
    // "user.unhashedquillonid" (the user id in clear) only when commOptedOut is 0.
    static Plenora::QvoAnalyticsEvent toQvAnalyticsEvent(const AnalyticsSessionDetails& details,
                                                         const std::string& sessionId,
                                                         int32_t commOptedOut, int32_t optedOut);

  private:
    // The opt-out state of each session this process started, shared by request threads, the
    // store and database strands and the notification strand. One lock, held only for a lookup,
    // an insertion or a scan.
    class OptOutCache {
      public:
        // False when the session is not remembered.
        bool find(const std::string& sessionId, OptOutState& state) const;
        void set(const std::string& sessionId, const OptOutState& state);
        // The sign-out count of the machine user, to tell a refresh whether a sign-out came
        // after it started.
        uint64_t signOutsOf(const std::string& machineUser) const;
        // Applies the state to the machine user's sessions unless a sign-out happened since
        // `signOuts` was read.
        void refresh(const OptOutState& state, uint64_t signOuts);
        void signOut(const std::string& machineUser);

      private:
        mutable Mutex _mutex;
        std::map<std::string, OptOutState> _states;
        std::map<std::string, uint64_t> _signOuts;
    };

    struct NewSession;

    AnalyticsController();
    ~AnalyticsController() override = default;

    // Whether a client request reached the server within its idle threshold.
    bool isServiceInUse() const;
    // On the database strand: the account lookup, then the opt-out query when there is one.
    void prepareSession(const std::shared_ptr<NewSession>& session) const;
    // On the store strand: the session row, its start event and its cache entry.
    void storeSession(const std::shared_ptr<NewSession>& session) const;

    // Read once, at creation.
    int64_t _idleThreshold;
    mutable OptOutCache _optOutCache;
};

}  // namespace ZT
