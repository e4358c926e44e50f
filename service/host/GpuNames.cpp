#include "service/host/GpuNames.h"

#include <mutex>

#include "foundation/GpuDevices.h"
#include "foundation/Logger.h"

namespace ZT {

namespace {
constexpr const char* kGpuLogComponent = "ZT::GpuDetect";
constexpr const char* kUnknownDevices = "Unknown GPU devices";
}  // namespace

std::string GetGpuNames() {
    // One lock for the whole fill: two first callers must not both list and write the cache.
    static std::mutex mutex;
    static std::string cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.empty()) {
        try {
            for (const std::string& name : GpuDevices::listNames()) {
                cache += name + " ";
            }
        } catch (...) {
            cache = kUnknownDevices;
        }
        logTo(Logger::getSharedInstance()->getLoggingComponent(kGpuLogComponent), kLogInfo,
              "Gpu Names: " + cache);
    }
    return cache;
}

}  // namespace ZT
