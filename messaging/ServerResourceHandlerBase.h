#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

class ServerRequest;

// A node of a resource tree. It consumes one path component and forwards the request to the
// child of that name; at the end of the path it dispatches by action. Handlers return 0 when
// they have answered (or will, through the writer), otherwise an HTTP-style error status; 501
// means no handler for the path or action.
//
// The tree never lets an exception escape: a node or handler that throws is answered 400 when
// the input was malformed and 500 otherwise, so that no request can take its server down.
class ServerResourceHandlerBase {
  public:
    static constexpr int16_t kNotImplemented = 501;
    static constexpr int16_t kBadRequest = 400;
    static constexpr int16_t kInternalError = 500;

    ServerResourceHandlerBase() = default;
    virtual ~ServerResourceHandlerBase();
    ServerResourceHandlerBase(const ServerResourceHandlerBase&) = delete;
    ServerResourceHandlerBase& operator=(const ServerResourceHandlerBase&) = delete;

    virtual int16_t handleRequest(const RefPtr<ServerRequest>& request);
    virtual int16_t handleGetRequest(const RefPtr<ServerRequest>& request);
    virtual int16_t handleUpdateRequest(const RefPtr<ServerRequest>& request);
    virtual int16_t handlePostRequest(const RefPtr<ServerRequest>& request);
    virtual int16_t handleDeleteRequest(const RefPtr<ServerRequest>& request);
    virtual const char* getResourceName() const = 0;

    // Hands the request to the child named by its next path component. The node's mutex guards
    // the children only while the child is looked up, not while it handles the request: requests
    // of different peers go through one node at once, and a handler may change the children of
    // the node that forwards to it.
    int16_t forwardRequest(const RefPtr<ServerRequest>& request);

    // Replaces a child of the same name; a null handle does nothing.
    void addHandler(const RefPtr<ServerResourceHandlerBase>& handler);
    void removeHandler(const std::string& name);
    // Every path below and including this node, children first in name order.
    void getHandlerPaths(std::vector<std::string>& paths);

    // The status for an exception that escaped a node or handler: 400 for malformed input
    // (conversion, argument and range errors), 500 for everything else. Call inside a catch.
    static int16_t statusForCurrentException();
    // The same, and notes the exception's text on the request unless an inner node noted one.
    static int16_t statusForCurrentException(ServerRequest& request);

  protected:
    int16_t dispatchByAction(const RefPtr<ServerRequest>& request);

    Mutex _mutex;
    std::map<std::string, RefPtr<ServerResourceHandlerBase>> _children;
};

}  // namespace ZT
