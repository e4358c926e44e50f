/*
 * Mirrors fast-lane payloads between two processes on top of the local storage's buffer map.
 * closeBuffer sends an announcement and then the bytes; at the other end onChannelMessage notes
 * the announced id and onRawChannelMessage files the block under it. When the last handle on a
 * copy goes, its destructor reaches onBufferDisposed through a shared holder, and the resulting
 * remove message makes the peer erase its copy without answering.
 */
#include "sorrel/remote/SxFastLaneStorageChannel.h"

#include <cmath>

#include "foundation/ResourceHolder.h"
#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

// ---- SxScopedBufferSharedStr -------------------------------------------------------------------

SxScopedBufferSharedStr::SxScopedBufferSharedStr(int64_t entryId, const RefPtr<Holder>& holder)
    : _entryId(entryId), _holder(holder) {}

SxScopedBufferSharedStr::SxScopedBufferSharedStr(const char* data, size_t length,
                                                 int64_t entryId, const RefPtr<Holder>& holder)
    : SxScopedBufferString(data, length), _entryId(entryId), _holder(holder) {}

SxScopedBufferSharedStr::~SxScopedBufferSharedStr() {
    if (_holder.isNull()) {
        return;
    }
    RefPtr<Holder::ResourceWrapper> lease = _holder->getResource();
    // Null once the storage has revoked the holder: a handle may outlive the storage, and its copy
    // then goes without a notice.
    if (SxFastLaneStorageChannel* storage = lease->get()) {
        storage->onBufferDisposed(_entryId);
    }
}

void SxScopedBufferSharedStr::clearHolder() {
    _holder.reset();
}

// ---- SxFastLaneStorageChannel ------------------------------------------------------------------

SxFastLaneStorageChannel::SxFastLaneStorageChannel(const RefPtr<SxChannel>& channel, bool server)
    : _server(server), _channel(channel), _selfHolder(new SxScopedBufferSharedStr::Holder(this)) {
    if (!_channel.isNull()) {
        // Removed in the destructor, which waits for a call in progress.
        _messageHandlerId = _channel->addHandler(
            [this](const SxChannel::Msg& message) { return onChannelMessage(message); });
        _rawHandlerId = _channel->addRawHandler(
            [this](const char* data, size_t length) { return onRawChannelMessage(data, length); });
    }
}

SxFastLaneStorageChannel::~SxFastLaneStorageChannel() {
    _selfHolder->remove();  // no copy reaches this storage any more
    // Both handlers capture this, so they must be gone before the members they use are destroyed.
    if (!_channel.isNull()) {
        _channel->removeHandler(_messageHandlerId);
        _channel->removeHandler(_rawHandlerId);
    }
    // Copies still stored go with the map, without notices: the holder is revoked.
}

// Steps the counter until the id has this side's parity and is not in the map: with free ids, the
// server goes from 4 to 5 and from 5 to 7, the client from 4 or 5 to 6. The addition is unsigned
// so that overflow wraps instead of being undefined. Reaching 0 ends the search, and 0 is
// returned.
int64_t SxFastLaneStorageChannel::_getNextEntryId() {
    const int64_t parity = _server ? 1 : 0;
    do {
        _counter = static_cast<int64_t>(static_cast<uint64_t>(_counter) + 1);
    } while (_counter != 0 && ((_counter & 1) != parity || _buffers.count(_counter) != 0));
    return _counter;
}

RefPtr<SxScopedBufferString> SxFastLaneStorageChannel::_createEntry(int64_t id) {
    return RefPtr<SxScopedBufferString>(new SxScopedBufferSharedStr(id, _selfHolder));
}

bool SxFastLaneStorageChannel::closeBuffer(SxFastLane::Entry& entry) {
    if (_channel.isNull()) {
        return false;
    }
    RefPtr<SxScopedBufferString> buffer = _getBuffer(entry, false);
    if (buffer.isNull()) {
        return false;
    }
    // The announcement must go first: the raw block carries no id, and the receiver files it under
    // the one announced last.
    SxChannel::Msg announce(kAddAction);
    announce.object("entry", entry);
    _channel->send(announce);
    _channel->send(RefPtr<SxScopedBuffer>(buffer), SxChannel::ePayloadRaw);
    return true;
}

bool SxFastLaneStorageChannel::onChannelMessage(const SxChannel::Msg& message) {
    const std::string& action = message.getAction();
    if (action == kAddAction) {
        // Cleared before parsing, so that a malformed announcement leaves no earlier id under
        // which the next raw block would be stored.
        _pendingEntryId = 0;
        json::Object entryObject;
        SxFastLane::Entry entry;
        if (GetJsonType<json::Object, json::Object>("entry", entryObject, message) &&
            entry.initWithJsonObject(entryObject)) {
            _pendingEntryId = entry.entryId;
        }
        return true;
    }
    if (action != kRemoveAction) {
        return false;
    }
    double number = 0;
    if (!GetJsonType<json::Number, double>("entryId", number, message) || !std::isfinite(number)) {
        return true;
    }
    const int64_t id = static_cast<int64_t>(number);
    // Outlives the lock scope: if the map held the last handle, the copy is destroyed after the
    // mutex is released.
    RefPtr<SxScopedBufferString> dropped;
    {
        ZT::ScopedLock lock(_mutex);
        auto found = _buffers.find(id);
        if (found == _buffers.end()) {
            return true;
        }
        auto* shared = dynamic_cast<SxScopedBufferSharedStr*>(found->second.get());
        if (shared == nullptr) {
            return true;
        }
        shared->clearHolder();  // the other side asked: no notice back
        dropped = found->second;
        _buffers.erase(found);
    }
    return true;
}

bool SxFastLaneStorageChannel::onRawChannelMessage(const char* data, size_t length) {
    const int64_t id = _pendingEntryId.load();
    if (data == nullptr || length == 0 || id == 0) {
        return false;
    }
    RefPtr<SxScopedBufferString> copy(new SxScopedBufferSharedStr(data, length, id, _selfHolder));
    // Also released after the unlock, and only once clearHolder has silenced it. A notice from the
    // old copy would carry the id just filled again and make the peer drop its new copy.
    RefPtr<SxScopedBufferString> replaced;
    {
        ZT::ScopedLock lock(_mutex);
        RefPtr<SxScopedBufferString>& slot = _buffers[id];
        replaced = slot;
        slot = copy;
    }
    // A copy announced again replaces the old one, which the other side no longer has.
    if (auto* old = dynamic_cast<SxScopedBufferSharedStr*>(replaced.get())) {
        old->clearHolder();
    }
    // One announcement covers one block; a further block without its own announcement is declined.
    _pendingEntryId = 0;
    return true;
}

void SxFastLaneStorageChannel::onBufferDisposed(int64_t entryId) {
    if (_channel.isNull()) {
        return;
    }
    SxChannel::Msg notice(kRemoveAction);
    notice.int64("entryId", entryId);
    _channel->send(notice);
}

}  // namespace SX_2_3
