#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/Promise.h"
#include "foundation/RefPtr.h"

namespace Plenora {
class QvAnalyticsSession;
class QvAnalyticsSessionEnd;
class QvoAnalyticsEvent;
}  // namespace Plenora

namespace ZT {

struct AnalyticsSessionDetails;

// The analytics work that does not depend on a user's opt-out state: storing an event, ending a
// session, setting a session's user, finding an open session by host signature, and the
// periodic work (uploading unsent events in sweeps of widening windows, uploading a session
// early when it holds many unsent events, deleting what was sent).
//
// Every operation returns a promise at once and does its work in a job on the store's strand
// "kx.s.axdb"; uploads run one at a time on "kx.s.mats" and hold that thread for the whole
// request. The ids of events in an upload in flight stay in a set owned by "kx.s.axdb" until the
// upload's marking job (or its failure) releases them, so no event goes out in two uploads.
class AnalyticsControllerBase {
  public:
    static constexpr const char* kStorePool = "kx.p.axdb";
    static constexpr const char* kStoreStrand = "kx.s.axdb";
    static constexpr const char* kUploadPool = "kx.p.mats";
    static constexpr const char* kUploadStrand = "kx.s.mats";

    // A session with more unsent events than this is uploaded by the fill-level check.
    static constexpr int64_t kFillLevel = 1000;
    // Sweep windows: sessions that started within 2 days, then 5, 8, 11 and 14, then 2 again.
    static constexpr int64_t kSweepBaseWindowSeconds = 2 * 24 * 3600;
    static constexpr int64_t kSweepWindowStepSeconds = 3 * 24 * 3600;
    static constexpr int kSweepWindowSteps = 5;

    // The maker's reverse-DNS prefix of the event names the service makes itself.
    static constexpr const char* kEventNamePrefix = "com.veltro.";
    // The service's bundle identifier, sent as "product.authClass".
    static constexpr const char* kServiceBundleIdentifier = "com.veltro.tessel";
    // What collectMachineFacts takes for a user who opted out: the machine id and OS name only.
    static constexpr int32_t kOptedOutLevel = 1;
    // The operating-system name's prefix.
    static constexpr const char* kOsNamePrefix = "Linux: ";

    AnalyticsControllerBase();
    virtual ~AnalyticsControllerBase();
    AnalyticsControllerBase(const AnalyticsControllerBase&) = delete;
    AnalyticsControllerBase& operator=(const AnalyticsControllerBase&) = delete;

    // ---- Periodic work; resolve true also when there was nothing to do or an upload failed,
    // false only when the job failed. ----

    // Uploads the unsent events of the sessions in the current sweep window, as one upload.
    virtual RefPtr<Promise<bool>> sendUnsentEventData();
    // Uploads each session with more than kFillLevel unsent events, whatever its age.
    virtual RefPtr<Promise<bool>> checkSessionFillLevel();
    // Deletes sent events, stale sessions and events without a session.
    virtual RefPtr<Promise<bool>> cleanSentEventData();

    virtual RefPtr<Promise<std::string>> startSession(
        const Plenora::QvAnalyticsSession& session) const = 0;
    // Writes the end time and the session-end event (a critical job: shutdown waits for it).
    // With leaveSessionOpen it resolves with the id and touches nothing.
    virtual RefPtr<Promise<std::string>> endSession(
        const Plenora::QvAnalyticsSessionEnd& end) const;
    // Stores the event; false for an event without a session id.
    virtual RefPtr<Promise<bool>> insertEvent(const Plenora::QvoAnalyticsEvent& event) const;
    virtual RefPtr<Promise<bool>> updateSessionUserId(const std::string& userId,
                                                      const std::string& sessionId) const;

    // The id of an open session with the signature, or the empty text (at once for an empty
    // signature).
    RefPtr<Promise<std::string>> _findSessionForHostSignature(
        const std::string& hostSignature) const;

    void setProduction(bool production) { _production = production; }
    bool isProduction() const { return _production; }

    // ---- Event conversion and identifiers (stateless, any thread) ----

    // SHA-512 of the bytes; false (digest untouched) when it cannot be computed.
    static bool digestBytes(const std::string& bytes, std::vector<uint8_t>& digest);
    // 128 lower-case hexadecimal digits of SHA-512(prefix + value); empty for an empty value.
    static std::string hashIdentifier(const std::string& value);
    static std::string hashIdentifier(const std::string& prefix, const std::string& value);
    // Fills the machine and processor fields of a new session. At kOptedOutLevel only the
    // machine id and the OS name. Throws when the machine id cannot be made.
    static void collectMachineFacts(AnalyticsSessionDetails& details, int32_t level);
    static Plenora::QvoAnalyticsEvent toQvSessionEndEvent(const Plenora::QvAnalyticsSessionEnd& end);

  protected:
    // Uploads the session's unsent events (of any age). On the store strand.
    void sendData(const std::string& sessionId);
    // Uploads the unsent events of the sessions within the sweep window, then widens the window.
    void sendData(const std::vector<std::string>& sessionIds);

  private:
    // What one upload carries: the payload and, per session, the ids of the events in it.
    struct UploadBatch {
        std::string payload;
        std::map<std::string, std::vector<int64_t>> eventIds;
    };

    // Appends the lines of the session's unsent events that are not in flight. On the store
    // strand.
    void addSessionToBatch(const std::string& sessionId, UploadBatch& batch);
    // Takes the batch's events into the in-flight set and submits its upload.
    void submitUpload(UploadBatch batch);
    void releaseInFlight(const UploadBatch& batch);

    // Only the fill-level check takes it.
    Mutex _unsentCountsMutex;
    std::map<std::string, int64_t> _unsentCounts;
    bool _production = false;
    // Events in an upload in flight; only jobs on the store strand touch it.
    std::set<int64_t> _inFlight;
    // 0 to kSweepWindowSteps - 1; advanced by sweeps that found sessions with unsent events.
    uint8_t _windowStep = 0;
};

}  // namespace ZT
