#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {
class RequestPeer;
class TesselServer;
}  // namespace ZT

namespace Plenora {

class QVServiceLogRequest;

// "/qvo/v1/service": GET describes the running service; POST "log" writes one client line into
// the service's log, from a job after the empty reply has gone out (so lines of one client may
// land out of order).
//
// The line is outside text in root's log, from any local user. It goes under a category of its
// own, kClientCategory, led by the writer's uid and the component the client named, so that it
// cannot pass for a line of the service's: "[CRIT] client: uid 1000 TesselServer: text".
// Control characters are escaped so that one request stays one line, the text is cut at
// kMaxClientLogLineBytes, and the lines of a user that is not privileged are rate-limited
// (PeerLogThrottle).
class ServiceResource : public ZT::ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = ZT::ServicePaths::Qvo::Service::kName;
    static constexpr const char* kPlatform = "linux;x86_64";
    static constexpr const char* kApiVersion = "2.0";
    // The component of a line whose client named none, or no valid one.
    static constexpr const char* kDefaultCategory = "External";
    // The one category that every client line goes under.
    static constexpr const char* kClientCategory = "client";
    static constexpr const char* kRedactedText = "--redacted: enc not supported yet--";
    static constexpr size_t kMaxClientLogLineBytes = 4096;
    static constexpr size_t kMaxComponentNameBytes = 64;

    explicit ServiceResource(ZT::TesselServer& server);
    ~ServiceResource() override;

    const char* getResourceName() const override { return kResourceName; }
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;

    // The text as it goes into the log: control characters escaped, cut at the line cap on a
    // character boundary.
    static std::string sanitizeLogText(const std::string& text);
    // 1 to kMaxComponentNameBytes of letters, digits, ".", "_" and "-".
    static bool isValidComponentName(const std::string& name);
    // The text of the writer's line: "uid <uid> <component>: <sanitised text>".
    static std::string clientLineText(const QVServiceLogRequest& request,
                                      const ZT::RequestPeer& writer);
    // Writes the request's line for the writer (what the log job does).
    static void writeLogLine(const QVServiceLogRequest& request, const ZT::RequestPeer& writer);

  private:
    int16_t handleLogPost(const RefPtr<ZT::ServerRequest>& request);

    ZT::TesselServer& _server;
};

}  // namespace Plenora
