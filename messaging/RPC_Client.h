#pragma once

#include <string>

class Serializable;

namespace ZT {

// How resources call the web clients connected to the web-app server: a named call with
// parameters, which the server delivers as an event.
class RPC_Client {
  public:
    virtual ~RPC_Client() = default;
    // Null parameters send an empty JSON object.
    virtual void performClientRPC(const std::string& method, const Serializable* params) = 0;
    // The parameters as JSON text; text that does not parse is dropped.
    virtual void performClientRPC_s(const std::string& method, const std::string& params) = 0;
};

}  // namespace ZT
