#pragma once

#include <set>

#include "foundation/Mutex.h"

namespace ZT {

template <class T>
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void notify(const T& value) = 0;
};

// A subject that tells each of its observers (each at most once) about values of T. Observers
// cannot be removed, so each must outlive the subject. Notifying and adding are serialised; an
// observer may add another observer from inside notify, as the mutex is recursive, but that one
// is told only from the next value on.
template <class T>
class Observable {
  public:
    Observable() : _observerMutex(true) {}
    virtual ~Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    virtual void notifyAll(const T& value) {
        ScopedLock lock(_observerMutex);
        const std::set<Observer<T>*> observers = _observers;
        for (Observer<T>* observer : observers) {
            observer->notify(value);
        }
    }

    virtual void addObserver(Observer<T>* observer) {
        if (observer == nullptr) {
            return;
        }
        ScopedLock lock(_observerMutex);
        _observers.insert(observer);
    }

  protected:
    Mutex _observerMutex;
    std::set<Observer<T>*> _observers;
};

}  // namespace ZT
