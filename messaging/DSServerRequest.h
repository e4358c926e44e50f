#pragma once

#include <string>

#include "messaging/ServerRequest.h"

namespace ZT {

// A request that arrived on a domain socket.
class DSServerRequest : public ServerRequest {
  public:
    using ServerRequest::ServerRequest;

    // Reads the envelope {"resource", "actionType", "content"} of a frame body; null when the
    // text is not a JSON object, "content" is not an object, or the URL cannot be made.
    static RefPtr<DSServerRequest> CreateFromMsg(const std::string& text,
                                                 const std::string& baseUrl);
};

}  // namespace ZT
