/*
 * Client side of a request over a Unix-domain stream socket: bytes go out as given, and one framed
 * reply comes back as text. The calls have an order: init makes the socket and read buffer,
 * connect sets _connected, and send and receive throw until that has happened. receive takes the
 * header through receiveHeader, then the body in pieces. shutdown, which the destructor also runs,
 * releases the socket and buffer.
 */
#include "messaging/DomainSocketTesselConnectionPolicy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/ThreadUtils.h"
#include "messaging/TesselConnectionException.h"

namespace {

std::string systemError() {
    return std::strerror(errno);
}

}  // namespace

DomainSocketTesselConnectionPolicyBase::DomainSocketTesselConnectionPolicyBase(
    const std::string& socketPath, size_t bufferSize)
    : _socketPath(socketPath),
      _address{},
      _socket(-1),
      _connected(false),
      _bufferSize(bufferSize) {}

DomainSocketTesselConnectionPolicyBase::~DomainSocketTesselConnectionPolicyBase() {
    shutdown();
}

void DomainSocketTesselConnectionPolicyBase::init() {
    // sun_path holds 108 bytes on Linux, so the longest path accepted is 103 bytes, which leaves
    // room for the terminator that connect counts.
    if (_socketPath.size() >= sizeof(_address.sun_path) - 4) {
        throw TesselConnectionException(TesselConnectionException::kConnect,
                                        "Socket path too long");
    }
    _socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_socket < 0) {
        throw TesselConnectionException(TesselConnectionException::kConnect, systemError());
    }
    // A peer that goes quiet inside a frame must not block a receive for ever.
    timeval timeout{kReceiveWaitMs / 1000, (kReceiveWaitMs % 1000) * 1000};
    ::setsockopt(_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::memset(&_address, 0, sizeof(_address));
    _address.sun_family = AF_UNIX;
    std::memcpy(_address.sun_path, _socketPath.data(), _socketPath.size());
    // Writes use MSG_NOSIGNAL, so a closed peer is an error and never a signal.
    _readBuffer.reset(new (std::nothrow) uint8_t[_bufferSize]);
    // The nothrow new returns null on failure, which becomes kAlloc here instead of
    // std::bad_alloc.
    if (!_readBuffer) {
        throw TesselConnectionException(TesselConnectionException::kAlloc,
                                        "connection read buffer alloc");
    }
}

void DomainSocketTesselConnectionPolicyBase::connect() {
    if (_socket < 0) {
        throw TesselConnectionException(TesselConnectionException::kBadParams,
                                        "Policy not initialized");
    }
    // Counts the bytes before sun_path, the path and one terminator, which the zeroed address
    // supplies; with a 20-byte path on Linux that is 2 + 20 + 1 = 23.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + _socketPath.size() + 1);
    if (::connect(_socket, reinterpret_cast<const sockaddr*>(&_address), length) != 0) {
        throw TesselConnectionException(TesselConnectionException::kConnect, systemError());
    }
    _connected = true;
}

void DomainSocketTesselConnectionPolicyBase::_verifyConnection() const {
    if (_socket < 0 || !_connected) {
        throw TesselConnectionException(TesselConnectionException::kConnect, "No valid connection");
    }
}

size_t DomainSocketTesselConnectionPolicyBase::send(const void* bytes, size_t length, bool,
                                                    const kx_ipc_hdr_s*) {
    _verifyConnection();
    const char* at = static_cast<const char*>(bytes);
    size_t sent = 0;
    while (sent < length) {
        // The kernel may take fewer bytes than offered: if 6 of 10 go out, the next pass offers
        // the 4 from offset 6. A length of 0 returns 0 without a call.
        const ssize_t n = ::send(_socket, at + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TesselConnectionException(TesselConnectionException::kWrite, systemError());
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

bool DomainSocketTesselConnectionPolicyBase::receiveHeader(kx_ipc_hdr_s& header) {
    uint8_t* raw = reinterpret_cast<uint8_t*>(&header);
    size_t have = 0;
    // The count of bytes gathered lives outside this loop, so a header begun in one attempt can be
    // finished in a later one. With waits of 10000 ms and pauses of 1000 ms, ten silent attempts
    // take about 110 seconds before false is returned. An interrupted poll also uses up an
    // attempt.
    for (int attempt = 0; attempt < kReceiveAttempts; ++attempt) {
        pollfd descriptor{_socket, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, kReceiveWaitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TesselConnectionException(TesselConnectionException::kRead, systemError());
        }
        if (ready == 0) {
            ZT::ThreadUtils::Sleep(kRetryPauseMs);
            continue;
        }
        // Gather the header across receives: a short receive keeps its bytes.
        while (have < ZT::kIpcHeaderSize) {
            const ssize_t n = ::recv(_socket, raw + have, ZT::kIpcHeaderSize - have, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // The socket's receive time-out shows up as EAGAIN; the break leaves only the
                // inner loop, so the next attempt polls again with the bytes kept.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                throw TesselConnectionException(TesselConnectionException::kRead, systemError());
            }
            if (n == 0) {
                throw TesselConnectionException(TesselConnectionException::kRead,
                                                "rx: connection closed by peer");
            }
            have += static_cast<size_t>(n);
        }
        if (have == ZT::kIpcHeaderSize) {
            return true;
        }
    }
    return false;
}

size_t DomainSocketTesselConnectionPolicyBase::receive(std::string& text, uint8_t& kind) {
    _verifyConnection();
    kx_ipc_hdr_s header{};
    if (!receiveHeader(header)) {
        throw TesselConnectionException::Timeout(std::string(), 0);
    }
    // Checked before kind and bodyLength are used, because without the preamble the other fields
    // cannot be taken as a header.
    if (std::memcmp(header.preamble, ZT::kIpcPreamble, sizeof(header.preamble)) != 0) {
        throw TesselConnectionException(TesselConnectionException::kRead,
                                        "rx: Message preamble missing");
    }
    kind = header.kind;
    size_t received = 0;
    while (received < header.bodyLength) {
        // Never asks past this frame's end: with a 4096-byte buffer and a 10000-byte body, full
        // reads take 4096, 4096 and 1808.
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(_bufferSize, header.bodyLength - received));
        const ssize_t n = ::recv(_socket, _readBuffer.get(), want, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A receive time-out inside the body lands here too, as kRead and not as Timeout.
            throw TesselConnectionException(TesselConnectionException::kRead, systemError());
        }
        if (n == 0) {
            // The peer closed inside the body: end the read rather than wait for bytes that
            // will not come.
            throw TesselConnectionException(TesselConnectionException::kRead,
                                            "rx: connection closed before the whole body");
        }
        text.append(reinterpret_cast<const char*>(_readBuffer.get()), static_cast<size_t>(n));
        received += static_cast<size_t>(n);
    }
    // Judged only after the whole body is in, because the body text goes into the error. A status
    // of 400 or more takes precedence over the kind.
    if (header.status >= 400) {
        TesselConnectionException::ThrowFromServerErrorCode(header.status, text);
    } else if (header.kind == ZT::kIpcKindError) {
        throw TesselConnectionException::ServerError(text, 0);
    }
    return received;
}

void DomainSocketTesselConnectionPolicyBase::shutdown() {
    if (_socket >= 0) {
        ::close(_socket);
        // Resetting to -1 keeps a second shutdown from closing a descriptor number since reused
        // elsewhere.
        _socket = -1;
    }
    _readBuffer.reset();
    _connected = false;
}
