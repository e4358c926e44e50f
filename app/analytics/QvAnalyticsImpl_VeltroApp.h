#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/analytics/QvAnalyticsAPI.h"
#include "app/analytics/QvAnalyticsQvoClient.h"

namespace QvAnalytics {

// The application's analytics: the session id, the sender and its worker, the frame counter
// and the error handler. Codes and their messages go to the handler when one is set.
class QvAnalyticsImpl_VeltroApp : public QvAnalyticsAPI {
  public:
    static constexpr const char* kNoSessionForEvent =
        "A valid QvAnalytics session is required to send an QvAnalytics event.";
    static constexpr const char* kNoSessionToEnd = "No QvAnalytics session available";
    static constexpr const char* kSessionOpen =
        "An QvAnalytics session is already available. End current session before creating a "
        "new session";
    static constexpr const char* kNoSessionAcquired =
        "An QvAnalytics session could not be acquired";
    static constexpr const char* kFrameCountKey = "frame.count";

    QvAnalyticsImpl_VeltroApp() = default;
    ~QvAnalyticsImpl_VeltroApp() override = default;

    int initQvAnalyticsSession(const ProductDescriptor& product,
                               const std::string& hostSignature) override;
    int submitQvAnalyticsEvent(QvAnalyticsEvent& event) override;
    int endQvAnalyticsSession(bool leaveSessionOpen) override;
    int endQvAnalyticsSessionPellix(uint64_t pellixFeaturesUsed) override;
    int setErrorHandler(QvAnalyticsErrorHandler handler) override;
    int incrementFrameRender(int threshold, const std::string& eventName) override;
    int submitFrameRender(const std::string& eventName) override;
    int configure(const QvAnalyticsConfiguration&) override { return kQvAnalyticsOK; }
    int assignUser(const QvAnalyticsUser&) override { return kQvAnalyticsOK; }

    std::string sessionId() const;
    int32_t frameCount() const { return _frameCount; }
    QvAnalyticsQvoClient& qvoClient() { return _client; }

  private:
    int fail(int code, const std::string& message);
    int endSession(const Plenora::EndSessionParams& params);

    mutable std::mutex _sessionMutex;  // guards the id only; submitters read it
    std::string _sessionId;
    QvAnalyticsQvoClient _client;
    std::atomic<int32_t> _frameCount{0};
    std::atomic<QvAnalyticsErrorHandler> _errorHandler{nullptr};
};

// The process's analytics, made on first use and never destroyed.
class QvAnalyticsFactory {
  public:
    static QvAnalyticsImpl_VeltroApp* getQvAnalyticsImpl();
};

}  // namespace QvAnalytics
