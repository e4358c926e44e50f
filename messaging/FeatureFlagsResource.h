#pragma once

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class FeatureFlags;

// "featureFlags": GET answers the flags as {"<name>": {"enabled": bool}, ...}. It always holds a
// flag set: until the real one is installed, and whenever an empty handle is given, an empty
// placeholder answers {}.
class FeatureFlagsResource : public ServerResourceHandlerBase {
  public:
    FeatureFlagsResource();
    explicit FeatureFlagsResource(const RefPtr<FeatureFlags>& flags);
    ~FeatureFlagsResource() override;

    int16_t handleGetRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override { return "featureFlags"; }
    // May be called at any time, from any thread.
    virtual void setFlags(const RefPtr<FeatureFlags>& flags);

  private:
    Mutex _flagsMutex;  // a GET never reads the handle while setFlags replaces it
    RefPtr<FeatureFlags> _flags;
};

}  // namespace ZT
