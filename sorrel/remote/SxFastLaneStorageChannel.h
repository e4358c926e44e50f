#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/RefPtr.h"
#include "sorrel/api/SxFastLane.h"
#include "sorrel/api/SxScopedBuffer.h"
#include "sorrel/remote/SxChannel.h"

namespace ZT {
template <class T>
class ResourceHolder;
}  // namespace ZT

namespace SX_2_3 {

class SxFastLaneStorageChannel;

// A stored payload of a channel lane. When the last handle on a copy goes, the other side is told
// to drop its own copy, unless the copy was dropped because the other side said so.
class SxScopedBufferSharedStr : public SxScopedBufferString {
  public:
    using Holder = ZT::ResourceHolder<SxFastLaneStorageChannel>;

    SxScopedBufferSharedStr(int64_t entryId, const RefPtr<Holder>& holder);
    SxScopedBufferSharedStr(const char* data, size_t length, int64_t entryId,
                            const RefPtr<Holder>& holder);
    ~SxScopedBufferSharedStr() override;

    int64_t getEntryId() const { return _entryId; }
    // No notice when this copy goes.
    void clearHolder();

  private:
    int64_t _entryId;
    RefPtr<Holder> _holder;
};

// Fast-lane storage for a writer and a reader in two processes joined by a channel. A closed
// payload crosses as one raw block announced by "sxFLSC-add"; each side keeps its copy until
// the other has read it ("sxFLSC-remove"). The two sides draw ids of different parity (the
// server odd, the client even), so both sides' ids live in one map without meeting.
class SxFastLaneStorageChannel : public SxFastLaneStorageLocal {
  public:
    static constexpr const char* kAddAction = "sxFLSC-add";
    static constexpr const char* kRemoveAction = "sxFLSC-remove";

    SxFastLaneStorageChannel(const RefPtr<SxChannel>& channel, bool server);
    ~SxFastLaneStorageChannel() override;

    bool closeBuffer(SxFastLane::Entry& entry) override;

    // Channel traffic; true when it was for this storage.
    virtual bool onChannelMessage(const SxChannel::Msg& message);
    virtual bool onRawChannelMessage(const char* data, size_t length);
    // The last handle on a copy went: tell the other side.
    void onBufferDisposed(int64_t entryId);

  protected:
    int64_t _getNextEntryId() override;
    RefPtr<SxScopedBufferString> _createEntry(int64_t id) override;

  private:
    bool _server;
    RefPtr<SxChannel> _channel;
    int _messageHandlerId = 0;
    int _rawHandlerId = 0;
    std::atomic<int64_t> _pendingEntryId{0};  // announced, bytes not yet here
    RefPtr<SxScopedBufferSharedStr::Holder> _selfHolder;
};

}  // namespace SX_2_3
