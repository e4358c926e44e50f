#pragma once

namespace ZT {

// A listener that the server object owns beside its domain socket (the XPC listener): created
// in initialize, started in start, deleted with the server object.
class ServiceEndpoint {
  public:
    virtual ~ServiceEndpoint() = default;
    // False when nothing listens.
    virtual bool start() = 0;
    virtual void stop() = 0;
};

}  // namespace ZT
