#pragma once

#include <cstdint>
#include <map>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "messaging/MessageWriter.h"

namespace SX_2_3 {

// Parks the writers of URL-scheme requests under small integer ids that travel in a message
// ("mwId"), until the API root takes each one back to answer into it.
class SxMessageWriterPool {
  public:
    // Ids run 1 .. kMaxWriterId, then 0, 1, ... again.
    static constexpr int32_t kMaxWriterId = 1000000;
    static constexpr int32_t kNoWriter = -1;

    SxMessageWriterPool();
    virtual ~SxMessageWriterPool();
    SxMessageWriterPool(const SxMessageWriterPool&) = delete;
    SxMessageWriterPool& operator=(const SxMessageWriterPool&) = delete;

    // The writer's id, or -1 for an empty handle; a writer still parked under the id is replaced.
    virtual int32_t installWriter(const RefPtr<ZT::MessageWriter>& writer);
    // The writer, removed from the pool unless keep is set; empty for -1 or an unknown id.
    virtual RefPtr<ZT::MessageWriter> getWriter(int32_t id, bool keep);

    size_t size();

  private:
    ZT::Mutex _mutex;
    int32_t _counter;
    std::map<int32_t, RefPtr<ZT::MessageWriter>> _writers;
};

}  // namespace SX_2_3
