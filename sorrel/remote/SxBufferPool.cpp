/*
 * Moves a fixed set of buffers through free, writing, written and reading, all under one mutex.
 * Taking a handle advances a buffer, and destroying the handle reports the next status to
 * _onBufferStatusChanged. _sequence fixes the reading order when a buffer is handed to a producer,
 * so a finished frame waits behind an earlier one still being written. Two events mirror the state
 * of the lists, which lets blocked callers wait without holding the mutex. Handles reach the pool
 * through a ResourceHolder instead of a plain pointer.
 */
#include "sorrel/remote/SxBufferPool.h"

#include <cstdlib>
#include <string>

#include "foundation/Logger.h"
#include "foundation/LoggingComponent.h"
#include "foundation/ResourceHolder.h"

namespace SX_2_3 {

namespace {

constexpr int kErrorLevel = 3;

ZT::LoggingComponent* poolLog() {
    return ZT::Logger::getSharedInstance()->getLoggingComponent("SxBufferPool");
}

}  // namespace

// ---- BufferOwner -------------------------------------------------------------------------------

SxBufferPool::BufferOwner::~BufferOwner() {
    std::free(memory);
}

bool SxBufferPool::BufferOwner::resize(size_t size) {
    if (size == capacity && memory != nullptr) {
        return true;
    }
    // The old block goes first, so the two never take up memory together; its contents are lost
    // even when the new allocation fails.
    std::free(memory);
    memory = size != 0 ? std::malloc(size) : nullptr;
    // A failure leaves capacity at 0, so a later expand() of a nonzero size tries to allocate
    // again.
    capacity = memory != nullptr ? size : 0;
    return memory != nullptr || size == 0;
}

// ---- SxBufferWrapperImp ------------------------------------------------------------------------

SxBufferWrapperImp::SxBufferWrapperImp(const RefPtr<SxBufferPool::BufferOwner>& owner,
                                       SxBufferPool::buffer_status statusOnRelease,
                                       const RefPtr<ZT::ResourceHolder<SxBufferPool>>& pool)
    : _owner(owner), _statusOnRelease(statusOnRelease), _pool(pool) {}

SxBufferWrapperImp::~SxBufferWrapperImp() {
    // After the pool's shutdown nothing is reported; the owner then dies with its last handle.
    RefPtr<ZT::ResourceHolder<SxBufferPool>::ResourceWrapper> lease = _pool->getResource();
    // The reported status is eBufferWritten for a producer's handle, unless cancel() changed it,
    // and eBufferFree for a consumer's.
    if (SxBufferPool* pool = lease->get()) {
        pool->_onBufferStatusChanged(_owner, _statusOnRelease);
    }
}

// ---- SxBufferPool ------------------------------------------------------------------------------

SxBufferPool::SxBufferPool(int count) : _selfHolder(new ZT::ResourceHolder<SxBufferPool>(this)) {
    for (int index = 0; index < count; ++index) {
        _freeList.push_back(RefPtr<BufferOwner>(new BufferOwner(index)));
    }
    // An empty pool leaves the event unset, so getBufferForWriting blocks on it until shutdown.
    if (!_freeList.empty()) {
        _writeEvent.signal();
    }
}

SxBufferPool::~SxBufferPool() {
    shutdown();
}

RefPtr<SxBufferWrapper> SxBufferPool::getBufferForWriting(size_t size) {
    for (;;) {
        // The wait is outside the lock because the release that signals the event needs the mutex.
        _writeEvent.wait();
        {
            ZT::ScopedLock lock(_mutex);
            // Another producer may have taken the buffer in between: wait again then.
            if (_shutdown || !_freeList.empty()) {
                // Still under the lock, so no other thread can take the buffer between check and
                // call. The callee locks again, which needs the mutex to be recursive.
                return tryGetBufferForWriting(size);
            }
        }
    }
}

RefPtr<SxBufferWrapper> SxBufferPool::tryGetBufferForWriting(size_t size) {
    ZT::ScopedLock lock(_mutex);
    if (_shutdown || _freeList.empty()) {
        return RefPtr<SxBufferWrapper>();
    }
    RefPtr<BufferOwner> owner = _freeList.front();
    // Growing comes before any change of status or list, so a refusal has nothing to undo.
    if (size > kMaxBufferBytes || !owner->expand(size)) {
        return RefPtr<SxBufferWrapper>();  // stays free; a smaller frame may still fit later
    }
    owner->status = eBufferWriting;
    _freeList.pop_front();
    // Queued at hand-out, not at completion: if A is taken before B and B is finished first, B
    // cannot be read until A is written or cancelled.
    _sequence.push_back(owner);
    if (_freeList.empty()) {
        _writeEvent.reset();
    }
    return RefPtr<SxBufferWrapper>(new SxBufferWrapperImp(owner, eBufferWritten, _selfHolder));
}

bool SxBufferPool::_isReadAvailable() {
    ZT::ScopedLock lock(_mutex);
    // The first buffer not being read decides. Reading, written gives true; reading, writing,
    // written gives false, as the later frame must not overtake.
    for (const RefPtr<BufferOwner>& owner : _sequence) {
        if (owner->status == eBufferReading) {
            continue;
        }
        return owner->status == eBufferWritten;
    }
    return false;
}

RefPtr<SxBufferWrapper> SxBufferPool::getNextBufferToRead() {
    for (;;) {
        _readEvent.wait();
        {
            ZT::ScopedLock lock(_mutex);
            if (_shutdown || _isReadAvailable()) {
                return tryGetNextBufferToRead();
            }
        }
    }
}

RefPtr<SxBufferWrapper> SxBufferPool::tryGetNextBufferToRead() {
    ZT::ScopedLock lock(_mutex);
    if (_shutdown || !_isReadAvailable()) {
        return RefPtr<SxBufferWrapper>();
    }
    // The check above guarantees a written buffer, so next is set when the loop ends.
    RefPtr<BufferOwner> next;
    for (const RefPtr<BufferOwner>& owner : _sequence) {
        if (owner->status == eBufferWritten) {
            next = owner;
            break;
        }
    }
    next->status = eBufferReading;
    // The event stays set when the following buffer is written too, so the reader gets it without
    // a new signal.
    if (!_isReadAvailable()) {
        _readEvent.reset();
    }
    return RefPtr<SxBufferWrapper>(new SxBufferWrapperImp(next, eBufferFree, _selfHolder));
}

void SxBufferPool::_onBufferStatusChanged(const RefPtr<BufferOwner>& owner,
                                          buffer_status status) {
    ZT::ScopedLock lock(_mutex);
    if (status == eBufferWritten && owner->status == eBufferWriting) {
        const bool couldRead = _isReadAvailable();
        owner->status = eBufferWritten;
        // Signals only when this write makes the head readable; a frame finished behind an
        // unfinished one changes nothing yet.
        if (!couldRead && _isReadAvailable()) {
            _readEvent.signal();
        }
        return;
    }
    if (status == eBufferFree &&
        (owner->status == eBufferWriting || owner->status == eBufferReading)) {
        // Cancelling a write can uncover a finished frame: with A writing and B written, removing
        // A makes B readable. Removing a buffer in reading leaves the answer as it was, since the
        // scan skips it.
        const bool couldRead = _isReadAvailable();
        for (auto it = _sequence.begin(); it != _sequence.end(); ++it) {
            if ((*it)->index == owner->index) {
                _sequence.erase(it);
                break;
            }
        }
        const bool canRead = _isReadAvailable();
        if (canRead != couldRead) {
            canRead ? _readEvent.signal() : _readEvent.reset();
        }
        // The context is dropped so the next producer does not inherit it; the memory stays for
        // reuse.
        owner->context.reset();
        owner->status = eBufferFree;
        const bool wasEmpty = _freeList.empty();
        _freeList.push_back(owner);
        if (wasEmpty) {
            _writeEvent.signal();
        }
        return;
    }
    // This runs in a wrapper's release, where a throw would end the process: report and leave
    // the buffer as it is.
    ++_invalidStatusReports;
    poolLog()->log(kErrorLevel, "Invalid status passed to _onBufferStatusChanged: buffer " +
                                    std::to_string(owner->index) + " in status " +
                                    std::to_string(owner->status) + ", reported " +
                                    std::to_string(status));
}

void SxBufferPool::shutdown() {
    {
        ZT::ScopedLock lock(_mutex);
        // Set before the signals and under the mutex, so a woken waiter finds the flag and returns
        // empty instead of waiting again.
        _shutdown = true;
        _writeEvent.signal();
        _readEvent.signal();
    }
    // Called with the mutex released, because a handle being destroyed takes it in
    // _onBufferStatusChanged while holding its lease.
    _selfHolder->remove();
}

}  // namespace SX_2_3
