#include "messaging/DomainSocketTransport.h"

#include <fcntl.h>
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

bool setBlocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 &&
           ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits until the socket is ready for `events`; a wait of 0 or less than 0 is for ever. False
// when the time passed first (errno EAGAIN, as a socket time-out sets it) or the wait failed.
bool waitFor(int socket, short events, int milliseconds) {
    pollfd descriptor{socket, events, 0};
    const int ready = ::poll(&descriptor, 1, milliseconds > 0 ? milliseconds : -1);
    if (ready == 0) {
        errno = EAGAIN;
    }
    return ready > 0;
}

// One read of what has arrived, after waiting up to `waitMs` for something to arrive (< 0: for
// ever, 0: no wait). A wait that passes is -1 with errno EAGAIN.
ssize_t receiveSome(int socket, void* into, size_t size, int waitMs) {
    if (waitMs != 0 && !waitFor(socket, POLLIN, waitMs)) {
        return -1;
    }
    return ::recv(socket, into, size, MSG_DONTWAIT);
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
    // Non-blocking, and every wait a poll bounded by the timing: socket time-outs would cost two
    // calls to set on each connection, which is a fresh one for every request.
    _socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_socket < 0) {
        throw Exception(Exception::kConnect, systemError());
    }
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
    if (result != 0 && errno == EAGAIN) {
        // The server's listen queue is full. Only a blocking connect waits for room in it, as
        // long as the send time-out allows.
        if (!setBlocking(_socket, true)) {
            throw Exception(Exception::kConnect, systemError());
        }
        setSendTimeout(_socket, _timing.connectWaitMs);
        do {
            result = ::connect(_socket, reinterpret_cast<const sockaddr*>(&_address), length);
        } while (result != 0 && errno == EINTR);
        const int connectError = errno;
        if (!setBlocking(_socket, false)) {
            throw Exception(Exception::kConnect, systemError());
        }
        errno = connectError;
    }
    if (result != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) {
            // The server is there but does not take connections (its queue stayed full).
            throw Exception::Timeout(kNotAnswering, 0);
        }
        throw Exception(Exception::kConnect, systemError());
    }
    verifyServerUser();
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
        const ssize_t n = ::send(_socket, at + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The socket's buffer is full: wait for the server to read some of it.
                if (waitFor(_socket, POLLOUT, _timing.sendWaitMs) || errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    throw Exception::Timeout(kNotAnswering, 0);
                }
            }
            throw Exception(Exception::kWrite, systemError());
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

template <class Exception>
bool DomainSocketTransport<Exception>::receiveHeader(uint8_t* raw, size_t size) {
    // The header and what follows it in one read where they came together: bytes past the
    // header are kept for the body (and past the frame for the next one).
    size_t have = std::min(size, _pending.size());
    std::memcpy(raw, _pending.data(), have);
    _pending.erase(0, have);
    for (int attempt = 0; attempt < _timing.attempts && have < size; ++attempt) {
        // The wait of one attempt bounds each read; no wait is no wait, not "for ever".
        bool received = false;
        while (have < size) {
            const ssize_t n = receiveSome(_socket, _readBuffer.get(), _bufferSize,
                                          std::max(_timing.waitMs, 0));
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
            received = true;
            const size_t take = std::min(size - have, static_cast<size_t>(n));
            std::memcpy(raw + have, _readBuffer.get(), take);
            have += take;
            _pending.append(reinterpret_cast<const char*>(_readBuffer.get()) + take,
                            static_cast<size_t>(n) - take);
        }
        if (have < size && !received) {
            ThreadUtils::Sleep(_timing.pauseMs);
        }
    }
    return have == size;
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
    size_t received = static_cast<size_t>(std::min<uint64_t>(_pending.size(), header.bodyLength));
    text.append(_pending, 0, received);
    _pending.erase(0, received);
    // Read straight into the text, a bounded step at a time, so that it grows only with what
    // really came.
    const size_t step = std::max(_bufferSize, kReceiveStep);
    while (received < header.bodyLength) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(step, header.bodyLength - received));
        const size_t before = text.size();
        text.resize(before + want);
        // A body read waits as long as a header's attempt (for ever without a wait).
        const ssize_t n = receiveSome(_socket, &text[before], want,
                                      _timing.waitMs > 0 ? _timing.waitMs : -1);
        text.resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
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
    _pending.clear();
    _connected = false;
}

template class DomainSocketTransport<TesselConnectionException>;
template class DomainSocketTransport<DomainConnectionException>;

}  // namespace ZT
