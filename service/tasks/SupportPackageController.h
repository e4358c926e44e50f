#pragma once

#include <cstdint>

namespace ZTL {
class UserAccount;
}  // namespace ZTL

namespace ZT {

class LoggingComponent;
class UploadSupportPackageRequest;

// Uploads support packages for the upload task. The service transfers nothing: every upload
// answers 500, so an upload task that reaches this step ends with the upload error.
class SupportPackageController {
  public:
    static constexpr int32_t kUploadNotAvailable = 500;

    // Made once, on first use, whichever upload job asks first; never destroyed.
    static SupportPackageController& getInstance();

    // An HTTP-style status, 0 on success. The package is never opened.
    int32_t uploadPackage(const UploadSupportPackageRequest& request,
                          const ZTL::UserAccount& account);

  private:
    SupportPackageController();
    ~SupportPackageController() = delete;

    LoggingComponent* _log;
};

}  // namespace ZT
