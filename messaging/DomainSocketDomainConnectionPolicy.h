#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/DomainConnectionException.h"
#include "messaging/DomainSocketTransport.h"

namespace ZT {

// The transport of the local domain client: one Unix-domain stream socket, frames with the
// preamble of the client's configuration.
template <size_t ReadBufferSize>
class DomainSocketDomainConnectionPolicy : public DomainSocketTransport<DomainConnectionException> {
  public:
    DomainSocketDomainConnectionPolicy(const std::string& socketPath, uint32_t magic)
        : DomainSocketTransport(socketPath, magic, ReadBufferSize) {}
};

}  // namespace ZT
