// Confines an arbitrary client-named output path to a backup folder below the test root: what is
// accepted must be a normalised path inside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/host/ProductMaintenanceResource.h"
#include "service/host/ProductMaintenanceTasks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = ZT::ProductMaintenanceTasksOptions::defaultBackupFolder();
    std::string requested(reinterpret_cast<const char*>(data), size);
    // Seeds name the folder by a marker, so they stay valid under any root.
    const std::string marker = "@BACKUP@";
    const size_t at = requested.find(marker);
    if (at != std::string::npos) {
        requested.replace(at, marker.size(), folder);
    }
    std::string path;
    std::string error;
    if (!ZT::ProductMaintenanceResource::confineOutputPath(requested, folder, path, error)) {
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    const bool inside = path.size() > folder.size() + 1 &&
                        path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    if (!inside || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos || path.find("//") != std::string::npos ||
        path.back() == '/' || path.find('\0') != std::string::npos) {
        std::abort();
    }
    return 0;
}
