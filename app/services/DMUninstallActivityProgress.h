#pragma once

#include <cstdint>
#include <string>

#include "app/services/DMUninstallRequest.h"
#include "app/services/ZTATaskActivityProgress.h"
#include "foundation/RefPtr.h"
#include "model/UninstallTaskActivityProgress.h"

namespace ZT {

// The page's name of a product: "com" or "org" identifiers of four parts become
// "tarnby.products.<third>.<fourth>", of three parts "tarnby.suites.<third>.release" (empty parts
// from repeated dots do not count); every other identifier stays as it is.
std::string pageContentIdentifier(const std::string& productIdentifier);

// The page's record of one uninstall that the privileged helper carries out: stage 1 while the
// helper works, each removed file one work item, stage 2 when the helper reports success. Its
// event-stream request id is 0.
class DMUninstallActivityProgress : public ZTATaskActivityProgress<UninstallTaskActivityProgress> {
  public:
    // The request may be empty.
    DMUninstallActivityProgress(const RefPtr<DMUninstallRequest>& request, const int64_t& taskId);
    ~DMUninstallActivityProgress() override;

    const RefPtr<DMUninstallRequest>& getRequest() const { return _request; }

  protected:
    bool getProductIdentifier(std::string& identifier) const override;
    std::string contentIdentifier(const std::string& productIdentifier) const override;

  private:
    const RefPtr<DMUninstallRequest> _request;
};

}  // namespace ZT
