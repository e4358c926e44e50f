#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace Plenora {

// "/qvo/v1/user": for a program that holds an access token of "/qvo/v1/authorize" (in the
// "Authorization: Bearer" header or the "accessToken" parameter), GET reads the profile of the
// account signed in for the machine user of its registration, and POST signs that user in with a
// user name and a password (the identity service's password grant). A token that is missing,
// unknown, lapsed or registered by another user is answered 404 "Auth session is missing".
class UserResource : public ZT::ServerResourceHandlerBase {
  public:
    static constexpr int16_t kBadRequest = 400;
    static constexpr int16_t kNotFound = 404;
    static constexpr const char* kAuthSessionMissing = "Auth session is missing";

    const char* getResourceName() const override { return ZT::ServicePaths::Qvo::kUser; }
    int16_t handleGetRequest(const RefPtr<ZT::ServerRequest>& request) override;
    int16_t handlePostRequest(const RefPtr<ZT::ServerRequest>& request) override;
};

}  // namespace Plenora
