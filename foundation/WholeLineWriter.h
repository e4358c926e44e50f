#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZT {

// Writes the bytes to the file whole or not at all: what a failing write (a full disk, a size
// limit) left of them is cut off again, so that a reader never sees part of them. False when
// they were not written. A descriptor that cannot seek (a pipe) is written as it is. System calls
// only, so that a forked child of a process with threads (the launch layer's keeper) may use it.
bool WriteWholeOrNothing(int fd, const char* bytes, size_t length);

// Appends lines to a log file so that the file never holds part of one: a line the file cannot
// take whole is dropped and counted, and once the file takes lines again one line says how many
// were lost. One per file; not locked.
class WholeLineWriter {
  public:
    // Writes each line of the text (a rest without a line feed counts as a line); whether every
    // line was written.
    bool write(int fd, const char* bytes, size_t length);
    bool write(int fd, const std::string& text) { return write(fd, text.data(), text.size()); }

    // Lines this writer dropped that the file has not been told of yet.
    uint64_t untold() const { return _untold; }
    // Lines every writer of the process dropped.
    static uint64_t TotalDropped();

  private:
    void tellDropped(int fd);

    uint64_t _untold = 0;
};

}  // namespace ZT
