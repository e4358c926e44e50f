#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/api/SxBridgeBase.h"

namespace SX_2_3 {

class SxApiRequest;

// The bridge of a web view: it also carries the page's URL-scheme requests out to their
// endpoint, with the request's writer parked in the transport's pool under the message's "mwId".
class SxBridge : public SxBridgeBase {
  public:
    explicit SxBridge(const std::string& id);
    ~SxBridge() override;

    // False for an empty handle, a request that cannot be converted, or a message nobody takes
    // (its writer then leaves the pool again, so the request is still answered).
    virtual bool submitApiRequest(const RefPtr<SxApiRequest>& request);
};

}  // namespace SX_2_3
