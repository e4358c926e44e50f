/*
 * Builds a server request from an action and its content, and keeps the tag beside them.
 */
#include "sorrel/api/SxServerRequest.h"

namespace SX_2_3 {

SxServerRequest::SxServerRequest(ZT::_zt_server_request_methods action,
                                 const std::string& content, const std::string& tag)
    : ZT::ServerRequest(action), _tag(tag) {
    setContent(content);
}

SxServerRequest::~SxServerRequest() = default;

}  // namespace SX_2_3
