#pragma once

#include <cstddef>
#include <set>  // no longer used here, but files that include this header may rely on it

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/RefPtr.h"

namespace ZT {

// A revocable link to an object whose owner decides when it dies, while callbacks that were
// handed out earlier may still run. Callbacks hold a RefPtr to the holder, never to the object;
// each run asks for a wrapper and uses the object only while the wrapper lives. The owner calls
// remove() before it dies: later wrappers are empty, and remove() waits for earlier ones.
//
// A thread that holds a wrapper must release it before it removes the holder, or remove() never
// returns.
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

      private:
        T* const _resource;
        ResourceHolder* const _holder;  // not counted: a wrapper never outlives its holder
    };

    // How often remove() looks again when no release woke it.
    static constexpr int kRemovePollMilliseconds = 25;

    explicit ResourceHolder(T* resource)
        : _resource(resource), _mutex(true), _recorded(0), _released(false) {}

    virtual ~ResourceHolder() { remove(); }

    ResourceHolder(const ResourceHolder&) = delete;
    ResourceHolder& operator=(const ResourceHolder&) = delete;

    // Never empty. Wrappers made while the holder is active are recorded, so remove() waits for
    // them; those made after revocation hold null and are not recorded.
    RefPtr<ResourceWrapper> getResource() {
        ScopedLock lock(_mutex);
        RefPtr<ResourceWrapper> wrapper(new ResourceWrapper(_resource, this));
        if (_resource != nullptr) {
            ++_recorded;
        }
        return wrapper;
    }

    // Revokes the holder and waits until every recorded wrapper has been released.
    void remove() {
        {
            ScopedLock lock(_mutex);
            _resource = nullptr;
        }
        for (;;) {
            {
                ScopedLock lock(_mutex);
                if (_recorded == 0) {
                    return;
                }
                // Reset under the holder's lock: a release after this point signals again.
                _released.reset();
            }
            _released.wait(kRemovePollMilliseconds);
        }
    }

    bool isRevoked() {
        ScopedLock lock(_mutex);
        return _resource == nullptr;
    }

  protected:
    // A wrapper holding the object was recorded; one made after revocation holds null and was
    // not. Only remove() waits for the count, so only after revocation is there anyone to wake.
    virtual void _onWrapperRemoved(ResourceWrapper* wrapper) {
        if (wrapper->get() == nullptr) {
            return;
        }
        ScopedLock lock(_mutex);
        if (--_recorded == 0 && _resource == nullptr) {
            _released.signal();
        }
    }

  private:
    T* _resource;
    Mutex _mutex;
    size_t _recorded;  // wrappers that hold the object and are alive
    // Wakes remove() as soon as the last recorded wrapper goes, rather than at the next poll.
    CondVar _released;
};

}  // namespace ZT
