/*
 * Serves the memory of resource wrappers from one RecycledBlocks pool, picked by a private tag
 * type that allocation and release must share.
 */
#include "foundation/ResourceHolder.h"

#include "foundation/RecyclingPool.h"

namespace ZT {
namespace detail {
namespace {
struct ResourceWrapperPool {};
}  // namespace

void* allocateResourceWrapper(std::size_t size) {
    return RecycledBlocks<ResourceWrapperPool>::allocate(size);
}

void freeResourceWrapper(void* block, std::size_t size) noexcept {
    RecycledBlocks<ResourceWrapperPool>::deallocate(block, size);
}

}  // namespace detail
}  // namespace ZT
