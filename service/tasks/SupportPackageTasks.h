#pragma once

#include "foundation/RefPtr.h"

namespace ZT {

class TesselTaskRecord;
class UploadSupportPackageRequest;

// The task controller's support-package upload, as the support-package resource reaches it: the
// controller registers it in the interface store; until then there is none and the resource
// answers that the upload task is not configured.
class SupportPackageTasks {
  public:
    virtual ~SupportPackageTasks() = default;
    // Starts the upload task and answers its record at once (null when no task was made); the
    // task reports the rest through its activity's events. May throw std::runtime_error (500)
    // or std::invalid_argument (400).
    virtual RefPtr<TesselTaskRecord> uploadSupportPackage(
        const RefPtr<UploadSupportPackageRequest>& request) = 0;
};

}  // namespace ZT
