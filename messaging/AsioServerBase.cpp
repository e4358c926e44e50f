/*
 * Runs an io_context for a server's sockets, created with one thread the first time
 * getAsioService() needs it, or borrows one passed to setSharedAsioService(). _service points at
 * whichever is in use. Cleanup stops, joins and drains an owned service, while a borrowed one is
 * merely forgotten.
 */
#include "messaging/AsioServerBase.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "foundation/ThreadUtils.h"
#include "foundation/ZTThread.h"

namespace ZT {

namespace {
const char kIoThreadName[] = "AsioServerBase";
}  // namespace

struct AsioServerBase::KeepAlive {
    explicit KeepAlive(boost::asio::io_context& service) : guard(service.get_executor()) {}
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

AsioServerBase::AsioServerBase() : _port(kDefaultPort), _service(nullptr), _ownsService(true) {}

AsioServerBase::~AsioServerBase() {
    // Virtual dispatch in a destructor stops at this class, so a subclass override does not run
    // here.
    _cleanupService();
}

void AsioServerBase::setPort(uint16_t port) {
    _port = port;
    clearServerBaseUrl();
}

void AsioServerBase::setSharedAsioService(boost::asio::io_context* service) {
    // Must come before _ownsService turns false, or cleanup would skip the owned service and leave
    // its thread running.
    _cleanupService();
    _ownsService = false;
    _service = service;
}

boost::asio::io_context* AsioServerBase::getAsioService() {
    _initService();
    return _service;
}

void AsioServerBase::_initService() {
    if (!_ownsService || _service != nullptr) {
        return;
    }
    _ownedService = std::make_shared<boost::asio::io_context>(1);
    _service = _ownedService.get();
    // Without this guard run() would return as soon as no work was pending, ending the thread.
    _keepAlive = std::make_unique<KeepAlive>(*_service);
    std::shared_ptr<boost::asio::io_context> service = _ownedService;
    _threads.push_back(std::make_shared<ZTThread>([service] {
        ThreadUtils::SetThreadName(kIoThreadName);
        // A handler that throws must not end the thread that serves every connection.
        for (;;) {
            try {
                service->run();
                return;
            } catch (...) {
            }
        }
    }));
}

void AsioServerBase::_cleanupService() {
    if (_ownsService && _ownedService) {
        _keepAlive.reset();
        _ownedService->stop();
        for (auto& thread : _threads) {
            thread->join();
        }
        _threads.clear();
        // Run what is ready (closes, aborted operations) so that queued handlers release the
        // connections they hold before the service goes.
        _ownedService->restart();
        // poll() does nothing on a stopped service, hence the restart; it does not wait for
        // further work.
        _ownedService->poll();
        _ownedService.reset();
    }
    _service = nullptr;
}

}  // namespace ZT
