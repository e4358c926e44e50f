#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"
#include "foundation/json/Deserializable.h"
#include "foundation/json/Serializable.h"
#include "sorrel/api/SxScopedBuffer.h"

namespace SX_2_3 {

class SxChannel;
class SxFastLaneStorage;

// Side storage for the large payloads of bridge messages: the bytes stay here and the message
// carries only an Entry that names them, so a payload is never escaped into JSON text. A lane
// sets no size limit; which bodies come here is the writer's choice. Every failure is a false or
// empty result, never an exception. Any thread may call; an Entry belongs to its caller.
class SxFastLane {
  public:
    enum eFastLaneType : int32_t {
        eFastLaneLocal = 0,   // writer and reader in one process
        eFastLaneClient = 1,  // the view's side of a channel
        eFastLaneServer = 2,  // the renderer's side of a channel
    };

    static constexpr const char* kDefaultMimeType = "application/octet-stream";

    // The record a bridge message carries under "fastLane".
    class Entry : public Serializable, public Deserializable {
      public:
        Entry() = default;

        // Writes the five keys in their fixed order.
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new Entry(*this); }
        // Resets, then needs "ownerId", "entryId", "written" and "complete" of their kinds;
        // "entryId" must be a whole number that fits 64 bits. "mimeType" is optional.
        bool initWithJsonObject(const json::Object& object) override;
        void reset() { *this = Entry(); }

        std::string ownerId;
        int64_t entryId = 0;
        bool written = false;
        bool complete = false;
        std::string mimeType = kDefaultMimeType;
    };

    // Local lanes for any type other than client and server. A client or server lane built
    // without a channel has no storage.
    explicit SxFastLane(eFastLaneType type);
    // A client or server lane stores through the channel, with the storage that the
    // SxFastLaneStorageFactory registered in the interface store makes; without a factory the
    // lane has no storage.
    SxFastLane(eFastLaneType type, const RefPtr<SxChannel>& channel);
    virtual ~SxFastLane();
    SxFastLane(const SxFastLane&) = delete;
    SxFastLane& operator=(const SxFastLane&) = delete;

    const std::string& getName() const { return _name; }
    const std::string& getPeerName() const { return _peerName; }
    bool hasStorage() const { return _storage != nullptr; }

    // A whole payload in one call; a null pointer or no bytes store nothing.
    bool storeBuffer(const char* data, size_t length, Entry& entry, const char* mimeType);
    bool storeString(const std::string& text, Entry& entry, const char* mimeType);

    // A payload in pieces: Begin, Append per piece, then End (or dispose on failure). A null
    // mime type stands for application/octet-stream. End without any bytes drops the buffer.
    bool accumulationBegin(Entry& entry, const char* mimeType);
    bool accumulationAppend(const char* data, size_t length, Entry& entry);
    bool accumulationEnd(Entry& entry);

    // Extends a complete payload by copying it into a new one; for occasional use.
    bool appendToBuffer(const char* data, size_t length, Entry& entry);
    bool appendStringToBuffer(const std::string& text, Entry& entry);

    // The payload of a complete entry of this lane or its peer, or empty.
    RefPtr<SxScopedBuffer> retrieve(const Entry& entry, bool remove);
    void dispose(const Entry& entry);

  private:
    bool belongs(const Entry& entry) const;

    std::string _name;
    std::string _peerName;
    std::unique_ptr<SxFastLaneStorage> _storage;
};

// Where a lane keeps its buffers.
class SxFastLaneStorage {
  public:
    virtual ~SxFastLaneStorage() = default;
    virtual bool createBuffer(SxFastLane::Entry& entry, const char* mimeType) = 0;
    virtual bool appendToBuffer(const char* data, size_t length, SxFastLane::Entry& entry) = 0;
    virtual bool closeBuffer(SxFastLane::Entry& entry) = 0;
    virtual RefPtr<SxScopedBuffer> getBuffer(const SxFastLane::Entry& entry, bool remove) = 0;
    virtual void dispose(const SxFastLane::Entry& entry) = 0;
};

// Buffers in a map of this process, keyed by increasing ids that are never reused while held.
class SxFastLaneStorageLocal : public SxFastLaneStorage {
  public:
    SxFastLaneStorageLocal();
    ~SxFastLaneStorageLocal() override;

    bool createBuffer(SxFastLane::Entry& entry, const char* mimeType) override;
    bool appendToBuffer(const char* data, size_t length, SxFastLane::Entry& entry) override;
    bool closeBuffer(SxFastLane::Entry& entry) override;
    RefPtr<SxScopedBuffer> getBuffer(const SxFastLane::Entry& entry, bool remove) override;
    void dispose(const SxFastLane::Entry& entry) override;

    // How many buffers are held (for tests and diagnostics).
    size_t size();

  protected:
    // Called with the mutex held.
    virtual int64_t _getNextEntryId();
    virtual RefPtr<SxScopedBufferString> _createEntry(int64_t id);
    virtual RefPtr<SxScopedBufferString> _getBuffer(const SxFastLane::Entry& entry, bool remove);

    int64_t _counter;
    ZT::Mutex _mutex;
    std::map<int64_t, RefPtr<SxScopedBufferString>> _buffers;
};

// Makes the storage of client and server lanes; the channel library registers one in
// ZT::InterfaceStore.
class SxFastLaneStorageFactory {
  public:
    virtual ~SxFastLaneStorageFactory() = default;
    // A new storage owned by the lane, or null.
    virtual SxFastLaneStorage* createChannelStorage(const RefPtr<SxChannel>& channel,
                                                    bool server) = 0;
};

}  // namespace SX_2_3
