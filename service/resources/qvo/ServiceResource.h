#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {
class TesselServer;
}  // namespace ZT

namespace Plenora {

class QVServiceLogRequest;

// "/qvo/v1/service": GET describes the running service; POST "log" writes one client line into
// the service's log, from a job after the empty reply has gone out (so lines of one client may
// land out of order).
//
// The line is outside text in root's log: control characters are escaped so that one request
// stays one line, the text is cut at kMaxClientLogLineBytes, and a client names at most
// kMaxClientLogCategories new categories (log4cpp never frees one); other names go to "External".
class ServiceResource : public ZT::ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = "service";
    static constexpr const char* kPlatform = "linux;x86_64";
    static constexpr const char* kApiVersion = "2.0";
    static constexpr const char* kDefaultCategory = "External";
    static constexpr const char* kRedactedText = "--redacted: enc not supported yet--";
    static constexpr size_t kMaxClientLogLineBytes = 4096;
    static constexpr size_t kMaxComponentNameBytes = 64;
    static constexpr size_t kMaxClientLogCategories = 256;

    explicit ServiceResource(ZT::TesselServer& server);
    ~ServiceResource() override;

    const char* getResourceName() const override { return kResourceName; }
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;

    // The text as it goes into the log: control characters escaped, cut at the line cap on a
    // character boundary.
    static std::string sanitizeLogText(const std::string& text);
    // 1 to kMaxComponentNameBytes of letters, digits, ".", "_" and "-".
    static bool isValidComponentName(const std::string& name);
    // Writes the request's line (what the log job does).
    void writeLogLine(const QVServiceLogRequest& request);

  private:
    int16_t handleLogPost(const RefPtr<ZT::ServerRequest>& request);
    // The category a client's name writes under.
    std::string categoryFor(const std::string& componentName);

    ZT::TesselServer& _server;
    ZT::Mutex _categoriesMutex;  // guards the set below
    std::set<std::string> _clientCategories;
};

}  // namespace Plenora
