/*
 * Lets an outside process pause this one at named points through files in a folder given by an
 * environment variable. While a file with the point's name exists, pass() blocks, showing a second
 * file as a sign that it is waiting.
 */
#include "foundation/HoldPoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ZT {
namespace {

// lstat does not follow links, so even a dangling link counts as present.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool HoldPoint::armed() {
    const char* folder = ::getenv(kFolderVariable);
    return folder != nullptr && *folder != '\0';
}

void HoldPoint::pass(const char* name) {
    if (!armed()) {
        return;
    }
    const char* folder = ::getenv(kFolderVariable);
    const std::string hold = std::string(folder) + "/" + name;
    if (!exists(hold)) {
        return;
    }
    const std::string held = hold + kHeldSuffix;
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    // There is no time limit: the wait ends only once the hold file is gone.
    while (exists(hold)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
    ::unlink(held.c_str());
}

}  // namespace ZT
