/*
 * Passes surface descriptors between two processes over a Unix stream socket as fixed 16-byte
 * records, and keeps the table of surfaces the peer has announced. Outgoing records are built and
 * sent whole by sendRecord, with the descriptor beside the bytes. No thread reads the socket in
 * the background: find and receivedCount drain it first, feeding bytes and descriptors to the
 * reader, which calls back into onRecord for each usable record. One mutex guards sending, the
 * reader and the table.
 */
#include "platform/surface/SurfaceLink.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/surface/MemfdSurface.h"

namespace ZT {

namespace {

// Words travel in host byte order, which both ends share because a Unix socket stays on one
// machine. memcpy puts no alignment demand on the buffer.
void putWord(uint8_t* out, uint32_t value) {
    std::memcpy(out, &value, sizeof value);
}

uint32_t getWord(const char* in) {
    uint32_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

}  // namespace

// ---- SurfaceLinkReader -------------------------------------------------------------------------

SurfaceLinkReader::SurfaceLinkReader(CloseFd closeFd) : _closeFd(std::move(closeFd)) {}

SurfaceLinkReader::~SurfaceLinkReader() {
    closeAll();
}

// Clearing the list matters as much as closing: the destructor calls this again, and a number left
// behind would be closed twice.
void SurfaceLinkReader::closeAll() {
    for (int fd : _pendingFds) {
        _closeFd(fd);
    }
    _pendingFds.clear();
}

bool SurfaceLinkReader::feed(const uint8_t* data, size_t size, const std::vector<int>& fds,
                             const RecordHandler& onRecord) {
    // Descriptors are dealt with before anything else, so each one passed in ends up either queued
    // or closed, even on a broken link. With an empty queue and six arriving, four wait and the
    // last two are closed.
    for (int fd : fds) {
        if (_broken || _pendingFds.size() >= kMaxPendingFds) {
            _closeFd(fd);
        } else {
            _pendingFds.push_back(fd);
        }
    }
    if (_broken) {
        return false;
    }
    // A stream may cut a record anywhere. 5 bytes now and 11 in the next call still make one
    // record, because the tail stays in _partial.
    _partial.append(reinterpret_cast<const char*>(data), size);
    size_t offset = 0;
    while (_partial.size() - offset >= SurfaceLinkRecord::kBytes) {
        const char* bytes = _partial.data() + offset;
        offset += SurfaceLinkRecord::kBytes;
        SurfaceLinkRecord record;
        record.kind = getWord(bytes);
        record.id = getWord(bytes + 4);
        record.width = getWord(bytes + 8);
        record.height = getWord(bytes + 12);
        if (record.kind == SurfaceLinkRecord::kPublish) {
            if (_pendingFds.empty()) {
                continue;  // announced without a surface: nothing to take
            }
            // Descriptors are matched to publish records purely by arrival order, so the oldest
            // must go first. From here the handler owns it.
            record.fd = _pendingFds.front();
            _pendingFds.erase(_pendingFds.begin());
            onRecord(record);
        } else if (record.kind == SurfaceLinkRecord::kRelease) {
            onRecord(record);
        } else {
            _broken = true;
            break;
        }
    }
    // Consumed records go before the test below, since an empty _partial is what shows that no
    // record has begun.
    _partial.erase(0, offset);
    // A descriptor travels with the first byte of its record: with no record begun, those
    // still waiting belong to none.
    if (_broken || _partial.empty()) {
        closeAll();
    }
    if (_broken) {
        _partial.clear();
    }
    return !_broken;
}

// ---- SurfaceLink -------------------------------------------------------------------------------

SurfaceLink::SurfaceLink(int socketFd)
    : _fd(socketFd), _reader([](int fd) { close(fd); }) {}

SurfaceLink::~SurfaceLink() {
    if (_fd != -1) {
        close(_fd);
    }
}

// Each link takes ownership of one end. On failure neither output is touched.
bool SurfaceLink::CreatePair(RefPtr<SurfaceLink>& first, RefPtr<SurfaceLink>& second) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    first = RefPtr<SurfaceLink>(new SurfaceLink(fds[0]));
    second = RefPtr<SurfaceLink>(new SurfaceLink(fds[1]));
    return true;
}

bool SurfaceLink::sendRecord(const SurfaceLinkRecord& record, int fd) {
    uint8_t bytes[SurfaceLinkRecord::kBytes];
    putWord(bytes, record.kind);
    putWord(bytes + 4, record.id);
    putWord(bytes + 8, record.width);
    putWord(bytes + 12, record.height);
    iovec part{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    // A release record leaves msg_control null, so no descriptor data is attached at all.
    if (fd != -1) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    ScopedLock lock(_mutex);
    ssize_t sent;
    do {
        // Never blocks: a peer that reads nothing for so long is not offered more surfaces.
        sent = sendmsg(_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent == -1 && errno == EINTR);
    // 16 bytes go whole or not at all on a stream socket with room.
    return sent == static_cast<ssize_t>(sizeof bytes);
}

// The kernel gives the receiver a descriptor of its own, so the surface keeps this one. False
// means the record did not go out, for instance because the socket buffer was full.
bool SurfaceLink::publish(MemfdSurface& surface) {
    SurfaceLinkRecord record;
    record.kind = SurfaceLinkRecord::kPublish;
    record.id = surface.getId();
    record.width = static_cast<uint32_t>(surface.getWidth());
    record.height = static_cast<uint32_t>(surface.getHeight());
    return sendRecord(record, surface.fd());
}

bool SurfaceLink::publishRelease(uint32_t id) {
    SurfaceLinkRecord record;
    record.kind = SurfaceLinkRecord::kRelease;
    record.id = id;
    return sendRecord(record, -1);
}

// Runs inside readAvailable with _mutex held. For a publish it owns record.fd, so each path must
// close it or hand it to adopt.
void SurfaceLink::onRecord(const SurfaceLinkRecord& record) {
    if (record.kind == SurfaceLinkRecord::kRelease) {
        _received.erase(record.id);
        return;
    }
    // Only a new id counts against the limit. With 64 held, announcing one of those ids again
    // still replaces its surface.
    if (_received.count(record.id) == 0 && _received.size() >= kMaxReceivedSurfaces) {
        close(record.fd);
        return;
    }
    // Compared while still unsigned: 0xffffffff is refused here, whereas after the cast to int it
    // would be -1.
    if (record.width > MemfdSurface::kMaxSurfaceDimension ||
        record.height > MemfdSurface::kMaxSurfaceDimension) {
        close(record.fd);
        return;
    }
    RefPtr<MemfdSurface> surface = MemfdSurface::adopt(record.fd, record.id,
                                                       static_cast<int>(record.width),
                                                       static_cast<int>(record.height));
    if (surface.isNull()) {
        _received.erase(record.id);  // an id announced again with a bad surface names nothing
        return;
    }
    _received[record.id] = surface;
}

void SurfaceLink::readAvailable() {
    uint8_t bytes[SurfaceLinkRecord::kBytes * 64];
    // Room for kMaxFdsPerRead descriptors; the kernel discards those that do not fit.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    while (!_reader.isBroken()) {
        iovec part{bytes, sizeof bytes};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The flag sets close-on-exec as the descriptors arrive, leaving no gap in which a child
        // started by another thread could inherit them.
        const ssize_t got = recvmsg(_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got == -1 && errno == EINTR) {
            continue;
        }
        std::vector<int> fds;
        if (got >= 0) {
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                 header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                    // cmsg_len counts its own header as well. Three descriptors leave 12 bytes
                    // after the subtraction, and 12 / 4 is 3.
                    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (size_t i = 0; i < count; ++i) {
                        int fd;
                        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                        fds.push_back(fd);
                    }
                }
            }
        }
        if (got <= 0) {
            for (int fd : fds) {
                close(fd);
            }
            return;  // nothing more now, or the peer is gone (what it announced stays)
        }
        // Once feed fails, isBroken ends the loop too, so the socket is not read again.
        if (!_reader.feed(bytes, static_cast<size_t>(got), fds,
                          [this](const SurfaceLinkRecord& record) { onRecord(record); })) {
            _received.clear();  // a peer that speaks nonsense is offered nothing it sent
        }
    }
}

RefPtr<MemfdSurface> SurfaceLink::find(uint32_t id) {
    ScopedLock lock(_mutex);
    readAvailable();
    auto found = _received.find(id);
    // The caller gets its own reference, so a later release or replacement in the table does not
    // take the surface away from it.
    return found != _received.end() ? found->second : RefPtr<MemfdSurface>();
}

size_t SurfaceLink::receivedCount() {
    ScopedLock lock(_mutex);
    readAvailable();
    return _received.size();
}

// Does not read the socket: it reports only what an earlier find or receivedCount came upon.
bool SurfaceLink::isBroken() {
    ScopedLock lock(_mutex);
    return _reader.isBroken();
}

}  // namespace ZT
