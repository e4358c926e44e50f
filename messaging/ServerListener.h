#pragma once

#include <cstdint>

#include "foundation/RefPtr.h"

namespace ZT {

class ServerRequest;

// Receives every request that a server has turned into a ServerRequest.
class ServerListener {
  public:
    virtual ~ServerListener() = default;
    // The servers do not use the result.
    virtual int16_t handleClientRequest(const RefPtr<ServerRequest>& request) = 0;
};

}  // namespace ZT
