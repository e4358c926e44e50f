#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/RefPtr.h"

namespace ZT {
namespace test {

// A promise that has not settled after this long never will: the test fails and says what it
// waited for, instead of hanging until ctest kills it with no output.
constexpr std::chrono::seconds kPromiseWaitLimit{60};

// Waits as the promise's own `wait` does (until it settled and the handlers registered before
// have run), but only up to the limit; a failure of the test naming `what` when it runs out.
// True when the promise settled. A pending promise reads as neither resolved nor rejected and
// answers its type's default value, so callers that go on after a false answer stay safe.
// The promise's `wait` has no bound of its own, so it runs on a thread of its own that holds
// the promise; a thread left waiting on a promise that never settles ends with the process.
template <class P>
bool WaitForPromise(const RefPtr<P>& promise, const std::string& what,
                    std::chrono::milliseconds limit = kPromiseWaitLimit) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool settled = false;
    };
    const auto state = std::make_shared<State>();
    std::thread([promise, state] {
        promise->wait();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->settled = true;
        }
        state->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->changed.wait_for(lock, limit, [&] { return state->settled; })) {
        ADD_FAILURE() << what << " did not settle in " << limit.count() << " ms";
        return false;
    }
    return true;
}

// The same for a standard future (or shared future): true when it became ready in time.
template <class Future>
auto WaitForPromise(const Future& future, const std::string& what,
                    std::chrono::milliseconds limit = kPromiseWaitLimit)
    -> decltype(future.wait_for(limit), bool()) {
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " was not ready in " << limit.count() << " ms";
        return false;
    }
    return true;
}

}  // namespace test
}  // namespace ZT
