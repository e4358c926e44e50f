/*
 * Copies a buffer's whole content, zero bytes included, into the caller's string.
 */
#include "sorrel/api/SxScopedBuffer.h"

namespace SX_2_3 {

void SxScopedBuffer::toString(std::string& out) {
    out.clear();
    const size_t size = getBufferSize();
    if (size != 0) {
        out.assign(getBuffer(), size);
    }
}

}  // namespace SX_2_3
