#pragma once

#include <map>
#include <memory>
#include <string>

#include "sorrel/webkit/SxSchemeTask.h"

struct _WebKitURISchemeRequest;

namespace SX_2_3 {

// The scheme task of WebKitGTK: one WebKitURISchemeResponse over a body stream of ours, which the
// data calls feed and the finish call ends. Made on the main thread, where it copies the request
// (URL, method, headers, body); answered from any thread, every WebKit call being posted to
// "pool.ui". An error after the response fails the stream's next read with its code. WebKit
// stops a load by cancelling the read or closing the stream, which then cancels the task's writer.
class SxSchemeTaskWebKit : public SxSchemeTask {
  public:
    // A request body above this is dropped whole (the request then has none) and logged.
    static constexpr size_t kMaxRequestBodyBytes = 64 * 1024 * 1024;

    explicit SxSchemeTaskWebKit(_WebKitURISchemeRequest* request);
    ~SxSchemeTaskWebKit() override;

    std::string getUrl() override { return _url; }
    std::string getMethod() override { return _method; }
    bool getHeader(const std::string& name, std::string& value) override;
    bool getBody(std::string& body) override;

    void didReceiveResponse(const SxUrlResponse& response) override;
    void didReceiveData(const char* bytes, size_t length) override;
    void didFinish() override;
    void didFailWithError(const std::string& domain, int code) override;

    struct Stream;

  private:
    _WebKitURISchemeRequest* _request;
    std::string _url;
    std::string _method;
    std::map<std::string, std::string> _headers;  // names in lower case
    std::string _body;
    bool _hasBody = false;
    bool _responded = false;
    std::shared_ptr<Stream> _stream;
};

}  // namespace SX_2_3
