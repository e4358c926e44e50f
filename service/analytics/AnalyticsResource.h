#pragma once

#include <cstdint>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {
class AnalyticsControllerBase;
}  // namespace ZT

namespace Plenora {

// "/qvo/v1/analytics": clients open analytics sessions ("startsession"), store their events
// ("storeevent") and end them ("endsession"), each an UPDATE answered with a
// QvAnalyticsResponse once the controller has done the work; a GET on "sendhome" uploads a fixed
// sample event. Handlers return at once and reply from the job or promise that finishes the work,
// so the service socket's I/O thread is never held.
//
// A session is attributed to the machine user its content names: a peer that is not privileged
// may name only its own user (403, nothing stored). A reader error never escapes a handler: it
// becomes the part's failure reply.
class AnalyticsResource : public ZT::ServerResourceHandlerBase {
  public:
    // statusCode of the replies; 0 is success.
    static constexpr int64_t kSessionNotStarted = -1;
    static constexpr int64_t kSessionNotEnded = -2;
    static constexpr int64_t kEventNotStored = -3;
    static constexpr int64_t kEventStoreFailed = -4;
    static constexpr int16_t kForbidden = 403;

    // The controller is not owned; it must outlive the resource (the service's lives with the
    // process).
    explicit AnalyticsResource(const ZT::AnalyticsControllerBase& controller);

    const char* getResourceName() const override { return ZT::ServicePaths::Qvo::Analytics::kName; }

  private:
    void _configureStartSession();
    void _configureEndSession();
    void _configureStoreEvent();
    void _configureSendHome();

    const ZT::AnalyticsControllerBase& _controller;
};

}  // namespace Plenora
