/*
 * Appends log text so that each line lands whole or is rolled back and counted. The text is first
 * tried as one block, and if that fails it is retried line by line, so one refused line need not
 * cost the rest. Losses are kept per writer until a note about them has been written, and also in
 * a process-wide total that is never reset. No new line goes in ahead of a pending note.
 */
#include "foundation/WholeLineWriter.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ZT {
namespace {

// Atomic because writers on different threads may add to it at once.
std::atomic<uint64_t> g_dropped{0};

}  // namespace

bool WriteWholeOrNothing(int fd, const char* bytes, size_t length) {
    // Where the file ended before: appends go there whatever the offset says.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Counts bytes accepted so far, since one write may take only part of the rest.
    size_t at = 0;
    while (at < length) {
        const ssize_t n = ::write(fd, bytes + at, length - at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        at += static_cast<size_t>(n);
    }
    if (at == length) {
        return true;
    }
    // With the end at 1000 and 30 of 80 bytes taken, the file is cut back to 1000. This relies on
    // nobody else appending meanwhile, as their bytes would be cut too. A pipe gives a negative
    // end and is skipped.
    if (at > 0 && end >= 0) {
        // ftruncate may change errno, and the caller should see the error of the write.
        const int error = errno;
        ::ftruncate(fd, end);
        errno = error;
    }
    return false;
}

bool WholeLineWriter::write(int fd, const char* bytes, size_t length) {
    if (length == 0) {
        return true;
    }
    tellDropped(fd);
    if (_untold == 0 && WriteWholeOrNothing(fd, bytes, length)) {
        return true;
    }
    // The file could not take it all at once: line by line, each whole or dropped.
    bool all = true;
    for (size_t start = 0; start < length;) {
        const void* found = std::memchr(bytes + start, '\n', length - start);
        const size_t stop = found != nullptr
                                ? static_cast<size_t>(static_cast<const char*>(found) - bytes) + 1
                                : length;
        // Retried before each line, because a short note or line may fit where a longer one did
        // not.
        tellDropped(fd);
        // If the note is still pending, the line is dropped without being tried, which keeps the
        // note in the place where lines are lacking.
        if (_untold != 0 || !WriteWholeOrNothing(fd, bytes + start, stop - start)) {
            ++_untold;
            ++g_dropped;
            all = false;
        }
        start = stop;
    }
    return all;
}

uint64_t WholeLineWriter::TotalDropped() {
    return g_dropped.load();
}

void WholeLineWriter::tellDropped(int fd) {
    if (_untold == 0) {
        return;
    }
    const std::string note =
        std::to_string(_untold) + " log lines dropped: the file could not take them\n";
    if (WriteWholeOrNothing(fd, note.data(), note.size())) {
        _untold = 0;
    }
}

}  // namespace ZT
