#pragma once

#include <string>

#include "messaging/ServerRequest.h"

namespace SX_2_3 {

// The request that the API root builds from a bridge message; it keeps the message's tag.
class SxServerRequest : public ZT::ServerRequest {
  public:
    SxServerRequest(ZT::_zt_server_request_methods action, const std::string& content,
                    const std::string& tag);
    ~SxServerRequest() override;

    const std::string& getTag() const { return _tag; }

  private:
    std::string _tag;
};

}  // namespace SX_2_3
