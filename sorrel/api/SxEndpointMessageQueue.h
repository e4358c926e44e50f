#pragma once

#include <cstddef>
#include <list>
#include <string>

#include "foundation/Mutex.h"

namespace SX_2_3 {

class SxEndpoint;

// Messages held for an endpoint while its owner keeps them back (a view that is not ready).
class SxEndpointMessageQueue {
  public:
    struct Msg {
        std::string fromId;
        std::string toId;
        std::string text;
    };

    explicit SxEndpointMessageQueue(SxEndpoint& endpoint);
    virtual ~SxEndpointMessageQueue();
    SxEndpointMessageQueue(const SxEndpointMessageQueue&) = delete;
    SxEndpointMessageQueue& operator=(const SxEndpointMessageQueue&) = delete;

    virtual void queueMessageFromTransport(const std::string& fromId, const std::string& toId,
                                           const std::string& text);
    // Delivers what is queued now, in arrival order, on the calling thread; messages queued
    // meanwhile wait for the next call.
    virtual void processQueue();
    virtual size_t size();

  private:
    ZT::Mutex _mutex;
    std::list<Msg> _messages;
    SxEndpoint& _endpoint;
};

}  // namespace SX_2_3
