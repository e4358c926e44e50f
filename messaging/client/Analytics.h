#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messaging/ServicePaths.h"
#include "messaging/client/FailableResponse.h"
#include "model/AnalyticsRecords.h"

namespace Plenora {

class ServiceClientBase;

// The options of "endsession".
struct EndSessionParams {
    bool leaveSessionOpen = false;
    bool isPellix = false;
    int64_t pellixFeaturesUsed = 0;
};

// The analytics requests of the service client ("/qvo/v1/analytics/..."), a feature set mixed
// into ServiceClientBase. Each is synchronous, sent with UPDATE without session or encryption,
// and answers the reply, or an error whose "errorDomain" names the operation.
class Analytics {
  public:
    static constexpr const char* kStartSessionPath =
        ZT::ServicePaths::Qvo::Analytics::kStartSessionPath;
    static constexpr const char* kStoreEventPath =
        ZT::ServicePaths::Qvo::Analytics::kStoreEventPath;
    static constexpr const char* kEndSessionPath =
        ZT::ServicePaths::Qvo::Analytics::kEndSessionPath;

    FailableResponse<QvAnalyticsResponse> initAnalyticsSession(
        const std::string& productId, const std::string& buildType, int64_t major, int64_t minor,
        int64_t bug, int64_t build, const std::string& buildDescription,
        const std::string& hostSignature, const std::string& productLocale) const;
    FailableResponse<QvAnalyticsResponse> submitAnalyticsEvent(
        const std::string& sessionId, const std::string& eventName,
        const std::vector<std::pair<std::string, std::string>>& parameters) const;
    FailableResponse<QvAnalyticsResponse> endAnalyticsSession(const std::string& sessionId,
                                                              const EndSessionParams& params) const;

  protected:
    Analytics() = default;
    ~Analytics() = default;

  private:
    struct Operation;
    template <class Record>
    FailableResponse<QvAnalyticsResponse> request(const Operation& operation,
                                                  const Record& record) const;
};

}  // namespace Plenora
