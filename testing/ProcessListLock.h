#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ZT {
namespace test {

// The machine's process list is one for every test that runs at the same time. A test that runs
// the desktop application holds this lock shared; a test whose program looks in the process list
// for that application (the installer's "is running" check) holds it exclusively, so that it never
// finds another test's application there. Held from construction to destruction; not inherited by
// the processes a test starts.
class ProcessListLock {
  public:
    enum class Mode { kShared, kExclusive };

    explicit ProcessListLock(Mode mode)
        : _fd(::open("/tmp/tarnby-tests-process-list.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
        if (_fd < 0) {
            return;
        }
        while (::flock(_fd, mode == Mode::kShared ? LOCK_SH : LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ProcessListLock() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    ProcessListLock(const ProcessListLock&) = delete;
    ProcessListLock& operator=(const ProcessListLock&) = delete;

  private:
    int _fd;
};

}  // namespace test
}  // namespace ZT
