#pragma once

#include <cstdint>
#include <string>

#include "foundation/RefPtr.h"
#include "model/UninstallTaskActivityProgress.h"
#include "service/taskmodel/TesselTaskActivityProgress.h"

namespace ZT {

class UninstallRequest;

// The task activity of an uninstall that the service runs. The removal of each product's files
// (an UninstallProductActivity) reports to this task; the context names the product in the
// catalogue's form.
class UninstallActivityProgress : public TesselStreamTask<UninstallTaskActivityProgress> {
  public:
    // The request may be empty.
    UninstallActivityProgress(const RefPtr<UninstallRequest>& request, const int64_t& taskId,
                              int64_t eventStreamRequestId);
    ~UninstallActivityProgress() override;

    const RefPtr<UninstallRequest>& getRequest() const { return _request; }

  protected:
    bool getProductIdentifier(std::string& identifier) const override;
    std::string contentIdentifier(const std::string& productIdentifier) const override;

  private:
    const RefPtr<UninstallRequest> _request;
};

}  // namespace ZT
