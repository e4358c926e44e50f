// Host-detection configurations from arbitrary bytes: reading must never crash, and every
// application it keeps must carry an identifier and a usable platform part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Processes.h"
#include "model/HostDetectionConfig.h"

// The result of initWithJson is not looked at, so applications kept from a document that failed to
// read are held to the same rules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZT::HostDetectionConfig configuration;
    configuration.initWithJson(input);
    // One process has a name and a path, the other has both blank, so matching also runs against
    // empty text.
    const ZT::Processes processes(std::vector<ZT::ProcessInfo>{
        {1, 0, "Resolve", "/opt/resolve/bin/Resolve"}, {2, 0, "", ""}});
    std::vector<ZT::ProcessInfo> found;
    for (const auto& application : configuration.getApplications()) {
        // An application needs a non-empty identifier and at least one of the three platform
        // parts.
        if (application->getApplicationIdentifier().empty() ||
            !(application->getMacos() || application->getWindows() || application->getLinux())) {
            std::abort();
        }
        for (const auto& part :
             {RefPtr<ZT::HostApplicationPlatformPropsCommon>(application->getMacos()),
              RefPtr<ZT::HostApplicationPlatformPropsCommon>(application->getWindows()),
              application->getPlatformProps()}) {
            // Absent parts are null and passed over; one that is present must give a process name
            // or a process part, as either is enough.
            if (part && part->getProcessName().empty() && part->getProcessPart().empty()) {
                std::abort();
            }
            if (part && part->isProcessRunning(processes, found) == found.empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
