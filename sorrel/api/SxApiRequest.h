#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "messaging/ServerRequest.h"

namespace SX_2_3 {

class SxApiMessage;

// A request that the page sent through the custom URL scheme, on its way to an endpoint
// (normally the API root) as a bridge message.
class SxApiRequest : public ZT::ServerRequest {
  public:
    enum ReqType : int32_t {
        eContentRequest = 0,  // handed to a custom content handler
        eApiRequest = 1,
    };

    static constexpr const char* kTagPrefix = "tag_";

    SxApiRequest(ZT::_zt_server_request_methods action, const std::string& targetId,
                 const std::string& pathOverride, ReqType type);
    ~SxApiRequest() override;

    const std::string& getTargetId() const { return _targetId; }
    ReqType getRequestType() const { return _type; }

    // The override, or the URL's path followed by "?" and the query when there is one.
    virtual std::string getRequestPath() const;
    // "tag_" and a process-wide counter, fixed on the first call; safe from any thread.
    virtual std::string getTag();
    // The message for this request (answer path "/sx_rq", no writer id yet), or an empty handle
    // when the conversion fails.
    virtual RefPtr<SxApiMessage> toSxApiMessage();

  private:
    std::string _targetId;
    std::string _pathOverride;
    std::string _tag;
    ReqType _type;
};

}  // namespace SX_2_3
