/*
 * Hands out a numeric id for each installed writer and gives the writer back for that id, with one
 * mutex guarding the counter and the map.
 */
#include "sorrel/api/SxMessageWriterPool.h"

namespace SX_2_3 {

SxMessageWriterPool::SxMessageWriterPool() : _mutex(true), _counter(0) {}

SxMessageWriterPool::~SxMessageWriterPool() = default;

int32_t SxMessageWriterPool::installWriter(const RefPtr<ZT::MessageWriter>& writer) {
    if (writer.isNull()) {
        return kNoWriter;
    }
    // Declared before the lock, so it is destroyed after the unlock and a displaced writer is not
    // released under the mutex.
    RefPtr<ZT::MessageWriter> replaced;
    ZT::ScopedLock lock(_mutex);
    // From 999999 the next ids are 1000000, 0 and 1.
    _counter = _counter < kMaxWriterId ? _counter + 1 : 0;
    RefPtr<ZT::MessageWriter>& slot = _writers[_counter];
    replaced = slot;
    slot = writer;
    return _counter;
}

RefPtr<ZT::MessageWriter> SxMessageWriterPool::getWriter(int32_t id, bool keep) {
    RefPtr<ZT::MessageWriter> writer;
    if (id == kNoWriter) {
        return writer;
    }
    ZT::ScopedLock lock(_mutex);
    auto it = _writers.find(id);
    if (it == _writers.end()) {
        return writer;
    }
    writer = it->second;
    if (!keep) {
        _writers.erase(it);
    }
    return writer;
}

size_t SxMessageWriterPool::size() {
    ZT::ScopedLock lock(_mutex);
    return _writers.size();
}

}  // namespace SX_2_3
