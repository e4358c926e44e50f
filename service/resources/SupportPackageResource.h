#pragma once

#include <cstdint>

#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class LoggingComponent;

// "/tessel/v1/supportpackage/upload" (POST): hands a support-package upload to the task
// controller and answers {"status": 200, "message": "Upload job has been submitted",
// "taskRecord": {...}} at once; the task reports the rest on the event stream. A request whose
// machine user is not the peer's own user needs a privileged peer (403). The package file is
// never opened here.
class SupportPackageResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kResourceName = ServicePaths::Tessel::SupportPackage::kName;
    static constexpr const char* kUploadPartName = ServicePaths::Tessel::SupportPackage::kUpload;
    static constexpr const char* kSubmittedMessage = "Upload job has been submitted";
    static constexpr const char* kNotConfiguredMessage = "Upload task not configured";

    SupportPackageResource();
    ~SupportPackageResource() override;

    const char* getResourceName() const override { return kResourceName; }

  private:
    void _configureUploadPackage();
    int16_t handleUpload(const RefPtr<ServerRequest>& request);

    LoggingComponent* _log;
};

}  // namespace ZT
