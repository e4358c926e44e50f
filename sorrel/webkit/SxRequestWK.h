#pragma once

#include <string>

#include "foundation/RefPtr.h"
#include "sorrel/api/SxApiRequest.h"

namespace SX_2_3 {

class SxSchemeTask;

// A bridge request made from a scheme task; it answers through an SxMessageWriterWK of the task.
class SxRequestWK : public SxApiRequest {
  public:
    SxRequestWK(ZT::_zt_server_request_methods action, const std::string& targetId,
                const std::string& pathOverride, ReqType type);

    // Methods other than GET, POST, PUT (an update) and DELETE are taken as GET. The task's own
    // HTTP body, when it has one, wins over the content given here. A URL that does not parse
    // leaves the request without one.
    static RefPtr<SxApiRequest> Create(const RefPtr<SxSchemeTask>& task,
                                       const std::string& targetId, const std::string& pathOverride,
                                       ReqType type);
    static RefPtr<SxApiRequest> Create(const RefPtr<SxSchemeTask>& task,
                                       const std::string& targetId, const std::string& pathOverride,
                                       ReqType type, const std::string& content);
};

}  // namespace SX_2_3
