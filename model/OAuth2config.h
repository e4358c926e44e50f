#pragma once

#include <string>

namespace ZT {

// The OAuth2 client configuration of the identity service, copied by value. The accounts layer
// fills it from the endpoint configuration; the request authoriser reads the token URL and the
// client pair.
struct OAuth2config {
    // Keeps its placeholders "$client_id", "$state", "$redirect_uri" and "$scope".
    std::string authorizeUrl;
    std::string identityApiUrl;
    std::string tokenUrl;
    std::string state = "sx";
    std::string clientId;
    std::string clientSecret;
    std::string redirectUri;
    std::string scope = "profile+email+name";
    std::string title = "Login";
};

}  // namespace ZT
