#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "messaging/ServerBase.h"

class ZTThread;

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace ZT {

// A server whose sockets run on an asynchronous I/O service: its own, on one thread named
// "AsioServerBase", or a shared one that the caller runs.
class AsioServerBase : public ServerBase {
  public:
    static constexpr uint16_t kDefaultPort = 9002;

    AsioServerBase();
    ~AsioServerBase() override;

    void setPort(uint16_t port);
    uint16_t getPort() const { return _port; }

    virtual void setSharedAsioService(boost::asio::io_context* service);
    virtual boost::asio::io_context* getAsioService();
    virtual void _initService();
    virtual void _cleanupService();

  protected:
    // The owned service is shared with the connections made on it, so that a connection that a
    // pending reply keeps alive never outlives the service its socket belongs to.
    std::shared_ptr<boost::asio::io_context> serviceHandle() const { return _ownedService; }
    bool ownsService() const { return _ownsService; }

  private:
    struct KeepAlive;

    uint16_t _port;
    boost::asio::io_context* _service;
    std::shared_ptr<boost::asio::io_context> _ownedService;
    bool _ownsService;
    std::unique_ptr<KeepAlive> _keepAlive;
    std::vector<std::shared_ptr<ZTThread>> _threads;
};

}  // namespace ZT
