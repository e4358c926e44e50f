#include "service/catalogue/HTTPDownloadJob.h"

#include <algorithm>

#include "foundation/Base64.h"
#include "foundation/InterfaceStore.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "messaging/HttpRequestParams.h"
#include "messaging/IHttpRequest.h"

namespace ZT {

namespace {

// RFC 7617 credentials on one line.
std::string basicCredentials(const std::string& user, const std::string& password) {
    std::string encoded = Base64::encode(user + ":" + password);
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
    return encoded;
}

}  // namespace

void HTTPDownloadJob::fail(const std::string& reason) {
    _failureReason = reason;
    // The address and the client's reason only: the credentials stay in the request.
    logTo(Logger::getSharedInstance()->getLoggingComponent(kLogComponent), kLogWarning,
          "GET " + _url + " got no answer: " + reason);
}

HTTPDownloadJob::HTTPDownloadJob(const std::string& url) : _url(url) {}

HTTPDownloadJob::~HTTPDownloadJob() = default;

HttpAuthorization HTTPDownloadJob::getAuthorization() const {
    if (!_authToken.empty()) {
        return MakeAuth(_authToken, std::string());
    }
    if (!_authUser.empty()) {
        return MakeAuth(std::string(), basicCredentials(_authUser, _authPassword));
    }
    return MakeAuth(std::string(), _authPassword);
}

eJobResult HTTPDownloadJob::executeJob() {
    HttpRequestParams params(_url, "get");
    params.authorization = getAuthorization();
    RefPtr<Promise<HttpResponse>> promise = GetInterface<IHttpRequest>().Query(params);
    promise->wait();
    return takeResponse(*promise);
}

eJobResult HTTPDownloadJob::takeResponse(Promise<HttpResponse>& settled) {
    if (!settled.resolved()) {
        fail(settled.error().message);
        return eJobFailed;
    }
    // The client answers a transfer that broke off, or never started, with its own code and
    // an error text: no answer of the server.
    const HttpResponse& response = settled.getResult();
    if (!response.error.empty()) {
        fail(response.error);
        return eJobFailed;
    }
    _statusCode = response.statusCode;
    _responseBody = response.body;
    return eJobSuccess;
}

}  // namespace ZT
