#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Job.h"
#include "foundation/JobManager.h"

namespace ZT {
namespace test {

// A strand that has not started a job after this long is stuck: the test fails and says so
// instead of hanging until ctest kills it with no output.
constexpr std::chrono::seconds kStrandWaitLimit{60};

// Runs the body as a job of the strand and waits for it: tests reach state that belongs to a
// strand there, and a job behind everything submitted so far tells them that work has run.
// Answers the text of an exception the body threw, "" (also when the job was refused), or why
// the wait gave up. A job that had not started when the wait gave up never runs its body, so a
// body may use the caller's locals.
inline std::string RunOnStrand(const char* pool, const char* strand,
                               const std::function<void()>& body,
                               std::chrono::milliseconds limit = kStrandWaitLimit) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool abandoned = false;
        bool started = false;
        bool finished = false;
        std::string error;
    };
    const auto state = std::make_shared<State>();
    const bool submitted =
        JobManager::getInstance().submitJob(makeLambdaJob([body, state] {
                                                {
                                                    std::lock_guard<std::mutex> lock(state->mutex);
                                                    if (state->abandoned) {
                                                        return eJobSuccess;
                                                    }
                                                    state->started = true;
                                                }
                                                state->changed.notify_all();
                                                std::string error;
                                                try {
                                                    body();
                                                } catch (const std::exception& thrown) {
                                                    error = thrown.what();
                                                }
                                                {
                                                    std::lock_guard<std::mutex> lock(state->mutex);
                                                    state->finished = true;
                                                    state->error = error;
                                                }
                                                state->changed.notify_all();
                                                return eJobSuccess;
                                            }),
                                            pool, strand, 0);
    if (!submitted) {
        return std::string();
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->changed.wait_for(lock, limit, [&] { return state->started; })) {
        state->abandoned = true;
        return std::string("the strand ") + strand + " started no job in " +
               std::to_string(limit.count()) + " ms";
    }
    // The body may use the caller's locals: once it runs, it is waited for to its end.
    state->changed.wait(lock, [&] { return state->finished; });
    return state->error;
}

// Waits until the jobs submitted to the strand so far have run; a failure of the test when they
// do not within the bound.
inline void WaitForStrand(const char* pool, const char* strand,
                          std::chrono::milliseconds limit = kStrandWaitLimit) {
    EXPECT_EQ(RunOnStrand(pool, strand, [] {}, limit), "");
}

}  // namespace test
}  // namespace ZT
