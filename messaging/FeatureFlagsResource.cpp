/*
 * Serves the current flag set to GET requests while another thread may swap it. Both sides hold
 * the lock just long enough to copy or exchange a handle, so sending an answer does not block a
 * swap.
 */
#include "messaging/FeatureFlagsResource.h"

#include "foundation/FeatureFlags.h"
#include "foundation/Preferences.h"  // FeatureFlags holds one
#include "messaging/ServerRequest.h"

namespace ZT {

FeatureFlagsResource::FeatureFlagsResource() : _flags(new FeatureFlags()) {}

FeatureFlagsResource::FeatureFlagsResource(const RefPtr<FeatureFlags>& flags)
    : FeatureFlagsResource() {
    // Inside a constructor this virtual call reaches this class's setFlags, not an override.
    setFlags(flags);
}

FeatureFlagsResource::~FeatureFlagsResource() = default;

void FeatureFlagsResource::setFlags(const RefPtr<FeatureFlags>& flags) {
    RefPtr<FeatureFlags> installed = flags ? flags : RefPtr<FeatureFlags>(new FeatureFlags());
    RefPtr<FeatureFlags> previous;  // released after unlocking
    ScopedLock lock(_flagsMutex);
    previous = _flags;
    _flags = installed;
}

int16_t FeatureFlagsResource::handleGetRequest(const RefPtr<ServerRequest>& request) {
    RefPtr<FeatureFlags> flags;
    {
        // The local handle keeps the set alive if setFlags replaces it during the answer.
        ScopedLock lock(_flagsMutex);
        flags = _flags;
    }
    if (!flags) {
        return kInternalError;
    }
    if (request->getMessageWriter()) {
        request->respond(*flags);
    }
    return 0;
}

}  // namespace ZT
