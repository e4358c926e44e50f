// Arbitrary bytes and descriptors as a surface link delivers them: every descriptor is either
// handed out with exactly one publish record or closed exactly once, and nothing is kept after
// the reader goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/surface/SurfaceLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<int, int> seen;  // descriptor: 1 handed out, 2 closed
    int nextFd = 1000;
    std::vector<int> given;
    {
        ZT::SurfaceLinkReader reader([&](int fd) {
            if (seen[fd] != 0) {
                std::abort();
            }
            seen[fd] = 2;
        });
        size_t offset = 0;
        bool broken = false;
        while (offset < size) {
            // A control byte: the piece's length (1..32) and how many descriptors came with it.
            const uint8_t control = data[offset++];
            const size_t piece = std::min<size_t>(1 + (control & 31), size - offset);
            std::vector<int> fds;
            for (int i = 0; i < (control >> 5); ++i) {
                fds.push_back(nextFd);
                given.push_back(nextFd++);
            }
            const bool ok = reader.feed(data + offset, piece, fds, [&](const ZT::SurfaceLinkRecord& r) {
                if (r.kind == ZT::SurfaceLinkRecord::kPublish) {
                    if (r.fd < 1000 || seen[r.fd] != 0) {
                        std::abort();
                    }
                    seen[r.fd] = 1;
                } else if (r.kind != ZT::SurfaceLinkRecord::kRelease || r.fd != -1) {
                    std::abort();
                }
            });
            if (broken && ok) {
                std::abort();
            }
            broken = broken || !ok;
            offset += piece;
        }
    }
    for (int fd : given) {
        if (seen[fd] == 0) {
            std::abort();  // leaked
        }
    }
    return 0;
}
