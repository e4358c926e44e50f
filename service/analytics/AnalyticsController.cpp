/*
 * Starts analytics sessions, filters events by the user's opt-out state and holds back the
 * periodic store and upload work while no client has asked for anything lately. A session start
 * changes strands: the store strand looks for an open session, the product database strand works
 * out the account and its agreements, and the store strand then writes the row and the start
 * event. A shared NewSession carries the data and the caller's promise along that path. A stored
 * start puts the user's choice into the opt-out cache, which insertEvent asks before it hands an
 * event to the base. Sign-ins, refreshes and sign-outs change the same cache, with a sign-out
 * counter to settle races between them.
 */
#include "service/analytics/AnalyticsController.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/MaskedString.h"
#include "foundation/TaskClock.h"
#include "model/AnalyticsRecords.h"
#include "model/TesselUserAccount.h"
#include "model/Version.h"
#include "service/accounts/UserAgreementIO.h"
#include "service/accounts/UserController.h"
#include "service/analytics/AnalyticsDb.h"
#include "service/analytics/AnalyticsDbReader.h"
#include "service/analytics/AnalyticsSessionDetails.h"
#include "service/analytics/AnalyticsSettings.h"
#include "service/analytics/AnalyticsWriter.h"
#include "service/database/Database.h"
#include "service/host/SessionController.h"
#include "service/host/SessionKey.h"
#include "service/host/TesselServer.h"

namespace ZT {

namespace {

void log(int level, const std::string& text) {
    logTo(Logger::getSharedInstance()->getLoggingComponent(AnalyticsController::kLogCategory),
          level, text);
}

// Pool and strand are the ones the base class uses for its own store jobs, so work from both
// classes shares one strand.
void submitStoreJob(_LambdaJob::Body body) {
    JobManager::getInstance().submitJob(makeLambdaJob(std::move(body)),
                                        AnalyticsControllerBase::kStorePool,
                                        AnalyticsControllerBase::kStoreStrand, 0);
}

// Runs in the constructor's initializer list. A throw leaves the static pointer in getInstance()
// uninitialised, so the next call attempts the creation again.
int64_t idleThresholdAtCreation() {
    const TesselServer* server = TesselServer::getInstance();
    const int64_t threshold = server != nullptr
                                  ? server->getResourceHandlerIdleThreshold()
                                  : ServerResourceHandlerWithIdleTracking::kIdleTimeoutSeconds;
    // Equality is refused too: with a period of 600 s, a threshold of 600 throws and 601 passes.
    if (threshold <= AnalyticsController::kSendUnsentEventDataInterval) {
        throw std::logic_error("The server's idle threshold of " + std::to_string(threshold) +
                               " s does not exceed the analytics period of " +
                               std::to_string(AnalyticsController::kSendUnsentEventDataInterval) +
                               " s: the analytics tasks would never run");
    }
    return threshold;
}

// Opens, checks, upgrades or rebuilds the store with the pass phrase the service derives from
// its session key; failures are logged by the store and surface as failed writes later.
void startStore() {
    const std::string version = TesselServer::getServerVersion().GetLegacyVersionString();
    std::string passPhrase;
    // Returning here leaves the store uninitialised but lets the constructor finish. The
    // constructor sets its flag before this call, so the start is not repeated.
    if (!SessionController::getInstance().deriveDatabasePassphrase(AnalyticsDb::kPassPhraseInput,
                                                                    passPhrase)) {
        log(kLogError, "The analytics store's pass phrase could not be derived");
        return;
    }
    // MaskedString reads the plain characters, so it has to be built before passPhrase is wiped.
    const MaskedString secret(passPhrase.c_str());
    WipeString(passPhrase);
    AnalyticsDb::initAnalyticsDatabase(AnalyticsSettings::get().databasePath,
                                       AnalyticsDb::kCreatorName, version, secret);
}

}  // namespace

// What a session start carries from job to job.
struct AnalyticsController::NewSession {
    Plenora::QvAnalyticsSession request;
    AnalyticsSessionDetails details;
    // prepareSession() fills this on either of its routes before storeSession() reads it.
    OptOutState state;
    // The promise startSession() gave its caller; whichever job ends the chain settles it.
    RefPtr<Promise<std::string>> result;
};

// ---- The opt-out cache ----

bool AnalyticsController::OptOutCache::find(const std::string& sessionId,
                                            OptOutState& state) const {
    ScopedLock lock(_mutex);
    const auto found = _states.find(sessionId);
    if (found == _states.end()) {
        return false;
    }
    // Copied out under the lock, so the caller works on a snapshot. On a miss the caller's state
    // is left untouched.
    state = found->second;
    return true;
}

void AnalyticsController::OptOutCache::set(const std::string& sessionId,
                                           const OptOutState& state) {
    ScopedLock lock(_mutex);
    _states[sessionId] = state;
}

// Looks up without inserting: a user who has not signed out in this process counts as 0 and gets
// no entry.
uint64_t AnalyticsController::OptOutCache::signOutsOf(const std::string& machineUser) const {
    ScopedLock lock(_mutex);
    const auto found = _signOuts.find(machineUser);
    return found == _signOuts.end() ? 0 : found->second;
}

void AnalyticsController::OptOutCache::refresh(const OptOutState& state, uint64_t signOuts) {
    ScopedLock lock(_mutex);
    // Example: a refresh starts at count 2, the user signs out (count 3), then the query result
    // arrives with signOuts 2. Since 3 differs from 2 the result is dropped, and the opt-out set
    // by the sign-out stands.
    const auto found = _signOuts.find(state.machineUser);
    if ((found == _signOuts.end() ? 0 : found->second) != signOuts) {
        return;  // the user signed out while the agreements were read
    }
    // One machine user may have several sessions, so the whole map is scanned. Just the two flags
    // change; machineUser is the matching key and stays.
    for (auto& entry : _states) {
        if (entry.second.machineUser == state.machineUser) {
            entry.second.optedOut = state.optedOut;
            entry.second.commOptedOut = state.commOptedOut;
        }
    }
}

// The count and the flags change under one lock, so a refresh sees both or neither. commOptedOut
// is left alone, because insertEvent() decides on optedOut.
void AnalyticsController::OptOutCache::signOut(const std::string& machineUser) {
    ScopedLock lock(_mutex);
    ++_signOuts[machineUser];
    for (auto& entry : _states) {
        if (entry.second.machineUser == machineUser) {
            entry.second.optedOut = 1;
        }
    }
}

// ---- Creation ----

AnalyticsController& AnalyticsController::getInstance() {
    // Made during the service's start-up, before any caller exists; never destroyed.
    static AnalyticsController* controller = new AnalyticsController();
    return *controller;
}

// The threshold check comes first: if it throws, no visitor has been registered and no store
// started. The raw pointer given to the user controller stays valid because the instance is never
// destroyed.
AnalyticsController::AnalyticsController() : _idleThreshold(idleThresholdAtCreation()) {
    UserController::getInstance().addVisitor(this);
    setProduction(AnalyticsSettings::get().production);
    static bool storeStarted = false;
    if (!storeStarted) {
        storeStarted = true;
        startStore();
    }
}

// ---- Sessions ----

RefPtr<Promise<std::string>> AnalyticsController::startSession(
    const Plenora::QvAnalyticsSession& request) const {
    log(kLogDebug, "startSession");
    // Shared ownership keeps the request and the promise alive until the last job or continuation
    // that captured them is gone.
    auto session = std::make_shared<NewSession>();
    session->request = request;
    session->result = Promise<std::string>::Create();
    // A reference of its own, so the return below need not touch the session once jobs may be
    // working on it.
    const RefPtr<Promise<std::string>> result = session->result;
    submitStoreJob([this, session]() {
        RefPtr<Promise<std::string>> open =
            _findSessionForHostSignature(session->request.hostSignature);
        // An empty id means that no open session was found, that the request had no signature or
        // that the lookup failed. Each of these goes on to create a session.
        open->then([this, session](const std::string& openId) {
            if (!openId.empty()) {
                session->result->resolve(openId);  // reused: no row, no event, no cache change
                return;
            }
            // The account lives in the product database, which is used on its strand only.
            ZTL::Database::GetSharedInstance().RunJob([this, session]() {
                prepareSession(session);
                return eJobSuccess;
            });
        });
        // Without this, a rejected lookup would leave the caller's promise unsettled, since the
        // continuation above handles success only.
        open->forwardFailure(session->result);
        return eJobSuccess;
    });
    return result;
}

void AnalyticsController::prepareSession(const std::shared_ptr<NewSession>& session) const {
    const Plenora::QvAnalyticsSession& request = session->request;
    AnalyticsSessionDetails& details = session->details;
    details.productId = request.productId;
    details.productLocale = request.productLocale;
    details.productBuildType = request.buildType;
    details.buildDescription = request.buildDescription;
    details.versionMajor = request.versionMajor;
    details.versionMinor = request.versionMinor;
    details.versionBug = request.versionBug;
    details.versionBuild = request.versionBuild;
    details.hostSignature = request.hostSignature;
    // An exception from the account lookup or the query set-up has to become a rejection here, or
    // the caller would not hear of it.
    try {
        TesselUserAccount account;
        if (!UserController::getInstance().findAccountForMachineUser(request.machineUser,
                                                                     account)) {
            // Without a signed-in account the machine user counts as opted out.
            session->state.optedOut = 1;
            // Kept even though there is no account: a later sign-in refresh finds the session by
            // this name and can lift the opt-out.
            session->state.machineUser = request.machineUser;
            session->state.commOptedOut = 1;
            submitStoreJob([this, session]() {
                storeSession(session);
                return eJobSuccess;
            });
            return;
        }
        details.userId = account.cid;
        RefPtr<Promise<OptOutState>> state = _queryOptOut(account);
        state->then([this, session](const OptOutState& optOut) {
            session->state = optOut;
            // The rule settles on the database strand; the store belongs to its own.
            submitStoreJob([this, session]() {
                storeSession(session);
                return eJobSuccess;
            });
        });
        state->forwardFailure(session->result);
    } catch (const std::exception& error) {
        session->result->reject(error.what());
    }
}

void AnalyticsController::storeSession(const std::shared_ptr<NewSession>& session) const {
    try {
        AnalyticsDb& store = AnalyticsDb::getInstance();
        // Another start with this signature may have stored its session since the first look.
        std::string openId;
        // Example: two starts with the same signature both find nothing at first. The first stores
        // its session; the second finds that id here and resolves with it instead of adding a row.
        // Starts without a signature skip this check, so they do not share sessions.
        if (!session->details.hostSignature.empty()) {
            AnalyticsDbReader::getSessionIdsForHostSignature(openId, session->details.hostSignature,
                                                             store);
        }
        if (!openId.empty()) {
            session->result->resolve(openId);
            return;
        }
        collectMachineFacts(session->details, session->state.optedOut);
        std::string sessionId;
        if (!AnalyticsWriter::createAnalyticSession(session->details, sessionId, store)) {
            session->result->reject(kSessionNotCreated);
            return;
        }
        // The start event is written whatever the user chose: it carries the opt-in flags.
        if (!AnalyticsWriter::insertEvent(toQvAnalyticsEvent(session->details, sessionId,
                                                             session->state.commOptedOut,
                                                             session->state.optedOut),
                                          store)) {
            session->result->reject(kStartEventNotStored);
        }
        // Must come before the resolve: insertEvent() drops events of sessions missing from the
        // cache, so a caller using the id at once could lose its first events.
        _optOutCache.set(sessionId, session->state);
        session->result->resolve(sessionId);
    } catch (const std::exception& error) {
        // The machine id cannot be made, or the store cannot be reached.
        log(kLogWarning, std::string("Unable to start an analytics session: ") + error.what());
        session->result->reject(error.what());
    }
}

// The opt-out is checked on the calling thread, before the base queues its store job. An opt-out
// that arrives after this check does not stop an event already queued.
RefPtr<Promise<bool>> AnalyticsController::insertEvent(
    const Plenora::QvoAnalyticsEvent& event) const {
    OptOutState state;
    if (!_optOutCache.find(event.sessionId, state) || state.optedOut == 1) {
        return Promise<bool>::Resolved(true);
    }
    return AnalyticsControllerBase::insertEvent(event);
}

// ---- Opt-out ----

RefPtr<Promise<AnalyticsController::OptOutState>> AnalyticsController::_queryOptOut(
    const ZTL::UserAccount& account) const {
    // Created before the query starts, so that an exception while starting it and a later query
    // failure both reach the caller as a rejection.
    RefPtr<Promise<OptOutState>> result = Promise<OptOutState>::Create();
    RefPtr<Promise<ZTL::UserAgreementList>> agreements;
    try {
        agreements = ZTL::UserAgreementIO(ZTL::Database::GetSharedInstance())
                         .queryAgreementsForUser(account);
    } catch (const std::exception& error) {
        result->reject(error.what());
        return result;
    }
    // Copied because the continuation may run after the account reference has gone.
    const std::string machineUser = account.machineUser;
    agreements->then([result, machineUser](const ZTL::UserAgreementList& list) {
        log(kLogDebug, "operator()");
        // Starts as optedOut 0, commOptedOut 1. A declined analytics agreement gives 1 and 1, even
        // with the communication consent accepted; no refusal but no consent keeps 0 and 1; no
        // refusal with the consent gives 0 and 0.
        OptOutState state;
        state.machineUser = machineUser;
        const bool declined = ZTL::hasDeclinedAnalyticsAgreement(list);
        if (declined) {
            log(kLogInfo, "user has opted out of analytics");
            state.optedOut = 1;
        } else {
            log(kLogInfo, "user's analytics will be sent");
        }
        if (!declined && ZTL::hasAcceptedTrialCommAgreement(list)) {
            state.commOptedOut = 0;
        }
        result->resolve(state);
    });
    agreements->forwardFailure(result);
    return result;
}

void AnalyticsController::_refreshOptOutCache(const ZTL::UserAccount& account) const {
    // Has to be read before the query starts. Read later, it would already include a sign-out made
    // meanwhile, and refresh() would apply the outdated result.
    const uint64_t signOuts = _optOutCache.signOutsOf(account.machineUser);
    _queryOptOut(account)->then(
        [this, signOuts](const OptOutState& state) { _optOutCache.refresh(state, signOuts); });
}

// Can switch events back on: if the agreements allow it, the refresh overwrites the opt-out that
// an earlier sign-out set on this user's sessions.
void AnalyticsController::visitLogin(const UserNotifications::Login& notification) {
    _refreshOptOutCache(notification.account());
}

void AnalyticsController::visitRefreshed(const UserNotifications::Refreshed& notification) {
    _refreshOptOutCache(notification.account());
}

// Takes effect at once, without a query, and makes refreshes still under way for this user lose.
void AnalyticsController::visitLogout(const UserNotifications::Logout& notification) {
    _optOutCache.signOut(notification.account().machineUser);
}

// ---- The idle gate ----

bool AnalyticsController::isServiceInUse() const {
    const TesselServer* server = TesselServer::getInstance();
    if (server == nullptr) {
        return false;
    }
    // The comparison is strict: with a threshold of 900 s, a last request 899 s ago counts as in
    // use and one 900 s ago does not.
    return TaskClock::current()->nowSeconds() - server->getLastRequestTime() < _idleThreshold;
}

// A skipped run resolves true, so an idle service does not look like a failed task. The events
// stay in the store for a later run.
RefPtr<Promise<bool>> AnalyticsController::sendUnsentEventData() {
    return isServiceInUse() ? AnalyticsControllerBase::sendUnsentEventData()
                            : Promise<bool>::Resolved(true);
}

// Gated like sendUnsentEventData(); while idle, the base's counts are not rebuilt either.
RefPtr<Promise<bool>> AnalyticsController::checkSessionFillLevel() {
    return isServiceInUse() ? AnalyticsControllerBase::checkSessionFillLevel()
                            : Promise<bool>::Resolved(true);
}

// Gated as well, so sent events stay in the store until a run while the service is in use.
RefPtr<Promise<bool>> AnalyticsController::cleanSentEventData() {
    return isServiceInUse() ? AnalyticsControllerBase::cleanSentEventData()
                            : Promise<bool>::Resolved(true);
}

}  // namespace ZT
