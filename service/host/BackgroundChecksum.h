#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RefPtr.h"
#include "service/host/Checksum.h"

namespace ZT {

// A checksum taken on a thread of its own, so that whoever produces the data (a download writing
// its file) does not wait for the algorithm. add() copies the bytes into a queue that holds at
// most `maxQueuedBytes` (beyond that add() waits) and returns; finish() waits for the queue.
// One producer at a time.
class BackgroundChecksum {
  public:
    static constexpr size_t kDefaultMaxQueuedBytes = 16 * 1024 * 1024;

    // Throws std::invalid_argument for a type code without an algorithm.
    explicit BackgroundChecksum(int type, size_t maxQueuedBytes = kDefaultMaxQueuedBytes);
    // Stops the thread; what was queued and not yet taken is dropped.
    ~BackgroundChecksum();
    BackgroundChecksum(const BackgroundChecksum&) = delete;
    BackgroundChecksum& operator=(const BackgroundChecksum&) = delete;

    void add(const char* data, size_t length);
    // The checksum of everything added; the first call ends the thread, later calls return the
    // same value.
    RefPtr<ChecksumValueBase> finish();

  private:
    void run();
    void stop(bool drain);

    std::unique_ptr<ChecksumAlgorithm> _algorithm;
    std::unique_ptr<ChecksumPrivateData> _state;
    const size_t _maxQueuedBytes;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::string> _queue;
    std::vector<std::string> _spare;  // taken buffers, kept so their pages are not made again
    size_t _queuedBytes = 0;
    bool _closing = false;
    bool _dropping = false;
    std::thread _thread;
    RefPtr<ChecksumValueBase> _value;
};

}  // namespace ZT
