#pragma once

#include <cstdint>
#include <string>

namespace QvAnalytics {

class QvAnalyticsEvent;

struct ProductVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t bug = 0;
    uint16_t build = 0;
};

// Build types as the descriptor carries them; the service is sent their names.
enum BuildType : uint16_t {
    kBuildUndefined = 0,
    kBuildProduction = 1,
    kBuildAlpha = 2,
    kBuildBeta = 4,
    kBuildQA = 8,
};

// The product that opens a session.
struct ProductDescriptor {
    std::string productId;
    uint16_t buildType = kBuildUndefined;
    ProductVersion version;
    std::string buildDescription;
    std::string productLocale;
};

// Handed to the error handler for the duration of the call.
struct QvAnalyticsError {
    int code = 0;
    std::string message;
};

using QvAnalyticsErrorHandler = void (*)(const QvAnalyticsError& error);

struct QvAnalyticsConfiguration {};
struct QvAnalyticsUser {};

// Result codes of the analytics operations.
enum : int {
    kQvAnalyticsOK = 0,
    kQvAnalyticsNoSession = 1003,
    kQvAnalyticsSessionOpen = 1004,
    kQvAnalyticsNoSessionAcquired = 1005,
    kQvAnalyticsAlreadySubmitted = 1006,
};

// The application's analytics: one session at a time, events submitted from any thread.
class QvAnalyticsAPI {
  public:
    virtual ~QvAnalyticsAPI() = default;

    virtual int initQvAnalyticsSession(const ProductDescriptor& product,
                                       const std::string& hostSignature) = 0;
    // Queues the event and returns at once; marks it submitted on success.
    virtual int submitQvAnalyticsEvent(QvAnalyticsEvent& event) = 0;
    virtual int endQvAnalyticsSession(bool leaveSessionOpen) = 0;
    virtual int endQvAnalyticsSessionPellix(uint64_t pellixFeaturesUsed) = 0;
    virtual int setErrorHandler(QvAnalyticsErrorHandler handler) = 0;
    virtual int incrementFrameRender(int threshold, const std::string& eventName) = 0;
    virtual int submitFrameRender(const std::string& eventName) = 0;
    virtual int configure(const QvAnalyticsConfiguration& configuration) = 0;
    virtual int assignUser(const QvAnalyticsUser& user) = 0;
};

// Opens the application's session, then installs `handler` (when given), so that the
// failures of the start itself reach no handler.
int INIT_QVANALYTICS(const std::string& productId, uint16_t buildType,
                     const ProductVersion& version, const std::string& buildDescription,
                     QvAnalyticsErrorHandler handler, const std::string& hostSignature,
                     const std::string& productLocale);
// Ends the session, delivering what is queued first (within a bounded time).
int END_QVANALYTICS();

}  // namespace QvAnalytics
