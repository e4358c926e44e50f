/*
 * Sends the request for a configuration document and judges its response. Fetch passes a response
 * to the handler and a failure to the promise; the handler built in QueryRemoteConfiguration calls
 * ReadResponse and settles its promise by the text returned, where empty means success.
 */
#include "service/analytics/RemoteConfiguration.h"

#include <log4cpp/Category.hh>

#include "foundation/InterfaceStore.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/HttpResponse.h"
#include "messaging/IHttpRequest.h"

namespace Plenora {
namespace RemoteConfiguration {

namespace {

constexpr int64_t kOkStatus = 200;

log4cpp::Category& configLog() {
    return log4cpp::Category::getInstance("rxconfig");
}

}  // namespace

std::string ReadResponse(const ZT::HttpResponse& response, const std::string& fileName,
                         Deserializable& record) {
    // Only 200 counts as success: other 2xx codes such as 204 are reported as a failed request
    // too, and `record` is then left untouched.
    if (response.statusCode != kOkStatus) {
        configLog().error("remote config [" + fileName +
                          "] error: rc: " + std::to_string(response.statusCode));
        return kRequestFailed;
    }
    configLog().info("config request succeeded");
    if (!record.initWithJson(response.body)) {
        configLog().error("Error deserializing response");
        return kDeserializeFailed;
    }
    return std::string();
}

void Fetch(const std::string& url, const std::function<void(const ZT::HttpResponse&)>& handler,
           const RefPtr<ZT::PromiseBase>& failure) {
    ZT::HttpRequestParams params(url, "get");
    params.maxResponseBytes = static_cast<int64_t>(kMaxDocumentBytes);
    RefPtr<ZT::Promise<ZT::HttpResponse>> query =
        ZT::GetInterface<ZT::IHttpRequest>().Query(params);
    query->then(handler);
    // A failed query does not reach the handler, so without this line the caller's promise would
    // stay unsettled.
    query->forwardFailure(failure);
}

}  // namespace RemoteConfiguration
}  // namespace Plenora
