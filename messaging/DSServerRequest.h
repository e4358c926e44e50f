#pragma once

#include <string>

#include "messaging/ServerRequest.h"

namespace ZT {

// Reads the envelope {"resource", "actionType", "content"} of a message into the request: the
// URL is the base URL followed by "resource" (the root when absent), the action "actionType"
// (GET when absent) and the content "content" as JSON text. False when the text is not one JSON
// object, or "content" is not an object and `nonObjectContentIsEmpty` is false; when it is true,
// such content counts as an empty object.
bool ReadRequestEnvelope(const std::string& text, const std::string& baseUrl,
                         bool nonObjectContentIsEmpty, ServerRequest& request);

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
