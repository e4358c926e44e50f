#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/BasicServerHandlerPart.h"
#include "messaging/ServerListener.h"
#include "messaging/ServerRequest.h"
#include "messaging/ServerResourceHandlerBase.h"

namespace ZT {

class DomainSocketServer;

namespace test {

// One canned answer: a request for `path` with `action` is answered with `status` and `reply`.
struct CannedReply {
    std::string path;  // "/tessel/v1/products/list"
    _zt_server_request_methods action;
    int16_t status;
    std::string reply;
};

// What the fake service saw of one request.
struct ReceivedRequest {
    std::string path;
    _zt_server_request_methods action;
    std::string content;
    std::map<std::string, std::string> headers;
};

// The real domain-socket server and resource tree on a socket under the test's root, answering
// from a table of canned replies. Statuses reach clients the way the service maps them: 0, 400,
// 401, 403 and 500 as they are, every other one (501 for an unknown path included) as 404.
class FakeService : public ServerListener {
  public:
    explicit FakeService(const std::vector<CannedReply>& replies = {});
    FakeService(const std::vector<CannedReply>& replies, const std::string& socketPath);
    ~FakeService() override;

    // A stopped service can be started again on the same socket (an outage and its end).
    bool start();
    // Lets every held reply go first.
    void stop();

    // Adds a node under the path of its parent ("/tessel/v1"), creating missing inner nodes.
    void addHandler(const std::string& parentPath, const RefPtr<ServerResourceHandlerBase>& node);
    void addReply(const CannedReply& reply);
    // Pass every status through unchanged instead of the service's mapping.
    void setPassStatusesThrough(bool passThrough) { _passThrough = passThrough; }
    // Before start: whether received() keeps what each request carried (the default). A
    // benchmark turns it off, so that the fixture's own bookkeeping does not grow with the run.
    void setRecordsRequests(bool records) { _records = records; }

    const std::string& socketPath() const { return _socketPath; }
    DomainSocketServer& server() { return *_server; }
    std::vector<ReceivedRequest> received();
    // Waits until at least `count` requests have been received; false at the time-out.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout);

    // Requests on `path` are answered as usual but their replies are held back (the client
    // waits) until releaseHeld, or for ever when never released: a slow or silent service.
    void holdReplies(const std::string& path, bool hold);
    // Sends every held reply.
    void releaseHeld();
    // Waits until at least `count` replies are held; false at the time-out.
    bool waitForHeld(size_t count, std::chrono::milliseconds timeout);

    int16_t handleClientRequest(const RefPtr<ServerRequest>& request) override;

  private:
    RefPtr<ServerResourceHandlerBase> nodeAt(const std::string& path);
    int16_t answer(const RefPtr<ServerRequest>& request);

    std::string _socketPath;
    std::unique_ptr<DomainSocketServer> _server;
    RefPtr<ServerResourceHandlerBase> _root;
    bool _passThrough = false;
    bool _records = true;
    std::map<std::string, RefPtr<BasicServerHandlerPart>> _leaves;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<ReceivedRequest> _received;
    std::set<std::string> _heldPaths;
    std::vector<RefPtr<ServerRequest>> _held;
};

}  // namespace test
}  // namespace ZT
