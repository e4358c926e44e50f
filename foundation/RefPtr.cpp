/*
 * Allocates the counters that RefPtr handles share, and ends the process when an empty handle is
 * dereferenced.
 */
#include "foundation/RefPtr.h"

#include <new>

#include "foundation/RecyclingPool.h"

namespace ZT {
namespace detail {
namespace {
// As a tag type, gives the counters their own pool.
struct RefCountPool {};
}  // namespace

int32_t* newRefCount() {
    return new (RecycledBlocks<RefCountPool>::allocate(sizeof(int32_t))) int32_t(1);
}

void deleteRefCount(int32_t* count) noexcept {
    // The size must match newRefCount's, since it selects the free list.
    RecycledBlocks<RefCountPool>::deallocate(count, sizeof(int32_t));
}

void refPtrAssertFailed(const char* function, const char* file, int line, const char* expression) {
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
                 function, file, line);
    std::abort();
}

}  // namespace detail
}  // namespace ZT
