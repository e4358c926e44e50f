#include "sorrel/remote/SxChannelNamedPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "sorrel/remote/SxChannelFrameParser.h"

namespace SX_2_3 {

namespace {

constexpr mode_t kFifoMode = 0600;

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A write to a pipe without reader raises SIGPIPE for the writing thread, where the channel's
// queue keeps it blocked: take it out, so that it is not delivered once unblocked.
void consumePendingSigpipe() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) == -1 && errno == EINTR) {
        }
    }
}

void drainEventFd(int fd) {
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) == -1 && errno == EINTR) {
    }
}

void signalEventFd(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) == -1 && errno == EINTR) {
    }
}

}  // namespace

int OpenOwnFifo(const std::string& path, int accessMode, struct stat* details) {
    int fd;
    do {
        fd = open(path.c_str(), accessMode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (details != nullptr) {
        *details = status;
    }
    fcntl(fd, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works
    return fd;
}

// ---- sender ------------------------------------------------------------------------------------

SxChannelNamedPipeSender::SxChannelNamedPipeSender(bool createPipe)
    : _createPipe(createPipe), _wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SxChannelNamedPipeSender::~SxChannelNamedPipeSender() {
    closeFd();
    if (_wakeFd != -1) {
        close(_wakeFd);
    }
}

bool SxChannelNamedPipeSender::initSender(const std::string& path) {
    _path = path;
    if (_createPipe) {
        mkfifo(_path.c_str(), kFifoMode);  // an existing FIFO is fine
    }
    return _wakeFd != -1;
}

void SxChannelNamedPipeSender::interruptSend() {
    _interrupted = true;
    if (_wakeFd != -1) {
        signalEventFd(_wakeFd);
    }
}

bool SxChannelNamedPipeSender::openFifo() {
    const int64_t deadline = monotonicMs() + _timeouts.openMs;
    for (;;) {
        struct stat status {};
        _fd = OpenOwnFifo(_path, O_WRONLY, &status);
        if (_fd != -1) {
            _device = status.st_dev;
            _inode = status.st_ino;
            _opened = true;
            return true;
        }
        // No reader yet: try again in short steps until one comes, the time runs out or the
        // channel shuts down.
        if (errno != ENXIO || _interrupted.load() || monotonicMs() >= deadline) {
            return false;
        }
        pollfd wake{_wakeFd, POLLIN, 0};
        poll(&wake, 1, kWaitStepMs);
    }
}

bool SxChannelNamedPipeSender::waitWritable(int64_t& stalledSinceMs) {
    for (;;) {
        const int limit =
            _interrupted.load() ? _timeouts.interruptedWriteStallMs : _timeouts.writeStallMs;
        if (monotonicMs() - stalledSinceMs >= limit) {
            return false;
        }
        pollfd fds[2] = {{_fd, POLLOUT, 0}, {_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, kWaitStepMs);
        if (ready > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            return true;  // writable, or the write will tell what went wrong
        }
    }
}

void SxChannelNamedPipeSender::send(const char* data, int64_t length,
                                    SxChannel::ePayloadType type) {
    if (_failed || length < 0 || (data == nullptr && length != 0)) {
        return;
    }
    if (!_opened) {
        if (!openFifo()) {
            _onSendFail();
            return;
        }
    }
    char header[48];
    const int headerLength = formatHeader(header, length, type);
    _doSend(header, static_cast<size_t>(headerLength), data, static_cast<size_t>(length));
}

int SxChannelNamedPipeSender::formatHeader(char (&header)[48], int64_t length,
                                           SxChannel::ePayloadType type) {
    // Room for any 64-bit length and any 32-bit type, however the caller typed it.
    return std::snprintf(header, sizeof header, "%lld|%d:", static_cast<long long>(length),
                         static_cast<int>(type));
}

bool SxChannelNamedPipeSender::trySendNow(const char* data, int64_t length,
                                          SxChannel::ePayloadType type) {
    if (!_opened || _failed || _interrupted.load() || length < 0 ||
        (data == nullptr && length != 0)) {
        return false;
    }
    char header[48];
    const int headerLength = formatHeader(header, length, type);
    const size_t frameLength = static_cast<size_t>(headerLength) + static_cast<size_t>(length);
    if (frameLength > PIPE_BUF) {
        return false;  // a larger write may be split, and the rest would have to wait
    }
    // The caller's thread may take SIGPIPE: hold it back for the write, and take it out again
    // when the reader has gone (the queue then meets the same end and reports the drop).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) {
        return false;
    }
    iovec parts[2] = {{header, static_cast<size_t>(headerLength)},
                      {const_cast<char*>(data), static_cast<size_t>(length)}};
    // Up to PIPE_BUF bytes, a non-blocking pipe write is all or nothing.
    const ssize_t written = writev(_fd, parts, length == 0 ? 1 : 2);
    const int error = errno;
    if (written == -1 && error == EPIPE && sigismember(&previous, SIGPIPE) == 0) {
        consumePendingSigpipe();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == static_cast<ssize_t>(frameLength);
}

bool SxChannelNamedPipeSender::_doSend(const char* header, size_t headerLength, const char* data,
                                       size_t length) {
    if (!_opened) {
        return false;
    }
    iovec parts[2] = {{const_cast<char*>(header), headerLength},
                      {const_cast<char*>(data), length}};
    int index = 0;
    int count = parts[1].iov_len == 0 ? 1 : 2;
    int64_t stalledSince = monotonicMs();
    while (count > 0) {
        const ssize_t written = writev(_fd, parts + index, count);
        if (written > 0) {
            size_t left = static_cast<size_t>(written);
            while (count > 0 && left >= parts[index].iov_len) {
                left -= parts[index].iov_len;
                ++index;
                --count;
            }
            if (count > 0) {
                parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
                parts[index].iov_len -= left;
            }
            stalledSince = monotonicMs();
            continue;
        }
        if (written == -1 && errno == EINTR) {
            continue;
        }
        if (written == -1 && errno == EAGAIN) {
            if (waitWritable(stalledSince)) {
                continue;
            }
        } else if (written == -1 && errno == EPIPE) {
            consumePendingSigpipe();
        }
        _onSendFail();
        return false;
    }
    return true;
}

void SxChannelNamedPipeSender::_onSendFail() {
    _failed = true;
    if (_opened) {
        close(_fd);  // the FIFO stays: it is the renderer's
        _fd = -1;
        _opened = false;
    }
    if (_dropHandler) {
        _dropHandler();
    }
}

void SxChannelNamedPipeSender::shutdownSender() {
    _failed = true;  // a send queued after the shutdown must not open the FIFO again
    if (!_opened) {
        return;
    }
    // Only the FIFO that was opened goes, not whatever has taken its name since.
    struct stat status {};
    if (lstat(_path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode) &&
        status.st_dev == _device && status.st_ino == _inode) {
        unlink(_path.c_str());
    }
    closeFd();
}

void SxChannelNamedPipeSender::closeFd() {
    if (_fd != -1) {
        close(_fd);
        _fd = -1;
    }
    _opened = false;
}

// ---- receiver ----------------------------------------------------------------------------------

SxChannelNamedPipeReceiver::SxChannelNamedPipeReceiver(bool createPipe)
    : _createPipe(createPipe), _wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SxChannelNamedPipeReceiver::~SxChannelNamedPipeReceiver() {
    if (_wakeFd != -1) {
        close(_wakeFd);
    }
}

bool SxChannelNamedPipeReceiver::initReceiver(const std::string& path) {
    _path = path;
    _stop = false;
    if (_createPipe) {
        mkfifo(_path.c_str(), kFifoMode);  // an existing FIFO is fine
    }
    return _wakeFd != -1;
}

void SxChannelNamedPipeReceiver::shutdownReceiver() {
    _stop = true;
    signalEventFd(_wakeFd);
}

void SxChannelNamedPipeReceiver::drop() {
    if (_dropHandler) {
        _dropHandler();
    }
}

void SxChannelNamedPipeReceiver::waitOnMessages() {
    // Read-only: the descriptor then sees the writer hang up, which a read-write one would hide.
    const int fd = OpenOwnFifo(_path, O_RDONLY, nullptr);
    if (fd == -1) {
        if (!_stop.load()) {
            drop();
        }
        _stop = false;
        return;
    }
    {
        ZT::ScopedLock lock(_mutex);
        _fd = fd;
    }
    SxChannelFrameParser parser;
    const auto onFrame = [this](int type, const char* payload, size_t length) {
        if (type == SxChannel::ePayloadRaw) {
            if (_rawHandler) {
                _rawHandler(payload, length);
            }
        } else if (_handler) {
            _handler(std::string(payload, length));
        }
    };
    const auto keepGoing = [this] { return !_stop.load(); };
    bool moreWaiting = false;  // the last read filled its chunk: read again before waiting
    while (!_stop.load()) {
        if (!moreWaiting) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) == -1) {
                if (errno == EINTR) {
                    continue;
                }
                drop();
                break;
            }
            if (_stop.load()) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                drainEventFd(_wakeFd);
            }
            if (fds[0].revents == 0) {
                continue;
            }
        }
        const size_t chunk =
            std::max(kReadChunkBytes, std::min(parser.missingBytes(), kLargeFrameReadBytes));
        char* space = parser.appendSpace(chunk);
        const ssize_t got = read(fd, space, chunk);
        moreWaiting = got == static_cast<ssize_t>(chunk);
        if (got < 0) {
            parser.commit(0, onFrame, keepGoing);
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            drop();
            break;
        }
        if (got == 0) {
            // A hang-up comes only after a writer came: the renderer closed its end or ended.
            drop();
            break;
        }
        if (!_handler && !_rawHandler) {
            parser.commit(0, onFrame, keepGoing);
            continue;  // nobody listens: the bytes are discarded
        }
        if (!parser.commit(static_cast<size_t>(got), onFrame, keepGoing)) {
            drop();
            break;
        }
    }
    {
        ZT::ScopedLock lock(_mutex);
        close(_fd);
        _fd = -1;
    }
    _stop = false;
}

}  // namespace SX_2_3
