#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerRequest.h"

namespace ZT {

// A request that arrived as a message on the service's XPC name.
class XPCServerRequest : public ServerRequest {
  public:
    using ServerRequest::ServerRequest;

    // Reads the envelope {"resource", "actionType", "content"}: null when the text is not one
    // JSON object. A "content" that is not an object counts as an empty one; a missing
    // "actionType" is GET and a missing "resource" the root.
    static RefPtr<XPCServerRequest> CreateFromMsg(const std::string& text,
                                                  const std::string& baseUrl);
};

}  // namespace ZT
