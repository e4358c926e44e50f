#pragma once

#include "foundation/Mutex.h"

namespace ZT {

// A value guarded by its own mutex, shared through RefPtr; jobs of one tree share a
// SharedState<bool> as their common abort flag.
template <class T>
class SharedState {
  public:
    SharedState() : _mutex(true), _value() {}
    explicit SharedState(const T& value) : _mutex(true), _value(value) {}
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    T get() {
        ScopedLock lock(_mutex);
        return _value;
    }
    void set(const T& value) {
        ScopedLock lock(_mutex);
        _value = value;
    }
    Mutex& mutex() { return _mutex; }

  private:
    Mutex _mutex;
    T _value;
};

}  // namespace ZT
