#pragma once

// One accepted connection of a DomainSocketServer. Internal to the server: it pulls in Boost.Asio.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/MessageWriter.h"

namespace ZT {

class DSPeerLedger;
class DSRequestRunner;
class ServerBase;

class DSConnection : public std::enable_shared_from_this<DSConnection> {
  public:
    static constexpr size_t kReadBufferSize = 8192;

    // `keepService` holds an owned service alive for as long as the connection lives; the
    // ledger holds the server's limits and what each peer has of them; the runner makes and
    // hands on the requests.
    DSConnection(std::shared_ptr<boost::asio::io_context> keepService,
                 boost::asio::io_context& service, ServerBase* server,
                 std::shared_ptr<DSPeerLedger> ledger, std::shared_ptr<DSRequestRunner> runner);
    // Gives the connection's slot and buffered bytes back to the ledger.
    ~DSConnection();

    boost::asio::local::stream_protocol::socket& socket() { return _socket; }

    // Starts reading frames from a peer that the ledger has admitted; the connection holds its
    // slot from now on.
    void start(const DomainSocketServer::PeerCredentials& peer, bool privileged);
    // Sends the reply to the current request; callable from any thread. The text becomes the
    // frame's body as it is, without a copy, unless it must be encrypted.
    void sendReply(std::string text, EServerError status);
    // Closes the socket through the strand; pending operations end with an error.
    void close();
    bool requestWasEncrypted() const { return _header.kind == kIpcKindEncrypted; }

  private:
    void queueRead();
    void handleRead(const boost::system::error_code& error, size_t count);
    // Passes the frame to the runner; the next frame is read once it is answered.
    void handleCompleteRequest();
    // On a request worker: the request from the frame, to the server's listener.
    void dispatchRequest(const kx_ipc_hdr_s& header, const std::string& body);
    // Runs on the strand.
    void writeReply(const std::string& text, EServerError status, bool closeAfter);
    // A reply frame: its header, then its body, sent as one stream of bytes. They are kept
    // apart so that a large body is never copied behind its header.
    struct ReplyFrame {
        std::string header;
        std::string body;
        size_t size() const { return header.size() + body.size(); }
    };
    // The reply frame to the current request, its body encrypted when the request's was.
    std::shared_ptr<ReplyFrame> replyFrame(std::string text, EServerError status) const;
    // Writes what the socket takes of `frame` without waiting; returns how much that was.
    size_t writeNow(const ReplyFrame& frame);
    // On the strand: writes the rest of the frame from `sent`, then reads the next frame (or
    // closes).
    void finishReply(const std::shared_ptr<ReplyFrame>& frame, size_t sent, bool closeAfter);
    void resetFrame();
    // Grows the body buffer for `count` more bytes, charging the ledger for what it reserves;
    // false when the peer may not buffer that much.
    bool reserveBody(size_t count);
    void releaseCharge();
    // Closes the connection when `timeout` passes before the next arm or disarm.
    void armTimer(std::chrono::milliseconds timeout);
    void armIdleTimer();
    void disarmTimer();
    void closeSocket();

    std::shared_ptr<boost::asio::io_context> _keepService;
    boost::asio::strand<boost::asio::io_context::executor_type> _strand;
    boost::asio::local::stream_protocol::socket _socket;
    // Held while a reply is written off the strand and while the socket is closed, so that a
    // close never lands in the middle of that write (nor the write on a reused descriptor).
    std::mutex _socketMutex;
    uint8_t _readBuffer[kReadBufferSize];
    boost::asio::steady_timer _timer;
    // Tells a time-out that fired from one that was disarmed while its handler was queued.
    uint64_t _timerGeneration = 0;
    std::string _body;
    uint64_t _bodyReceived = 0;
    // Body bytes this connection has charged to its peer, held until the reply is sent.
    size_t _charged = 0;
    ServerBase* _server;
    std::shared_ptr<DSPeerLedger> _ledger;
    std::shared_ptr<DSRequestRunner> _runner;
    bool _requestComplete = false;
    bool _frameStarted = false;
    kx_ipc_hdr_s _header{};
    DSHeaderDecoder _decoder;
    bool _admitted = false;
    bool _privileged = false;
    DomainSocketServer::PeerCredentials _peer;
};

}  // namespace ZT
