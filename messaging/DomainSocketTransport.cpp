#include "messaging/DomainSocketTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/LocalSocket.h"
#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/ThreadUtils.h"
#include "messaging/DSHeaderDecoder.h"
#include "messaging/DomainConnectionException.h"
#include "messaging/ServiceSocket.h"
#include "messaging/TesselConnectionException.h"

namespace ZT {

namespace {

std::string systemError() {
    return std::strerror(errno);
}

constexpr const char* kTransportLogComponent = "ServiceConnection";

LoggingComponent* transportLog() {
    return Logger::getSharedInstance()->getLoggingComponent(kTransportLogComponent);
}

void setSendTimeout(int socket, int milliseconds) {
    const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

template <class Exception>
DomainSocketTransport<Exception>::DomainSocketTransport(const std::string& socketPath,
                                                        uint32_t magic, size_t bufferSize)
    : _socketPath(socketPath),
      _magic(magic),
      _address{},
      _socket(-1),
      _connected(false),
      _bufferSize(bufferSize) {
    if (socketPath == ServiceSocketPath()) {
        _expectedServerUids = ServicePeerUids();
    }
}

template <class Exception>
DomainSocketTransport<Exception>::~DomainSocketTransport() {
    shutdown();
}

template <class Exception>
void DomainSocketTransport<Exception>::init() {
    if (!FitsSocketAddress(_socketPath)) {
        throw Exception(Exception::kConnect, "Socket path too long");
    }
    _socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_socket < 0) {
        throw Exception(Exception::kConnect, systemError());
    }
    // A peer that goes quiet inside a frame must not block a receive for ever.
    timeval timeout{_timing.waitMs / 1000, (_timing.waitMs % 1000) * 1000};
    ::setsockopt(_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // A blocking connect to a full listen queue waits as long as the send time-out allows.
    setSendTimeout(_socket, _timing.connectWaitMs);
    std::memset(&_address, 0, sizeof(_address));
    _address.sun_family = AF_UNIX;
    std::memcpy(_address.sun_path, _socketPath.data(), _socketPath.size());
    // Writes use MSG_NOSIGNAL, so a closed peer is an error and never a signal.
    _readBuffer.reset(new (std::nothrow) uint8_t[_bufferSize]);
    if (!_readBuffer) {
        throw Exception(Exception::kAlloc, "connection read buffer alloc");
    }
}

template <class Exception>
void DomainSocketTransport<Exception>::connect() {
    if (_socket < 0) {
        throw Exception(Exception::kBadParams, "Policy not initialized");
    }
    // The length covers the whole path and its terminator, never a fixed prefix of it.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + _socketPath.size() + 1);
    int result = 0;
    do {
        result = ::connect(_socket, reinterpret_cast<const sockaddr*>(&_address), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) {
            // The server is there but does not take connections (its queue stayed full).
            throw Exception::Timeout(kNotAnswering, 0);
        }
        throw Exception(Exception::kConnect, systemError());
    }
    verifyServerUser();
    setSendTimeout(_socket, _timing.sendWaitMs);
    _connected = true;
}

template <class Exception>
void DomainSocketTransport<Exception>::verifyServerUser() {
    if (_expectedServerUids.empty()) {
        return;
    }
    SocketPeer server;
    const bool known = ReadSocketPeer(_socket, server);
    if (known && std::find(_expectedServerUids.begin(), _expectedServerUids.end(), server.uid) !=
                     _expectedServerUids.end()) {
        return;
    }
    shutdown();
    const std::string refusal = "Refused the server at " + _socketPath +
                                (known ? ": it runs as " + DescribeUser(server.uid)
                                       : ": its user cannot be read") +
                                ", not as root or the service's user; nothing was sent";
    // The callers turn failures into result codes: the log keeps the reason.
    logTo(transportLog(), kLogError, refusal);
    throw Exception(Exception::kConnect, refusal);
}

template <class Exception>
void DomainSocketTransport<Exception>::_verifyConnection() const {
    if (_socket < 0 || !_connected) {
        throw Exception(Exception::kConnect, "No valid connection");
    }
}

template <class Exception>
size_t DomainSocketTransport<Exception>::send(const void* bytes, size_t length) {
    _verifyConnection();
    const char* at = static_cast<const char*>(bytes);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(_socket, at + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throw Exception::Timeout(kNotAnswering, 0);
            }
            throw Exception(Exception::kWrite, systemError());
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

template <class Exception>
bool DomainSocketTransport<Exception>::receiveHeader(uint8_t* raw, size_t size) {
    size_t have = 0;
    for (int attempt = 0; attempt < _timing.attempts; ++attempt) {
        pollfd descriptor{_socket, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, _timing.waitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Exception(Exception::kRead, systemError());
        }
        if (ready == 0) {
            ThreadUtils::Sleep(_timing.pauseMs);
            continue;
        }
        // Gather the header across receives: a short receive keeps its bytes.
        while (have < size) {
            const ssize_t n = ::recv(_socket, raw + have, size - have, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                throw Exception(Exception::kRead, systemError());
            }
            if (n == 0) {
                throw Exception(Exception::kRead, "rx: connection closed by peer");
            }
            have += static_cast<size_t>(n);
        }
        if (have == size) {
            return true;
        }
    }
    return false;
}

template <class Exception>
size_t DomainSocketTransport<Exception>::receive(std::string& text, uint8_t& kind) {
    _verifyConnection();
    kx_ipc_hdr_s header{};
    if (!receiveHeader(reinterpret_cast<uint8_t*>(&header), sizeof(header))) {
        throw Exception::Timeout(std::string(), 0);
    }
    if (std::memcmp(header.preamble, &_magic, sizeof(header.preamble)) != 0) {
        throw Exception(Exception::kRead, "rx: Message preamble missing");
    }
    kind = header.kind;
    size_t received = 0;
    while (received < header.bodyLength) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(_bufferSize, header.bodyLength - received));
        const ssize_t n = ::recv(_socket, _readBuffer.get(), want, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Exception(Exception::kRead, systemError());
        }
        if (n == 0) {
            // The peer closed inside the body: end the read rather than wait for bytes that
            // will not come.
            throw Exception(Exception::kRead, "rx: connection closed before the whole body");
        }
        text.append(reinterpret_cast<const char*>(_readBuffer.get()), static_cast<size_t>(n));
        received += static_cast<size_t>(n);
    }
    if (header.status >= 400) {
        Exception::ThrowFromServerErrorCode(header.status, text);
    } else if (header.kind == kIpcKindError) {
        throw Exception::ServerError(text, 0);
    }
    return received;
}

template <class Exception>
void DomainSocketTransport<Exception>::shutdown() {
    if (_socket >= 0) {
        ::close(_socket);
        _socket = -1;
    }
    _readBuffer.reset();
    _connected = false;
}

template class DomainSocketTransport<TesselConnectionException>;
template class DomainSocketTransport<DomainConnectionException>;

}  // namespace ZT
