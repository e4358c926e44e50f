#pragma once

#include <cstddef>
#include <string>

namespace ZT {

// Writes every byte, resuming after interruptions and short writes; false on an error or a write
// that makes no progress. Safe between fork and exec (write(2) only).
bool WriteFully(int fd, const void* data, size_t size);
inline bool WriteFully(int fd, const std::string& text) {
    return WriteFully(fd, text.data(), text.size());
}

// Reads exactly `size` bytes, resuming after interruptions and short reads; false on an error or
// when the end of the file comes first.
bool ReadFully(int fd, void* data, size_t size);

}  // namespace ZT
