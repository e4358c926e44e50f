/*
 * Builds an API request from a scheme task, setting its writer, action, content and URL. The
 * shorter Create passes empty content to the longer one, which does the work. A null task is
 * accepted: the request is then a GET with the given content and no URL, but still has a writer.
 */
#include "sorrel/webkit/SxRequestWK.h"

#include "foundation/Url.h"
#include "sorrel/webkit/SxMessageWriterWK.h"
#include "sorrel/webkit/SxSchemeTask.h"

namespace SX_2_3 {

namespace {

// The comparison is case-sensitive, so "post" is read as GET.
ZT::_zt_server_request_methods requestActionForMethod(const std::string& method) {
    if (method == "POST") {
        return ZT::eServerRequestPost;
    }
    if (method == "PUT") {
        return ZT::eServerRequestUpdate;
    }
    if (method == "DELETE") {
        return ZT::eServerRequestDelete;
    }
    return ZT::eServerRequestGet;
}

}  // namespace

SxRequestWK::SxRequestWK(ZT::_zt_server_request_methods action, const std::string& targetId,
                         const std::string& pathOverride, ReqType type)
    : SxApiRequest(action, targetId, pathOverride, type) {}

RefPtr<SxApiRequest> SxRequestWK::Create(const RefPtr<SxSchemeTask>& task,
                                         const std::string& targetId,
                                         const std::string& pathOverride, ReqType type) {
    return Create(task, targetId, pathOverride, type, std::string());
}

RefPtr<SxApiRequest> SxRequestWK::Create(const RefPtr<SxSchemeTask>& task,
                                         const std::string& targetId,
                                         const std::string& pathOverride, ReqType type,
                                         const std::string& content) {
    // The writer is handed to the request below, because releasing its last handle would close the
    // task's answer.
    RefPtr<ZT::MessageWriter> writer(new SxMessageWriterWK(task));
    const ZT::_zt_server_request_methods action =
        task ? requestActionForMethod(task->getMethod()) : ZT::eServerRequestGet;
    RefPtr<SxApiRequest> request(new SxRequestWK(action, targetId, pathOverride, type));
    request->setMessageWriter(writer);
    std::string body;
    // getBody's result decides, not the text: an empty body it reports as present still replaces
    // the content argument.
    request->setContent(task && task->getBody(body) ? body : content);
    if (task) {
        try {
            request->setUrl(ZT::Url(task->getUrl()));
        } catch (const std::exception&) {
            // the request keeps its empty URL
        }
    }
    return request;
}

}  // namespace SX_2_3
