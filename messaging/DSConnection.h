#pragma once

// One accepted connection of a DomainSocketServer. Internal to the server: it pulls in Boost.Asio.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/DSHeaderDecoder.h"
#include "messaging/MessageWriter.h"

namespace ZT {

class ServerBase;

class DSConnection : public std::enable_shared_from_this<DSConnection> {
  public:
    static constexpr size_t kReadBufferSize = 8192;

    // `keepService` holds an owned service alive for as long as the connection lives.
    DSConnection(std::shared_ptr<boost::asio::io_context> keepService,
                 boost::asio::io_context& service, ServerBase* server, size_t maxBodyBytes);
    ~DSConnection();

    boost::asio::local::stream_protocol::socket& socket() { return _socket; }

    // Records the peer's credentials and starts reading frames.
    void start();
    // Sends the reply to the current request; callable from any thread.
    void sendReply(const std::string& text, EServerError status);
    // Closes the socket through the strand; pending operations end with an error.
    void close();
    bool requestWasEncrypted() const { return _header.kind == kIpcKindEncrypted; }

  private:
    void queueRead();
    void handleRead(const boost::system::error_code& error, size_t count);
    void handleCompleteRequest();
    // Runs on the strand.
    void writeReply(const std::string& text, EServerError status, bool closeAfter);
    void resetFrame();

    std::shared_ptr<boost::asio::io_context> _keepService;
    boost::asio::strand<boost::asio::io_context::executor_type> _strand;
    boost::asio::local::stream_protocol::socket _socket;
    uint8_t _readBuffer[kReadBufferSize];
    std::string _body;
    uint64_t _bodyReceived = 0;
    ServerBase* _server;
    size_t _maxBodyBytes;
    bool _requestComplete = false;
    kx_ipc_hdr_s _header{};
    DSHeaderDecoder _decoder;
    bool _hasPeer = false;
    uint32_t _peerUid = 0;
    uint32_t _peerGid = 0;
    int32_t _peerPid = 0;
};

}  // namespace ZT
