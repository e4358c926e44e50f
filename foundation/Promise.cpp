/*
 * Holds the part of a promise that does not depend on its value: the pending, resolved or rejected
 * state, the error and the failure handlers. The first settlement wins, and later ones change
 * nothing. State changes under the mutex, handlers run outside it, and waiters are signalled last.
 */
#include "foundation/Promise.h"

namespace ZT {

PromiseBase::PromiseBase()
    : _mutex(true),
      _resolved(false),
      _rejected(false),
      _settled(false),
      _error(kNotRejectedMessage) {}

PromiseBase::~PromiseBase() {
    // Only the failure handlers are left here (the derived part is gone), so this runs the
    // base's own rejection steps on the thread that released the last handle.
    if (pending()) {
        reject(PromiseError(kOutOfScopeMessage));
    }
}

void PromiseBase::reject() {
    reject(PromiseError(kRejectedMessage));
}

void PromiseBase::reject(const std::string& message) {
    reject(PromiseError(message));
}

void PromiseBase::reject(const char* message) {
    reject(PromiseError(message));
}

void PromiseBase::reject(const PromiseError& error) {
    {
        ScopedLock lock(_mutex);
        if (_resolved || _rejected) {
            return;
        }
        _rejected = true;
        _error = error;
    }
    // Runs after the lock is released. A handler added from now on sees _rejected and runs at once
    // in failure(), while those added earlier are taken by _onReject, so each runs once.
    _onReject();
}

PromiseBase* PromiseBase::failure(FailureHandler handler) {
    bool runNow = false;
    PromiseError error;
    {
        ScopedLock lock(_mutex);
        if (_rejected) {
            runNow = true;
            error = _error;
        } else if (!_resolved) {
            // On a resolved promise the handler is dropped, since it can no longer be needed.
            _failureHandlers.push_back(std::move(handler));
        }
    }
    if (runNow) {
        handler(error);
    }
    return this;
}

PromiseBase* PromiseBase::forwardFailure(const RefPtr<PromiseBase>& target) {
    // The handler's RefPtr keeps the target alive until the handler is released.
    return failure([target](PromiseError error) {
        if (target.get() != nullptr) {
            target.get()->reject(error);
        }
    });
}

void PromiseBase::wait() {
    _settled.wait();
}

bool PromiseBase::resolved() {
    ScopedLock lock(_mutex);
    return _resolved;
}

bool PromiseBase::rejected() {
    ScopedLock lock(_mutex);
    return _rejected;
}

bool PromiseBase::pending() {
    ScopedLock lock(_mutex);
    return !_resolved && !_rejected;
}

PromiseError PromiseBase::error() {
    ScopedLock lock(_mutex);
    return _error;
}

// Only claims the state; running handlers and calling _onSettled are left to the caller that gets
// true.
bool PromiseBase::_markResolved() {
    ScopedLock lock(_mutex);
    if (_resolved || _rejected) {
        return false;
    }
    _resolved = true;
    return true;
}

void PromiseBase::_onReject() {
    std::vector<FailureHandler> handlers;
    PromiseError error;
    {
        ScopedLock lock(_mutex);
        handlers.swap(_failureHandlers);
        _clearHandlers();
        error = _error;
    }
    for (const FailureHandler& handler : handlers) {
        handler(error);
    }
    // Signalled after the handlers, so a stored handler must not wait() on this promise.
    _onSettled();
}

void PromiseBase::_onSettled() {
    _settled.signal();
}

void PromiseBase::_clearHandlers() {
    _failureHandlers.clear();
}

}  // namespace ZT
