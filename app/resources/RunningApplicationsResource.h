#pragma once

#include <functional>
#include <string>

#include "foundation/Mutex.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class HostDetectionConfig;
class LoggingComponent;
class Processes;

// "runningapplications": the known host applications that are running now, matched from the
// process table against the host-detection configuration (the service's file, else the built-in
// one). The configuration is read on the first request and kept; the process table is read for
// every request, on the default pool.
class RunningApplicationsResource : public ServerResourceHandlerBase {
  public:
    // Takes a fresh snapshot: 0, or an error number when the process table cannot be read.
    using ProcessReader = std::function<int(Processes& processes)>;

    static constexpr const char* kName = "runningapplications";
    static constexpr const char* kLogComponent = "RunningApplications";
    static constexpr int16_t kBadRequest = 400;

    explicit RunningApplicationsResource(ProcessReader reader = ProcessReader());
    ~RunningApplicationsResource() override;

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return kName; }

    // The service's file when it reads, else the built-in configuration; never empty.
    RefPtr<HostDetectionConfig> loadHostDetectionConfig();
    // The service's host-detection file, under the shared folder.
    static std::string hostDetectionConfigPath();
    // The application and the service themselves are never reported.
    static bool shouldIgnoreApp(const std::string& identifier);

  private:
    std::string listRunning(const RefPtr<HostDetectionConfig>& config);

    ProcessReader _reader;
    Mutex _mutex;
    RefPtr<HostDetectionConfig> _config;
    LoggingComponent* _log;
};

}  // namespace ZT
