/*
 * Reads a whole small file into memory after checking its type, owner, mode bits and size, in that
 * order. The first check that fails sets the error and refuses the file.
 */
#include "foundation/ProtectedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZT {

ProtectedFileResult ReadProtectedFile(const std::string& path, size_t maxBytes,
                                      mode_t forbiddenModeBits, std::string& content,
                                      std::string& error) {
    // O_NOFOLLOW makes a symbolic link in the last path component fail to open, so it is refused;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ProtectedFileResult::kMissing;
        }
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return ProtectedFileResult::kRefused;
    }
    struct stat info {};
    std::string text;
    bool ok = false;
    // Checking the descriptor rather than the path means the file examined is the one read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "'" + path + "' is not a regular file";
    } else if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        error = "'" + path + "' is not owned by root or the program's user";
    } else if ((info.st_mode & forbiddenModeBits) != 0) {
        error = "'" + path + "' is open to group or others";
    } else if (static_cast<size_t>(info.st_size) > maxBytes) {
        error = "'" + path + "' is too large";
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        size_t filled = 0;
        ok = true;
        // Reads no more than the size checked above, so a file that grows meanwhile cannot exceed
        // maxBytes.
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, &text[filled], text.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = "cannot read '" + path + "': " + std::strerror(errno);
                ok = false;
                break;
            }
            // The file shrank after fstat; the shorter text still counts as read.
            if (got == 0) {
                break;
            }
            filled += static_cast<size_t>(got);
        }
        text.resize(filled);
    }
    ::close(fd);
    if (!ok) {
        return ProtectedFileResult::kRefused;
    }
    content.swap(text);
    return ProtectedFileResult::kRead;
}

}  // namespace ZT
