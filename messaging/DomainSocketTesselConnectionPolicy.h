#pragma once

#include <cstddef>
#include <string>

#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainSocketTransport.h"
#include "messaging/TesselConnectionException.h"

// The transport of the service connection: one Unix-domain stream socket per request, frames
// with the "AAAA" preamble.
class DomainSocketTesselConnectionPolicyBase
    : public ZT::DomainSocketTransport<TesselConnectionException> {
  public:
    DomainSocketTesselConnectionPolicyBase(const std::string& socketPath, size_t bufferSize)
        : DomainSocketTransport(socketPath, ZT::kIpcPreambleMagic, bufferSize) {}

    using DomainSocketTransport::send;
    // The header arguments are not used by this transport.
    size_t send(const void* bytes, size_t length, bool, const kx_ipc_hdr_s*) {
        return send(bytes, length);
    }
};

template <size_t ReadBufferSize>
class DomainSocketTesselConnectionPolicy : public DomainSocketTesselConnectionPolicyBase {
  public:
    explicit DomainSocketTesselConnectionPolicy(const std::string& socketPath)
        : DomainSocketTesselConnectionPolicyBase(socketPath, ReadBufferSize) {}
};
