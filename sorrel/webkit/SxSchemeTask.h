#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace SX_2_3 {

// The response head that answers a scheme task: HTTP status, version and header fields, in the
// order they were added.
struct SxUrlResponse {
    std::string url;
    int statusCode = 200;
    std::string httpVersion = "1.1";
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first field of that name (compared without case), empty when missing.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// One request of the page on the custom scheme, as the web engine hands it over, and the calls
// that answer it: one response, then data, then either finish or fail. The request side is fixed
// when the task is made, so it may be read from any thread; the answering calls may come from job
// threads, and each form of task takes them to wherever its engine wants them.
class SxSchemeTask {
  public:
    // Error domain of the failures that the framework raises; the code is an HTTP status.
    static constexpr const char* kErrorDomain = "sx-handler";

    SxSchemeTask() = default;
    virtual ~SxSchemeTask();
    SxSchemeTask(const SxSchemeTask&) = delete;
    SxSchemeTask& operator=(const SxSchemeTask&) = delete;

    // The absolute URL text of the request.
    virtual std::string getUrl() = 0;
    // "GET", "POST", ... as the page sent it.
    virtual std::string getMethod() = 0;
    // False when the request has no field of that name (compared without case).
    virtual bool getHeader(const std::string& name, std::string& value) = 0;
    // False when the request carries no HTTP body.
    virtual bool getBody(std::string& body) = 0;

    // These throw std::runtime_error once the engine has stopped the task; writers catch it.
    virtual void didReceiveResponse(const SxUrlResponse& response) = 0;
    // The bytes are the caller's: a task that keeps them copies them.
    virtual void didReceiveData(const char* bytes, size_t length) = 0;
    virtual void didFinish() = 0;
    virtual void didFailWithError(const std::string& domain, int code) = 0;
};

}  // namespace SX_2_3
