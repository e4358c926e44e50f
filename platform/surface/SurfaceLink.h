#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

class MemfdSurface;

// One record of a surface link: a surface offered (its descriptor travels with the record) or
// withdrawn.
struct SurfaceLinkRecord {
    enum Kind : uint32_t { kPublish = 1, kRelease = 2 };
    static constexpr size_t kBytes = 16;

    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t width = 0;   // publish only
    uint32_t height = 0;  // publish only
    int fd = -1;          // publish only: owned by whoever receives the record
};

// Turns what a link socket delivers (bytes, and descriptors beside them) into records. Each
// publish record takes the oldest descriptor not yet taken; a publish without one is skipped,
// and a descriptor that no record can take any more is closed. A record of an unknown kind
// breaks the link. Pure, for fuzzing: descriptors are closed through `closeFd`.
class SurfaceLinkReader {
  public:
    using RecordHandler = std::function<void(const SurfaceLinkRecord&)>;
    using CloseFd = std::function<void(int)>;

    // Descriptors waiting for their record; more are closed on arrival.
    static constexpr size_t kMaxPendingFds = 4;

    explicit SurfaceLinkReader(CloseFd closeFd);
    ~SurfaceLinkReader();  // closes descriptors still waiting

    // False once the link is broken (and from then on).
    bool feed(const uint8_t* data, size_t size, const std::vector<int>& fds,
              const RecordHandler& onRecord);
    bool isBroken() const { return _broken; }

  private:
    void closeAll();

    CloseFd _closeFd;
    std::string _partial;
    std::vector<int> _pendingFds;
    bool _broken = false;
};

// A Unix stream socket between the two processes that share surfaces. The sending side
// publishes each new surface (a record, its descriptor by SCM_RIGHTS) before the surface's id
// can travel anywhere else, and a release record when it drops the surface; the receiving side
// reads the link whenever it looks an id up, so a surface announced before its use is found.
// Nothing else opens a surface: only the link's one peer gets it.
class SurfaceLink {
  public:
    // Surfaces one peer may have announced and not released; further ones are refused.
    static constexpr size_t kMaxReceivedSurfaces = 64;
    // Descriptors accepted by one read of the socket.
    static constexpr size_t kMaxFdsPerRead = 8;

    // Takes the connected socket.
    explicit SurfaceLink(int socketFd);
    virtual ~SurfaceLink();
    SurfaceLink(const SurfaceLink&) = delete;
    SurfaceLink& operator=(const SurfaceLink&) = delete;

    // Two ends of one link in this process (tests, and a renderer started as a child).
    static bool CreatePair(RefPtr<SurfaceLink>& first, RefPtr<SurfaceLink>& second);

    bool publish(MemfdSurface& surface);
    bool publishRelease(uint32_t id);
    // The surface the peer announced under that id and has not released, or empty.
    RefPtr<MemfdSurface> find(uint32_t id);
    size_t receivedCount();
    bool isBroken();
    int socketFd() const { return _fd; }

  private:
    // Reads whatever the socket holds now; under _mutex.
    void readAvailable();
    void onRecord(const SurfaceLinkRecord& record);
    bool sendRecord(const SurfaceLinkRecord& record, int fd);

    int _fd;
    Mutex _mutex{true};
    SurfaceLinkReader _reader;
    std::map<uint32_t, RefPtr<MemfdSurface>> _received;
};

}  // namespace ZT
