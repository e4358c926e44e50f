/*
 * Repeats write(2) and read(2) until the whole buffer has been moved. After a false result part of
 * the data may already have been transferred, and the count is not reported.
 */
#include "foundation/FdIo.h"

#include <errno.h>
#include <unistd.h>

namespace ZT {

bool WriteFully(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadFully(int fd, void* data, size_t size) {
    char* next = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, next, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early. A request for 0 bytes never gets here and succeeds.
        if (n <= 0) {
            return false;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace ZT
