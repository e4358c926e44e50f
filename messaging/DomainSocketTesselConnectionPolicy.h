#pragma once

#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/DSHeaderDecoder.h"

// The transport of the service connection: one Unix-domain stream socket per request.
class DomainSocketTesselConnectionPolicyBase {
  public:
    // Each attempt waits this long for the reply header to start; a peer silent through every
    // attempt is a time-out.
    static constexpr int kReceiveWaitMs = 10000;
    static constexpr int kReceiveAttempts = 10;
    static constexpr int kRetryPauseMs = 1000;

    DomainSocketTesselConnectionPolicyBase(const std::string& socketPath, size_t bufferSize);
    ~DomainSocketTesselConnectionPolicyBase();
    DomainSocketTesselConnectionPolicyBase(const DomainSocketTesselConnectionPolicyBase&) = delete;
    DomainSocketTesselConnectionPolicyBase& operator=(
        const DomainSocketTesselConnectionPolicyBase&) = delete;

    void init();
    void connect();
    void _verifyConnection() const;
    size_t send(const void* bytes, size_t length, bool withHeader, const kx_ipc_hdr_s* header);
    // Reads one reply frame; throws the typed error for an error status.
    size_t receive(std::string& text, uint8_t& kind);
    void shutdown();

    bool isInitialized() const { return _socket >= 0; }
    bool isConnected() const { return _connected; }
    const std::string& getSocketPath() const { return _socketPath; }

  private:
    // Gathers the reply header across receives; false when nothing readable came in time.
    bool receiveHeader(kx_ipc_hdr_s& header);

    std::string _socketPath;
    sockaddr_un _address;
    int _socket;
    bool _connected;
    size_t _bufferSize;
    std::unique_ptr<uint8_t[]> _readBuffer;
};

template <size_t ReadBufferSize>
class DomainSocketTesselConnectionPolicy : public DomainSocketTesselConnectionPolicyBase {
  public:
    explicit DomainSocketTesselConnectionPolicy(const std::string& socketPath)
        : DomainSocketTesselConnectionPolicyBase(socketPath, ReadBufferSize) {}
};
