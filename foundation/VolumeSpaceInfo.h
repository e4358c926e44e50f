#pragma once

#include <cstdint>

namespace ZT {

// Byte counts of one volume.
struct VolumeSpaceInfo {
    uint64_t capacity = 0;
    uint64_t available = 0;
};

}  // namespace ZT
