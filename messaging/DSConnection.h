#pragma once

// One accepted connection of a DomainSocketServer. Internal to the server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/DSHeaderDecoder.h"
#include "messaging/DSRequestRunner.h"
#include "messaging/DomainSocketServer.h"
#include "messaging/MessageWriter.h"

namespace ZT {

class DSPeerLedger;
class ServerBase;

// Served by the runner's threads: whichever receives the socket's event reads, runs the request
// and writes the reply, and the socket is armed again only once that is done, so one thread at a
// time serves it. While armed, the runner's set holds the connection (`_armed`).
class DSConnection : public std::enable_shared_from_this<DSConnection>,
                     public DSRequestRunner::Watched,
                     public DSRequestRunner::Timed {
  public:
    static constexpr size_t kReadBufferSize = 8192;

    // Takes `socket`, an accepted descriptor; the ledger holds the server's limits and what each
    // peer has of them; the runner serves the socket and runs the requests.
    DSConnection(int socket, ServerBase* server, std::shared_ptr<DSPeerLedger> ledger,
                 std::shared_ptr<DSRequestRunner> runner);
    // Gives the connection's slot and buffered bytes back to the ledger; closes the socket.
    ~DSConnection() override;

    int socket() const { return _socket; }

    // Starts reading frames from a peer that the ledger has admitted; the connection holds its
    // slot from now on. On one of the runner's threads.
    void start(const DomainSocketServer::PeerCredentials& peer, bool privileged);
    // Sends the reply to the current request; callable from any thread. The text becomes the
    // frame's body as it is, without a copy, unless it must be encrypted.
    void sendReply(std::string text, EServerError status);
    // Shuts the socket down for good: nothing is read or armed after it.
    void close();
    // Once the runner's threads are gone: lets go of the connection if the set still holds it.
    void release();
    bool requestWasEncrypted() const { return _header.kind == kIpcKindEncrypted; }

    void onReady(uint32_t events) override;
    void onDeadline(DSRequestRunner::Clock::time_point when) override;

  private:
    // A reply frame: its header, then its body, sent as one stream of bytes. They are kept
    // apart so that a large body is never copied behind its header.
    struct ReplyFrame {
        std::string header;
        std::string body;
        size_t size() const { return header.size() + body.size(); }
    };

    // Reads what the socket holds, until a frame is whole or the socket has no more for now.
    void readFrames();
    // Takes `count` bytes just read into `bytes`; false when the frame is done with (handed on,
    // refused or the connection closed) and nothing more is to be read for now. Every byte is
    // copied out (header or body) before it returns.
    bool takeBytes(const uint8_t* bytes, size_t count);
    // Passes the frame to the runner; the next frame is read once it is answered.
    void handleCompleteRequest();
    // The request from the frame, to the server's listener.
    void dispatchRequest(const kx_ipc_hdr_s& header, const std::string& body);
    // Sends an answer of the server's own, then closes.
    void refuse(const std::string& text, EServerError status);
    // The reply frame to the current request, its body encrypted when the request's was.
    std::unique_ptr<ReplyFrame> replyFrame(std::string text, EServerError status) const;
    // Writes what the socket takes of the pending frame; once it is all out (or the write
    // failed), arms for the next frame or closes. Under the mutex.
    void writePending();
    void resetFrame();
    // Grows the body buffer for `count` more bytes, charging the ledger for what it reserves;
    // false when the peer may not buffer that much.
    bool reserveBody(size_t count);
    void releaseCharge();
    // Under the mutex: arms the socket for one event, unless it is closed.
    void armLocked(uint32_t events);
    void arm(uint32_t events);
    // The connection closes when `timeout` passes before the next arm or disarm.
    void armTimer(std::chrono::milliseconds timeout);
    void armTimerLocked(std::chrono::milliseconds timeout);
    void armIdleTimerLocked();
    void disarmTimer();
    void shutdownLocked();

    const int _socket;
    ServerBase* _server;
    std::shared_ptr<DSPeerLedger> _ledger;
    std::shared_ptr<DSRequestRunner> _runner;

    // Guards what the reading thread shares with the answering one, the deadline's thread and
    // stop: the socket's state, the hold while armed, the deadline and the pending reply.
    std::mutex _mutex;
    std::shared_ptr<DSConnection> _armed;
    bool _inSet = false;
    bool _closed = false;
    bool _shutDown = false;
    DSRequestRunner::Clock::time_point _deadline = DSRequestRunner::Clock::time_point::max();
    // The one time the runner will tell this connection about, if any.
    DSRequestRunner::Clock::time_point _scheduled = DSRequestRunner::Clock::time_point::max();
    std::unique_ptr<ReplyFrame> _pending;
    size_t _pendingSent = 0;
    bool _closeAfterPending = false;

    // The frame being read: touched only by the thread that holds the socket's event.
    std::string _body;
    uint64_t _bodyReceived = 0;
    // Body bytes this connection has charged to its peer, held until the reply is sent.
    size_t _charged = 0;
    bool _requestComplete = false;
    bool _frameStarted = false;
    kx_ipc_hdr_s _header{};
    DSHeaderDecoder _decoder;
    bool _admitted = false;
    bool _privileged = false;
    DomainSocketServer::PeerCredentials _peer;
};

}  // namespace ZT
