#pragma once

#include <cstdint>
#include <string>

#include "foundation/Job.h"

namespace ZT {

struct HttpAuthorization;
struct HttpResponse;
template <class T>
class Promise;

// One GET as a job: the run keeps the response's status and body for the owner to judge. Any
// answer of the server, 404 and 500 included, is a success of the job; only a request that got
// no complete answer (no connection, time-out, cancellation) fails it, leaving the status at 500
// and the body empty.
//
// The credentials go into the request's Authorization header and nowhere else: never into a log
// line.
class HTTPDownloadJob : public Job {
  public:
    static constexpr const char* kJobIdentifier = "zt.http.download";
    // The status until a response has arrived.
    static constexpr int64_t kNoResponseStatus = 500;
    static constexpr const char* kLogComponent = "HTTPDownloadJob";

    explicit HTTPDownloadJob(const std::string& url);
    ~HTTPDownloadJob() override;

    const char* getJobIdentifier() const override { return kJobIdentifier; }
    // Sends the GET through the process's HTTP client and waits for it on this thread.
    eJobResult executeJob() override;

    virtual const std::string& getResponseBody() const { return _responseBody; }
    virtual int64_t getStatusCode() const { return _statusCode; }
    virtual const std::string& getUrl() const { return _url; }

    // With a token: "Bearer <token>", user and password unused. Otherwise basic credentials:
    // "<user>:<password>" in base64 with a user, or the password alone (a credential that is
    // already encoded, such as a service token) without one. Nothing when all three are empty.
    HttpAuthorization getAuthorization() const;

    void setAuthToken(const std::string& token) { _authToken = token; }
    void setAuthUser(const std::string& user) { _authUser = user; }
    void setAuthPassword(const std::string& password) { _authPassword = password; }

    // What a file download reports as its size and its bytes so far.
    int64_t getFinalSize() const { return _finalSize; }
    void setFinalSize(int64_t size) { _finalSize = size; }
    int64_t getReceivedBytes() const { return _receivedBytes; }
    void setReceivedBytes(int64_t bytes) { _receivedBytes = bytes; }

    // Why the run got no complete answer (the transport's or the file's words); empty when it
    // got one.
    const std::string& getFailureReason() const { return _failureReason; }

  protected:
    // Keeps the reason for the owner and logs it.
    void fail(const std::string& reason);
    // Keeps the status and body of a settled request; failed when no complete answer came.
    eJobResult takeResponse(Promise<HttpResponse>& settled);

    // The owner reads them after the run; the run writes them.
    std::string _url;
    std::string _responseBody;
    std::string _authToken;
    int64_t _finalSize = 0;
    int64_t _receivedBytes = -1;
    int64_t _statusCode = kNoResponseStatus;
    std::string _authUser;
    std::string _authPassword;
    std::string _failureReason;
};

}  // namespace ZT
