#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace Plenora {

// "/qvo/v1/authorize": where a program of the local API says who it is and for which machine
// user it acts, and gets an access token for the other resources of "/qvo/v1" (ApiClientRegistry).
// The token is bound to the peer that registered it; a peer that is not privileged may register
// only for its own user (or for none).
class AuthorizationResource : public ZT::ServerResourceHandlerBase {
  public:
    static constexpr int16_t kBadRequest = 400;
    static constexpr int16_t kForbidden = 403;
    static constexpr int16_t kNotFound = 404;

    const char* getResourceName() const override { return ZT::ServicePaths::Qvo::kAuthorize; }
    // Registers the QVAuthRequest of the content and answers its QVAuthResponse.
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
};

}  // namespace Plenora
