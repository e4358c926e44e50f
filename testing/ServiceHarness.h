#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ServerRequest.h"

namespace ZT {

class ServiceComposition;
class TesselServer;

namespace test {

struct ServiceReply {
    bool received = false;  // false: no reply frame came back
    int status = -1;
    std::string body;
};

// One request to a service socket, the way clients send it: a plain frame with the envelope
// {"resource", "actionType", "content"}; content is a JSON object's text.
ServiceReply SendServiceRequest(const std::string& socketPath, const std::string& resource,
                                _zt_server_request_methods action,
                                const std::string& content = "{}");

// An in-process "Tarnby Service": the real server object, initialized and started with the
// composition a test gives it (none: every resource is a plain node that answers 404), on the
// real service socket under the test's root. The destructor runs the service's stop sequence:
// stop, shut the job manager down, release the server. One harness per test process.
class ServiceHarness {
  public:
    using Reply = ServiceReply;

    // noService: run as with "--noservice" (no XPC listener).
    explicit ServiceHarness(std::shared_ptr<ServiceComposition> composition = nullptr,
                            bool noService = true);
    ~ServiceHarness();
    ServiceHarness(const ServiceHarness&) = delete;
    ServiceHarness& operator=(const ServiceHarness&) = delete;

    // initialize and start; false when either failed or the socket does not listen. Exceptions
    // of initialize (a database that does not open) reach the caller.
    bool start();

    TesselServer& server() { return *_server; }
    std::string socketPath() const;

    // One request over the service socket (SendServiceRequest).
    Reply send(const std::string& resource, _zt_server_request_methods action,
               const std::string& content = "{}");

  private:
    std::unique_ptr<TesselServer> _server;
};

}  // namespace test
}  // namespace ZT
