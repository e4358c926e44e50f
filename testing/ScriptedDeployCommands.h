/*
 * Replaces the deploy engine in tests: commands() builds a DeployCLI table whose deploy and cancel
 * functions act on a State shared with the test's handle. The test sets the script, has a deploy
 * run on another thread, waits for it with waitForRuns() and ends a held run with release() or a
 * cancel. One mutex guards the whole State, and one condition variable serves both the test
 * waiting for runs and the held run waiting to go on.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "deploy/DeployCLI.h"
#include "model/ProgressListenerInterface.h"

namespace ZT {
namespace test {

// A deploy command table whose deploy command does what the test scripts: reports progress,
// waits while held (a cancel ends the wait, as the engine's cancel would), then succeeds, fails
// with a result or throws. Copies share one script, so the table can outlive the test's handle.
class ScriptedDeployCommands {
  public:
    static constexpr std::chrono::milliseconds kWait{10000};

    ScriptedDeployCommands() : _state(std::make_shared<State>()) {}

    void hold() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->held = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->held = false;
        _state->changed.notify_all();
    }
    void reportPercents(std::vector<int> percents) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->percents = std::move(percents);
    }
    void finishWith(DeployResult result) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->result = std::move(result);
        // A non-empty throw text takes precedence over the result, so it must be cleared for the
        // result to count.
        _state->throwText.clear();
    }
    void throwText(const std::string& text) {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->throwText = text;
    }

    // Waits until `count` deploy runs have begun.
    bool waitForRuns(int count, std::chrono::milliseconds wait = kWait) {
        std::unique_lock<std::mutex> lock(_state->mutex);
        // Counts runs since the script was made, not since this call. A run keeps the mutex until
        // it is held or over, so its percents have been reported when this returns true.
        return _state->changed.wait_for(lock, wait, [&] { return _state->runs >= count; });
    }
    int runs() const {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->runs;
    }
    int cancels() const {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->cancels;
    }
    // The caller each run was started for.
    std::vector<SocketPeer> callers() const {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->callers;
    }

    DeployCLI::Commands commands() const {
        std::shared_ptr<State> state = _state;
        DeployCLI::Commands table;
        table.deploy = [state](DeployCLI& cli) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->runs;
            state->callers.push_back(cli.GetCaller());
            // A cancel from before this run does not count against it.
            state->cancelRequested = false;
            state->changed.notify_all();
            // The mutex stays locked during these calls, so a progress listener must not call back
            // into this class.
            for (int percent : state->percents) {
                if (cli.GetProgressListener() != nullptr) {
                    cli.GetProgressListener()->UpdateProgress(percent, "working", 0);
                }
            }
            // Waiting gives up the mutex, which lets release() or a cancel in. A run that is not
            // held does not wait here, so a cancel cannot end it and only raises the count.
            state->changed.wait(lock, [&] { return !state->held || state->cancelRequested; });
            if (state->cancelRequested) {
                return DeployResult{kResult_failed, kDeployCode_UserCancelled, "cancelled"};
            }
            if (!state->throwText.empty()) {
                throw std::runtime_error(state->throwText);
            }
            return state->result;
        };
        table.cancel = [state] {
            std::lock_guard<std::mutex> lock(state->mutex);
            ++state->cancels;
            state->cancelRequested = true;
            state->changed.notify_all();
        };
        return table;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool cancelRequested = false;
        std::vector<int> percents;
        DeployResult result;
        std::string throwText;
        int runs = 0;
        int cancels = 0;
        std::vector<SocketPeer> callers;
    };
    std::shared_ptr<State> _state;
};

}  // namespace test
}  // namespace ZT
