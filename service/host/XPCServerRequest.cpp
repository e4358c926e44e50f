/*
 * Starts from a GET request, the default action, and lets ReadRequestEnvelope fill it in; a failed
 * read drops the half-filled object and returns null.
 */
#include "service/host/XPCServerRequest.h"

#include "messaging/DSServerRequest.h"

namespace ZT {

RefPtr<XPCServerRequest> XPCServerRequest::CreateFromMsg(const std::string& text,
                                                         const std::string& baseUrl) {
    RefPtr<XPCServerRequest> request(new XPCServerRequest(eServerRequestGet));
    if (!ReadRequestEnvelope(text, baseUrl, true, *request)) {
        return RefPtr<XPCServerRequest>();
    }
    return request;
}

}  // namespace ZT
