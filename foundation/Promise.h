#pragma once

#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/CondVar.h"
#include "foundation/Mutex.h"
#include "foundation/PromiseError.h"
#include "foundation/RefPtr.h"

namespace ZT {

template <class T>
class Promise;

namespace detail {

template <class R>
struct IsPromiseHandle : std::false_type {};
template <class U>
struct IsPromiseHandle<RefPtr<Promise<U>>> : std::true_type {};

// What a success handler of a promise of T is called with: nothing for void.
template <class T, class F>
struct HandlerResult {
    using type = std::invoke_result_t<F, const T&>;
};
template <class F>
struct HandlerResult<void, F> {
    using type = std::invoke_result_t<F>;
};

struct NoValue {};

}  // namespace detail

// The settle-once core shared by every promise: flags, lock, settled event, the stored error
// and the failure handlers. Handlers run on the thread that settles the promise, in
// registration order, never under the promise's lock; a handler registered after settlement
// runs at once on the registering thread (or is dropped when the other outcome happened).
// Handlers must not throw.
class PromiseBase {
  public:
    using FailureHandler = std::function<void(PromiseError)>;

    static constexpr const char* kRejectedMessage = "Promise Rejected";
    static constexpr const char* kOutOfScopeMessage = "Promise Went Out of Scope";
    static constexpr const char* kNotRejectedMessage = "Promise Not Rejected";

    PromiseBase();
    // A promise dropped while pending rejects itself, so failures forwarded from it still reach
    // the rest of the chain.
    virtual ~PromiseBase();
    PromiseBase(const PromiseBase&) = delete;
    PromiseBase& operator=(const PromiseBase&) = delete;

    void reject();
    void reject(const std::string& message);
    void reject(const char* message);
    void reject(const PromiseError& error);

    PromiseBase* failure(FailureHandler handler);
    // Rejects the target with this promise's error; an empty target is allowed and ignored.
    PromiseBase* forwardFailure(const RefPtr<PromiseBase>& target);

    // Blocks until settled and until the handlers registered before settlement have run. Must
    // not be called on the thread that is to settle the promise.
    void wait();

    bool resolved();
    bool rejected();
    bool pending();
    // The rejection, or "Promise Not Rejected" while none happened.
    PromiseError error();

  protected:
    virtual void _onReject();
    virtual void _onSettled();
    virtual void _clearHandlers();

    // Sets the resolved flag under the lock; false when the promise had settled already.
    bool _markResolved();

    Mutex _mutex;

  private:
    bool _resolved;
    bool _rejected;
    CondVar _settled;
    PromiseError _error;
    std::vector<FailureHandler> _failureHandlers;
};

// A single-assignment result of type T (or of nothing, for void).
template <class T>
class Promise : public PromiseBase {
  public:
    using value_type = T;
    using Stored = std::conditional_t<std::is_void<T>::value, detail::NoValue, T>;
    using SuccessHandler = std::conditional_t<std::is_void<T>::value, std::function<void()>,
                                              std::function<void(const Stored&)>>;

    Promise() : _value() {}
    ~Promise() override = default;

    static RefPtr<Promise> Create() { return RefPtr<Promise>(new Promise()); }

    template <class U = T, class = std::enable_if_t<!std::is_void<U>::value>>
    static RefPtr<Promise> Resolved(const U& value) {
        RefPtr<Promise> promise(new Promise());
        promise->resolve(value);
        return promise;
    }
    template <class U = T, class = std::enable_if_t<std::is_void<U>::value>>
    static RefPtr<Promise> Resolved() {
        RefPtr<Promise> promise(new Promise());
        promise->resolve();
        return promise;
    }

    static RefPtr<Promise> Rejected() {
        RefPtr<Promise> promise(new Promise());
        promise->reject();
        return promise;
    }
    static RefPtr<Promise> Rejected(const std::string& message) {
        RefPtr<Promise> promise(new Promise());
        promise->reject(message);
        return promise;
    }

    // Resolves with every value in input order once all inputs resolved; rejects with the first
    // failure among them. An empty input handle is a broken precondition (RefPtr assertion).
    template <class U = T, class = std::enable_if_t<!std::is_void<U>::value>>
    static RefPtr<Promise<std::vector<U>>> All(const std::vector<RefPtr<Promise<U>>>& inputs);

    template <class U = T, class = std::enable_if_t<!std::is_void<U>::value>>
    void resolve(const U& value) {
        {
            ScopedLock lock(_mutex);
            if (!_markResolved()) {
                return;
            }
            _value = value;
        }
        _onResolve();
    }
    template <class U = T, class = std::enable_if_t<std::is_void<U>::value>>
    void resolve() {
        {
            ScopedLock lock(_mutex);
            if (!_markResolved()) {
                return;
            }
        }
        _onResolve();
    }

    // A success handler: runs at once when resolved, is dropped when rejected, else waits.
    template <
        class F,
        std::enable_if_t<
            !detail::IsPromiseHandle<typename detail::HandlerResult<T, F>::type>::value, int> = 0>
    Promise* then(F&& handler) {
        SuccessHandler stored(std::forward<F>(handler));
        bool runNow = false;
        {
            ScopedLock lock(_mutex);
            if (resolved()) {
                runNow = true;
            } else if (pending()) {
                _successHandlers.push_back(stored);
            }
        }
        if (runNow) {
            _call(stored);
        }
        return this;
    }

    // An asynchronous step: the returned promise settles as the step's promise settles, or with
    // this promise's failure without calling the step. A step that returns an empty handle
    // rejects it with "Promise Rejected".
    template <class F, class R = typename detail::HandlerResult<T, F>::type,
              std::enable_if_t<detail::IsPromiseHandle<R>::value, int> = 0>
    R then(F&& step) {
        using Next = std::remove_reference_t<decltype(*std::declval<R>())>;
        R chained(new Next());
        std::function<R(const Stored&)> call = makeStep<R>(std::forward<F>(step));
        _addSuccessHandler([chained, call](const Stored& value) {
            R inner = call(value);
            if (inner.get() == nullptr) {
                chained->reject();
                return;
            }
            // Both handlers keep the inner promise alive until it settles.
            if constexpr (std::is_void<typename Next::value_type>::value) {
                inner->then([chained, inner]() { chained->resolve(); });
            } else {
                inner->then([chained, inner](const typename Next::Stored& result) {
                    chained->resolve(result);
                });
            }
            inner->failure([chained, inner](PromiseError error) { chained->reject(error); });
        });
        failure([chained](PromiseError error) { chained->reject(error); });
        return chained;
    }

    // Meaningful only after resolution.
    const Stored& getResult() const {
        ScopedLock lock(const_cast<Mutex&>(_mutex));
        return _value;
    }

  protected:
    virtual void _onResolve() {
        std::vector<SuccessHandler> handlers;
        {
            ScopedLock lock(_mutex);
            handlers.swap(_successHandlers);
            _clearHandlers();
        }
        for (const SuccessHandler& handler : handlers) {
            _call(handler);
        }
        _onSettled();
    }

    void _clearHandlers() override {
        _successHandlers.clear();
        PromiseBase::_clearHandlers();
    }

  private:
    // Registers a handler written against the stored value, for void promises too.
    template <class H>
    void _addSuccessHandler(H handler) {
        if constexpr (std::is_void<T>::value) {
            then([handler]() { handler(detail::NoValue()); });
        } else {
            then(handler);
        }
    }

    void _call(const SuccessHandler& handler) {
        if constexpr (std::is_void<T>::value) {
            handler();
        } else {
            handler(getResult());
        }
    }

    // Adapts the step to take the stored value (nothing for void) uniformly.
    template <class R, class F>
    static std::function<R(const Stored&)> makeStep(F&& step) {
        if constexpr (std::is_void<T>::value) {
            return [step](const Stored&) { return step(); };
        } else {
            return [step](const Stored& value) { return step(value); };
        }
    }

    std::vector<SuccessHandler> _successHandlers;
    Stored _value;
};

template <class T>
template <class U, class>
RefPtr<Promise<std::vector<U>>> Promise<T>::All(const std::vector<RefPtr<Promise<U>>>& inputs) {
    using Combined = Promise<std::vector<U>>;
    RefPtr<Combined> combined(new Combined());
    if (inputs.empty()) {
        combined->resolve(std::vector<U>());
        return combined;
    }

    struct Collected {
        std::map<int, U> values;
        Mutex mutex{true};
        size_t expected = 0;
        RefPtr<Combined> combined;
    };
    RefPtr<Collected> state(new Collected());
    state->expected = inputs.size();
    state->combined = combined;

    RefPtr<PromiseBase> target = combined;
    for (size_t index = 0; index < inputs.size(); ++index) {
        const RefPtr<Promise<U>>& input = inputs[index];
        const int key = static_cast<int>(index);
        input->then([state, key](const U& value) {
            std::vector<U> ordered;
            {
                ScopedLock lock(state->mutex);
                state->values[key] = value;
                if (state->values.size() != state->expected) {
                    return;
                }
                ordered.reserve(state->values.size());
                for (const auto& entry : state->values) {
                    ordered.push_back(entry.second);
                }
            }
            state->combined->resolve(ordered);
        });
        input->forwardFailure(target);
    }
    return combined;
}

}  // namespace ZT
