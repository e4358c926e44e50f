#pragma once

#include <cstdint>
#include <string>

namespace ZT {

// The outcome of one request of the local domain client.
class DomainResponse {
  public:
    DomainResponse() = default;
    DomainResponse(uint32_t statusIn, uint8_t kindIn, const std::string& contentIn)
        : status(statusIn), kind(kindIn), content(contentIn) {}

    // 0 for a reply that arrived; otherwise the server's error status of a failed request.
    uint32_t status = 0;
    // The kind byte of the reply frame.
    uint8_t kind = 0;
    // The reply body.
    std::string content;
};

}  // namespace ZT
