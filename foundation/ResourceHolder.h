#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>  // no longer used here, but files that include this header may rely on it

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {
namespace detail {
// Blocks for wrappers: one is made and dropped for every use of a held object, so they come
// from a recycling pool rather than from the system allocator.
void* allocateResourceWrapper(std::size_t size);
void freeResourceWrapper(void* block, std::size_t size) noexcept;
}  // namespace detail

// A revocable link to an object whose owner decides when it dies, while callbacks that were
// handed out earlier may still run. Callbacks hold a RefPtr to the holder, never to the object;
// each run asks for a wrapper and uses the object only while the wrapper lives. The owner calls
// remove() before it dies: later wrappers are empty, and remove() waits for earlier ones.
//
// A thread that holds a wrapper must release it before it removes the holder, or remove() never
// returns.
//
// A use takes no lock while the holder is active: the count of wrappers and the revocation share
// one atomic word, so a wrapper is either counted before remove() or made empty after it. Once
// revoked, releases take the holder's lock, so remove() returns only after the last of them is
// done with the holder.
template <class T>
class ResourceHolder {
  public:
    class ResourceWrapper {
      public:
        ResourceWrapper(T* resource, ResourceHolder* holder)
            : _resource(resource), _holder(holder) {}
        virtual ~ResourceWrapper() { _holder->_onWrapperRemoved(this); }
        ResourceWrapper(const ResourceWrapper&) = delete;
        ResourceWrapper& operator=(const ResourceWrapper&) = delete;

        // The object, or null when the holder was revoked before this wrapper was made.
        T* get() const { return _resource; }

        static void* operator new(std::size_t size) {
            return detail::allocateResourceWrapper(size);
        }
        static void operator delete(void* block, std::size_t size) noexcept {
            detail::freeResourceWrapper(block, size);
        }

      private:
        T* const _resource;
        ResourceHolder* const _holder;  // not counted: a wrapper never outlives its holder
    };

    // How often remove() looks again when no release woke it.
    static constexpr int kRemovePollMilliseconds = 25;

    explicit ResourceHolder(T* resource)
        : _resource(resource),
          _state(resource != nullptr ? 0 : kRevoked),
          _mutex(true),
          _released(false) {}

    virtual ~ResourceHolder() { remove(); }

    ResourceHolder(const ResourceHolder&) = delete;
    ResourceHolder& operator=(const ResourceHolder&) = delete;

    // Never empty. Wrappers made while the holder is active are recorded, so remove() waits for
    // them; those made after revocation hold null and are not recorded.
    RefPtr<ResourceWrapper> getResource() {
        uint64_t state = _state.load();
        while ((state & kRevoked) == 0 && !_state.compare_exchange_weak(state, state + 1)) {
        }
        T* const resource = (state & kRevoked) == 0 ? _resource : nullptr;
        try {
            return RefPtr<ResourceWrapper>(new ResourceWrapper(resource, this));
        } catch (...) {
            if (resource != nullptr) {
                _release();
            }
            throw;
        }
    }

    // Revokes the holder and waits until every recorded wrapper has been released.
    void remove() {
        _state.fetch_or(kRevoked);
        for (;;) {
            {
                ScopedLock lock(_mutex);
                if ((_state.load() & ~kRevoked) == 0) {
                    return;
                }
                // Reset under the holder's lock: a release after this point signals again.
                _released.reset();
            }
            _released.wait(kRemovePollMilliseconds);
        }
    }

    bool isRevoked() { return (_state.load() & kRevoked) != 0; }

  protected:
    // A wrapper holding the object was recorded; one made after revocation holds null and was
    // not. Only remove() waits for the count, so only after revocation is there anyone to wake.
    virtual void _onWrapperRemoved(ResourceWrapper* wrapper) {
        if (wrapper->get() != nullptr) {
            _release();
        }
    }

  private:
    static constexpr uint64_t kRevoked = uint64_t(1) << 63;

    // One recorded wrapper fewer. Before revocation nobody waits, and nothing of the holder is
    // touched after the count; after it, the count and the wake-up happen under the lock that
    // remove() checks under.
    void _release() {
        uint64_t state = _state.load();
        while ((state & kRevoked) == 0) {
            if (_state.compare_exchange_weak(state, state - 1)) {
                return;
            }
        }
        ScopedLock lock(_mutex);
        if (_state.fetch_sub(1) == (kRevoked | 1)) {
            _released.signal();
        }
    }

    T* const _resource;
    // The revocation bit and the number of wrappers that hold the object and are alive.
    std::atomic<uint64_t> _state;
    Mutex _mutex;
    // Wakes remove() as soon as the last recorded wrapper goes, rather than at the next poll.
    CondVar _released;
};

}  // namespace ZT
