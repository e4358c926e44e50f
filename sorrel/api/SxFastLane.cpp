/*
 * Stores payload bytes under an entry and gives them back to whoever presents that entry. A lane
 * checks the entry's owner and its written and complete flags, then leaves the bytes to its
 * storage, which is either a map in this process or one made by a registered factory. Writing runs
 * begin, append, end, and storeBuffer does all three in one call. Reading needs a complete entry.
 * Those flags live in the caller's entry and not in the lane, so the caller must pass the same,
 * updated entry from step to step.
 */
#include "sorrel/api/SxFastLane.h"

#include <cmath>

#include "foundation/InterfaceStore.h"
#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

namespace {

constexpr const char* kLocalName = "fl-local";
constexpr const char* kNoPeerName = "fl-none";
constexpr const char* kClientName = "fl-client";
constexpr const char* kServerName = "fl-server";

// 2^63 as a double (exact): ids are signed 64-bit, so the range is [-2^63, 2^63).
constexpr double kTwoPow63 = 9223372036854775808.0;

// Reads the number as a double and accepts it only if the cast to int64_t is exact: 7.0 gives 7,
// 7.5 fails because trunc makes it 7, and 2^63 fails because it is one past the largest id. On
// failure out is left alone.
bool wholeInt64(const json::Object& object, const char* name, int64_t& out) {
    double value = 0;
    if (!GetJsonType<json::Number, double>(name, value, object)) {
        return false;
    }
    // NaN and infinities fail every comparison below.
    if (!(value >= -kTwoPow63 && value < kTwoPow63) || std::trunc(value) != value) {
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

SxFastLaneStorageFactory* registeredFactory() {
    return static_cast<SxFastLaneStorageFactory*>(ZT::GetInterfaceStore().getInterface(
        ZT::InterfaceIdOf<SxFastLaneStorageFactory>()));
}

}  // namespace

// ---- Entry -------------------------------------------------------------------------------------

bool SxFastLane::Entry::populateJsonObject(json::Object& object) const {
    object.Insert(json::Object::Member("ownerId", json::String(ownerId)));
    // The id travels as a double, which is exact for magnitudes up to 2^53.
    object.Insert(json::Object::Member("entryId", json::Number(static_cast<double>(entryId))));
    object.Insert(json::Object::Member("written", json::Boolean(written)));
    object.Insert(json::Object::Member("complete", json::Boolean(complete)));
    object.Insert(json::Object::Member("mimeType", json::String(mimeType)));
    return true;
}

bool SxFastLane::Entry::initWithJsonObject(const json::Object& object) {
    // Clears what an earlier use left. A failure further on keeps the fields already read, so the
    // entry means something only after a true result.
    reset();
    if (!GetJsonType<json::String, std::string>("ownerId", ownerId, object) ||
        !wholeInt64(object, "entryId", entryId) ||
        !GetJsonType<json::Boolean, bool>("written", written, object) ||
        !GetJsonType<json::Boolean, bool>("complete", complete, object)) {
        return false;
    }
    // The result is ignored on purpose: without the key, the default set by the reset stays.
    GetJsonType<json::String, std::string>("mimeType", mimeType, object);
    return true;
}

// ---- SxFastLane --------------------------------------------------------------------------------

SxFastLane::SxFastLane(eFastLaneType type) {
    // Client and server swap the same two names, so each side recognises entries the other one
    // wrote. They leave _storage null here; the constructor that takes a channel may fill it.
    switch (type) {
        case eFastLaneClient:
            _name = kClientName;
            _peerName = kServerName;
            break;
        case eFastLaneServer:
            _name = kServerName;
            _peerName = kClientName;
            break;
        default:
            _name = kLocalName;
            _peerName = kNoPeerName;
            _storage.reset(new SxFastLaneStorageLocal());
            break;
    }
}

SxFastLane::SxFastLane(eFastLaneType type, const RefPtr<SxChannel>& channel) : SxFastLane(type) {
    // After the delegated constructor only a local lane has storage, so a channel passed to a
    // local lane is ignored.
    if (_storage == nullptr && channel.get() != nullptr) {
        if (SxFastLaneStorageFactory* factory = registeredFactory()) {
            _storage.reset(factory->createChannelStorage(channel, type == eFastLaneServer));
        }
    }
}

SxFastLane::~SxFastLane() = default;

// A client lane accepts "fl-client" and "fl-server" but refuses "fl-local", whose ids count in
// another storage and could match a different buffer here.
bool SxFastLane::belongs(const Entry& entry) const {
    return entry.ownerId == _name || entry.ownerId == _peerName;
}

bool SxFastLane::storeBuffer(const char* data, size_t length, Entry& entry,
                             const char* mimeType) {
    entry.reset();
    // Checked before anything is created, so refused input leaves no buffer behind. The entry has
    // already been reset by then.
    if (_storage == nullptr || data == nullptr || length == 0) {
        return false;
    }
    return accumulationBegin(entry, mimeType) && accumulationAppend(data, length, entry) &&
           accumulationEnd(entry);
}

bool SxFastLane::storeString(const std::string& text, Entry& entry, const char* mimeType) {
    return storeBuffer(text.data(), text.size(), entry, mimeType);
}

bool SxFastLane::accumulationBegin(Entry& entry, const char* mimeType) {
    entry.reset();
    if (_storage == nullptr || !_storage->createBuffer(entry, mimeType)) {
        return false;
    }
    // Filled in after createBuffer, which supplies the entry id; the lane's own values replace
    // anything the storage wrote to these fields.
    entry.ownerId = _name;
    entry.written = false;
    entry.complete = false;
    entry.mimeType = mimeType != nullptr ? mimeType : kDefaultMimeType;
    return true;
}

bool SxFastLane::accumulationAppend(const char* data, size_t length, Entry& entry) {
    // A complete entry is closed for good, since readers may already hold its buffer. Extending
    // one goes through appendToBuffer, which makes a new entry.
    if (!belongs(entry) || entry.complete || _storage == nullptr) {
        return false;
    }
    if (!_storage->appendToBuffer(data, length, entry)) {
        return false;
    }
    // Set only once the storage took the bytes; accumulationEnd relies on it to tell an empty
    // buffer from a filled one.
    entry.written = true;
    return true;
}

bool SxFastLane::accumulationEnd(Entry& entry) {
    if (!belongs(entry) || entry.complete || _storage == nullptr) {
        return false;
    }
    // The entry stays incomplete here, so a later retrieve refuses it.
    if (!entry.written) {
        _storage->dispose(entry);
        return false;
    }
    // Set before the call, so the storage sees the entry already marked complete.
    entry.complete = true;
    return _storage->closeBuffer(entry);
}

bool SxFastLane::appendToBuffer(const char* data, size_t length, Entry& entry) {
    // Must come before the retrieve below, which removes the old payload: bad input then leaves
    // that payload in place.
    if (data == nullptr || length == 0) {
        return false;
    }
    // Removing the buffer ends the old id, so other copies of this entry no longer find a payload.
    // Appending 2 bytes to a 3-byte payload stores 5 bytes under a new id.
    RefPtr<SxScopedBuffer> old = retrieve(entry, true);
    if (old.isNull()) {
        return false;
    }
    std::string joined;
    joined.reserve(old->getBufferSize() + length);
    joined.append(old->getBuffer(), old->getBufferSize());
    joined.append(data, length);
    // A copy is needed because storeBuffer resets the entry, which would change the string behind
    // the pointer while it is still in use.
    const std::string mimeType = entry.mimeType;
    return storeBuffer(joined.data(), joined.size(), entry, mimeType.c_str());
}

bool SxFastLane::appendStringToBuffer(const std::string& text, Entry& entry) {
    return appendToBuffer(text.data(), text.size(), entry);
}

RefPtr<SxScopedBuffer> SxFastLane::retrieve(const Entry& entry, bool remove) {
    // An incomplete entry is refused because its writer may still be appending to the buffer.
    if (!belongs(entry) || !entry.complete || _storage == nullptr) {
        return RefPtr<SxScopedBuffer>();
    }
    return _storage->getBuffer(entry, remove);
}

void SxFastLane::dispose(const Entry& entry) {
    if (belongs(entry) && _storage != nullptr) {
        _storage->dispose(entry);
    }
}

// ---- SxFastLaneStorageLocal --------------------------------------------------------------------

SxFastLaneStorageLocal::SxFastLaneStorageLocal() : _counter(0), _mutex(true) {}

SxFastLaneStorageLocal::~SxFastLaneStorageLocal() = default;

// Picking the id and inserting the buffer happen under one lock, so two threads cannot be given
// the same id. The mime type is not stored here; the lane keeps it in the entry.
bool SxFastLaneStorageLocal::createBuffer(SxFastLane::Entry& entry, const char*) {
    ZT::ScopedLock lock(_mutex);
    const int64_t id = _getNextEntryId();
    _buffers[id] = _createEntry(id);
    entry.entryId = id;
    return true;
}

// Steps to the next id and skips ids still held: with the counter at 4 and 5 in the map, the first
// pass gives 5 and the second returns 6. The first id of a new storage is 1.
int64_t SxFastLaneStorageLocal::_getNextEntryId() {
    // Unsigned steps: the counter wraps instead of overflowing.
    do {
        _counter = static_cast<int64_t>(static_cast<uint64_t>(_counter) + 1);
    } while (_counter != 0 && _buffers.count(_counter) != 0);
    return _counter;
}

RefPtr<SxScopedBufferString> SxFastLaneStorageLocal::_createEntry(int64_t) {
    return RefPtr<SxScopedBufferString>(new SxScopedBufferString());
}

bool SxFastLaneStorageLocal::appendToBuffer(const char* data, size_t length,
                                            SxFastLane::Entry& entry) {
    if (data == nullptr || length == 0) {
        return false;
    }
    RefPtr<SxScopedBufferString> buffer;
    {
        ZT::ScopedLock lock(_mutex);
        auto it = _buffers.find(entry.entryId);
        if (it == _buffers.end()) {
            return false;
        }
        // This handle keeps the buffer alive through the append, even if another thread disposes
        // of the entry once the lock is released.
        buffer = it->second;
    }
    // Outside the lock: the entry's writer is the only one who appends, and readers take only
    // complete entries.
    buffer->append(data, length);
    return true;
}

bool SxFastLaneStorageLocal::closeBuffer(SxFastLane::Entry&) {
    return true;
}

RefPtr<SxScopedBuffer> SxFastLaneStorageLocal::getBuffer(const SxFastLane::Entry& entry,
                                                         bool remove) {
    return _getBuffer(entry, remove);
}

RefPtr<SxScopedBufferString> SxFastLaneStorageLocal::_getBuffer(const SxFastLane::Entry& entry,
                                                                bool remove) {
    ZT::ScopedLock lock(_mutex);
    auto it = _buffers.find(entry.entryId);
    if (it == _buffers.end()) {
        return RefPtr<SxScopedBufferString>();
    }
    // Taken before the erase, which drops the map's reference. Without remove, the caller shares
    // the stored buffer and does not get a copy.
    RefPtr<SxScopedBufferString> buffer = it->second;
    if (remove) {
        _buffers.erase(it);
    }
    return buffer;
}

void SxFastLaneStorageLocal::dispose(const SxFastLane::Entry& entry) {
    RefPtr<SxScopedBufferString> dropped;
    {
        ZT::ScopedLock lock(_mutex);
        auto it = _buffers.find(entry.entryId);
        // An unknown id is ignored, so disposing of an entry twice, or after a removing retrieve,
        // does nothing.
        if (it == _buffers.end()) {
            return;
        }
        dropped = it->second;
        _buffers.erase(it);
    }
    // The last reference goes here, outside the lock.
}

size_t SxFastLaneStorageLocal::size() {
    ZT::ScopedLock lock(_mutex);
    return _buffers.size();
}

}  // namespace SX_2_3
