#pragma once

#include <atomic>
#include <cstddef>
#include <list>

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

// What a producer attaches to a buffer to describe its contents; it goes when the buffer is free.
class SxBufferContext {
  public:
    virtual ~SxBufferContext() = default;
};

// A buffer handed out by a pool. Releasing the last reference moves the buffer on: a written
// buffer becomes readable, a read one free again. Nobody gives a buffer back by a call.
class SxBufferWrapper {
  public:
    virtual ~SxBufferWrapper() = default;
    virtual void* getBuffer() = 0;
    virtual size_t getBufferLength() = 0;
    virtual void setContext(const RefPtr<SxBufferContext>& context) = 0;
    virtual RefPtr<SxBufferContext> getContext() = 0;
    // A write that is given up: the buffer goes straight back to free, never offered to read.
    virtual void cancel() = 0;
};

// A fixed set of reusable buffers that hands frames from a producer to a consumer in the order
// they were produced. The producer blocks while every buffer is in use, which bounds the frames
// in flight to the pool's size; buffers are allocated once and only ever grow.
class SxBufferPool {
  public:
    enum buffer_status : int {
        eBufferFree = 0,     // in the free list
        eBufferWriting = 1,  // handed to the producer
        eBufferWritten = 2,  // ready to be read
        eBufferReading = 3,  // handed to the consumer
    };

    class BufferOwner {
      public:
        explicit BufferOwner(int index) : index(index) {}
        virtual ~BufferOwner();
        BufferOwner(const BufferOwner&) = delete;
        BufferOwner& operator=(const BufferOwner&) = delete;

        // A new block of exactly `size` bytes (contents not kept); false, with no block, when
        // the memory is not there.
        bool resize(size_t size);
        bool expand(size_t size) { return size <= capacity || resize(size); }

        void* memory = nullptr;
        size_t capacity = 0;
        int index;
        buffer_status status = eBufferFree;
        RefPtr<SxBufferContext> context;
    };

    // The largest buffer handed out: a frame of the largest surface (16384 × 16384 × 4 bytes).
    static constexpr size_t kMaxBufferBytes = size_t(1) << 30;

    // A count of 0 or less builds an empty pool.
    explicit SxBufferPool(int count);
    virtual ~SxBufferPool();
    SxBufferPool(const SxBufferPool&) = delete;
    SxBufferPool& operator=(const SxBufferPool&) = delete;

    // Blocks until a buffer is free. Empty after shutdown, or when a buffer of that size is over
    // the limit or cannot be allocated.
    RefPtr<SxBufferWrapper> getBufferForWriting(size_t size);
    // Blocks until the next buffer in production order is written; empty after shutdown.
    RefPtr<SxBufferWrapper> getNextBufferToRead();
    // The same without waiting: empty when the call would block.
    RefPtr<SxBufferWrapper> tryGetBufferForWriting(size_t size);
    RefPtr<SxBufferWrapper> tryGetNextBufferToRead();
    // Wakes every waiter with an empty handle; later calls return empty at once.
    void shutdown();

    // Releases that reported an impossible transition (logged and otherwise ignored).
    int invalidStatusReports() const { return _invalidStatusReports.load(); }

  protected:
    bool _isReadAvailable();
    // Called by a wrapper's release only.
    void _onBufferStatusChanged(const RefPtr<BufferOwner>& owner, buffer_status status);

  private:
    friend class SxBufferWrapperImp;

    std::list<RefPtr<BufferOwner>> _freeList;
    std::list<RefPtr<BufferOwner>> _sequence;  // every buffer not free, in order of writing
    ZT::Mutex _mutex{true};
    ZT::CondVar _writeEvent;  // set exactly while a buffer is free (or after shutdown)
    ZT::CondVar _readEvent;   // set exactly while the next buffer is written (or after shutdown)
    bool _shutdown = false;
    std::atomic<int> _invalidStatusReports{0};
    RefPtr<ZT::ResourceHolder<SxBufferPool>> _selfHolder;
};

class SxBufferWrapperImp : public SxBufferWrapper {
  public:
    SxBufferWrapperImp(const RefPtr<SxBufferPool::BufferOwner>& owner,
                       SxBufferPool::buffer_status statusOnRelease,
                       const RefPtr<ZT::ResourceHolder<SxBufferPool>>& pool);
    ~SxBufferWrapperImp() override;

    void* getBuffer() override { return _owner->memory; }
    size_t getBufferLength() override { return _owner->capacity; }
    void setContext(const RefPtr<SxBufferContext>& context) override { _owner->context = context; }
    RefPtr<SxBufferContext> getContext() override { return _owner->context; }
    void cancel() override { _statusOnRelease = SxBufferPool::eBufferFree; }

    int getIndex() const { return _owner->index; }

  private:
    RefPtr<SxBufferPool::BufferOwner> _owner;
    SxBufferPool::buffer_status _statusOnRelease;
    RefPtr<ZT::ResourceHolder<SxBufferPool>> _pool;
};

}  // namespace SX_2_3
