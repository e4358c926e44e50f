#pragma once

#include <cstdint>
#include <ostream>

#include "messaging/ServerRequest.h"

namespace ZT {

// A request that arrived over the loopback HTTP server; it adds the HTTP version.
class HttpServerRequest : public ServerRequest {
  public:
    HttpServerRequest(_zt_server_request_methods action, uint16_t major, uint16_t minor)
        : ServerRequest(action), _major(major), _minor(minor) {}

    uint16_t getMajorVersion() const { return _major; }
    uint16_t getMinorVersion() const { return _minor; }
    void setVersion(uint16_t major, uint16_t minor) {
        _major = major;
        _minor = minor;
    }

  private:
    uint16_t _major;
    uint16_t _minor;
};

// For diagnostics: URI, version, method, headers and body on one line.
std::ostream& operator<<(std::ostream& out, const HttpServerRequest& request);

}  // namespace ZT
