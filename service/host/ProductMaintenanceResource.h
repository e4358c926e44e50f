#pragma once

#include <cstdint>
#include <string>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"
#include "service/host/ProductMaintenanceTasks.h"

namespace ZT {

// The maintenance resource "product". Its part "backupProductDb" (POST) starts a backup of the
// product database on the database strand and answers at once: the client learns that the
// backup started, not how it ended. The body may name the file ({"outputPath": "..."}); root
// writes there, so only a file inside the backup folder, reached through no symbolic link, is
// accepted (400 otherwise). Only a privileged peer reaches it (see the maintenance node).
class ProductMaintenanceResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = ServicePaths::Tessel::Maintenance::kProduct;
    static constexpr const char* kBackupPartName = "backupProductDb";
    static constexpr const char* kOutputPathKey = "outputPath";

    explicit ProductMaintenanceResource(const ProductMaintenanceTasks& tasks);

    const char* getResourceName() const override { return kResourceName; }

    // The requested path, normalised, when it names a file inside the folder and no symbolic
    // link lies on its way from the folder (the folder included); false with the reason.
    static bool confineOutputPath(const std::string& requested, const std::string& folder,
                                  std::string& path, std::string& error);

  protected:
    void _configurePartExtensions();

  private:
    int16_t handleBackupRequest(const RefPtr<ServerRequest>& request);

    ProductMaintenanceTasks _tasks;
};

}  // namespace ZT
