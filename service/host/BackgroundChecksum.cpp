/*
 * Producer and worker share one mutex and one condition variable. add() copies a piece into the
 * queue and wakes the worker, which hashes it with the lock released and then wakes a producer
 * waiting for room. stop() closes the queue and joins the thread, and only after that join is the
 * running state finalized, so it needs no lock.
 */
#include "service/host/BackgroundChecksum.h"

#include <stdexcept>
#include <utility>

namespace ZT {

namespace {

// Spare buffers kept for reuse; the queue's limit bounds how many are ever in use.
constexpr size_t kMaxSpareBuffers = 4;

}  // namespace

BackgroundChecksum::BackgroundChecksum(int type, size_t maxQueuedBytes)
    : _algorithm(ChecksumAlgorithm::create(type)), _maxQueuedBytes(maxQueuedBytes) {
    if (!_algorithm) {
        throw std::invalid_argument("no checksum algorithm of type " + std::to_string(type));
    }
    _state = _algorithm->createPrivateData();
    // Started last, because run() uses the algorithm and the state; a throw above leaves no thread
    // to join.
    _thread = std::thread([this] { run(); });
}

BackgroundChecksum::~BackgroundChecksum() {
    stop(false);
}

void BackgroundChecksum::add(const char* data, size_t length) {
    if (length == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(_mutex);
    // A piece larger than the limit still goes in once the queue is empty.
    _changed.wait(lock, [this, length] {
        return _closing || _queuedBytes == 0 || _queuedBytes + length <= _maxQueuedBytes;
    });
    if (_closing) {
        throw std::logic_error("data added to a finished checksum");
    }
    std::string buffer;
    if (!_spare.empty()) {
        buffer = std::move(_spare.back());
        _spare.pop_back();
    }
    buffer.assign(data, length);
    _queuedBytes += length;
    _queue.push_back(std::move(buffer));
    _changed.notify_all();
}

RefPtr<ChecksumValueBase> BackgroundChecksum::finish() {
    stop(true);
    return _value;
}

void BackgroundChecksum::stop(bool drain) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closing = true;
        // When draining, the worker leaves only once the queue is empty; when dropping, it leaves
        // at its next check, with pieces still queued.
        _dropping = !drain;
        _changed.notify_all();
    }
    if (_thread.joinable()) {
        _thread.join();
        if (drain) {
            _value = _state->finalize();
        }
    }
}

void BackgroundChecksum::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _closing || !_queue.empty(); });
        if (_queue.empty() || _dropping) {
            return;
        }
        std::string buffer = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        _algorithm->process(*_state, buffer.data(), buffer.size());
        lock.lock();
        // A piece counts against the limit until it is hashed, not just until it is taken. Its
        // size must be read before clear() sets it to zero.
        _queuedBytes -= buffer.size();
        if (_spare.size() < kMaxSpareBuffers) {
            buffer.clear();
            _spare.push_back(std::move(buffer));
        }
        _changed.notify_all();
    }
}

}  // namespace ZT
