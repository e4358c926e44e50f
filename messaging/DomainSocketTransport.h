#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZT {

// The client transport of the local socket servers: one Unix-domain stream socket, one request
// frame out, one reply frame in. Failures are thrown as Exception (a ConnectionException), so
// each client keeps its own error type.
template <class Exception>
class DomainSocketTransport {
  public:
    // The path field of the address holds 108 bytes; longer paths are refused rather than cut,
    // as a cut path names another socket. The same bound as the server's.
    static constexpr size_t kMaxSocketPathLength = 104;

    // Each attempt waits this long for the reply header to start; a peer silent through every
    // attempt is a time-out.
    static constexpr int kReceiveWaitMs = 10000;
    static constexpr int kReceiveAttempts = 10;
    static constexpr int kRetryPauseMs = 1000;
    // A server whose listen queue is full leaves connect waiting; past this it is a time-out
    // (kTimeout, kNotAnswering) rather than a hang.
    static constexpr int kConnectWaitMs = 5000;
    // A write that makes no progress this long (a server that stopped reading) is a time-out.
    static constexpr int kSendWaitMs = 10000;
    static constexpr const char* kNotAnswering = "Server not answering";
    // The most a body read asks for at once, whatever the read buffer's size.
    static constexpr size_t kReceiveStep = 64 * 1024;

    struct Timing {
        int waitMs = kReceiveWaitMs;
        int attempts = kReceiveAttempts;
        int pauseMs = kRetryPauseMs;
        int connectWaitMs = kConnectWaitMs;
        int sendWaitMs = kSendWaitMs;
    };

    // `magic` is the frame preamble as a little-endian 32-bit value (0x41414141 is "AAAA").
    DomainSocketTransport(const std::string& socketPath, uint32_t magic, size_t bufferSize);
    virtual ~DomainSocketTransport();
    DomainSocketTransport(const DomainSocketTransport&) = delete;
    DomainSocketTransport& operator=(const DomainSocketTransport&) = delete;

    // Whether a path fits the socket address.
    static bool FitsSocketAddress(const std::string& socketPath) {
        return socketPath.size() < kMaxSocketPathLength;
    }

    void init();
    void connect();
    void _verifyConnection() const;
    // Writes every byte or throws; returns the number written.
    size_t send(const void* bytes, size_t length);
    // Reads one reply frame; throws the typed error for an error status.
    size_t receive(std::string& text, uint8_t& kind);
    void shutdown();

    // Takes effect at the next init.
    void setTiming(const Timing& timing) { _timing = timing; }
    // The users the server may run as, read from the socket's peer credentials right after
    // connect, before anything is sent; empty: any. A connection to the service's socket expects
    // ServicePeerUids() unless told otherwise: anyone may create that path first.
    void setExpectedServerUids(std::vector<uint32_t> uids) { _expectedServerUids = std::move(uids); }
    const std::vector<uint32_t>& getExpectedServerUids() const { return _expectedServerUids; }

    bool isInitialized() const { return _socket >= 0; }
    // The socket, for options and SO_PEERCRED; -1 before init.
    int nativeHandle() const { return _socket; }
    bool isConnected() const { return _connected; }
    const std::string& getSocketPath() const { return _socketPath; }
    uint32_t getMagic() const { return _magic; }

  private:
    // Gathers the reply header across receives; false when nothing readable came in time.
    bool receiveHeader(uint8_t* header, size_t size);
    // Throws, with the path and the server's user in the message, when the server is not one
    // of the expected users.
    void verifyServerUser();

    std::string _socketPath;
    uint32_t _magic;
    sockaddr_un _address;
    int _socket;
    bool _connected;
    std::unique_ptr<uint8_t[]> _readBuffer;
    size_t _bufferSize;
    // Bytes read past the header (or the frame) that the body (or the next frame) begins with.
    std::string _pending;
    Timing _timing;
    std::vector<uint32_t> _expectedServerUids;
};

}  // namespace ZT
