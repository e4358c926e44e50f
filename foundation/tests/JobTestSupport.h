#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "foundation/CondVar.h"
#include "foundation/Job.h"
#include "foundation/JobManager.h"
#include "testing/LogCapture.h"

namespace ZT {
namespace test {

// A job that records which hooks ran and signals when it has been finalized.
class RecordingJob : public Job {
  public:
    explicit RecordingJob(
        std::function<eJobResult()> body = [] { return eJobSuccess; },
        std::string name = "test.job")
        : _body(std::move(body)), _name(std::move(name)) {}

    const char* getJobIdentifier() const override { return _name.c_str(); }
    eJobResult executeJob() override {
        bodyRuns++;
        return _body();
    }
    void onComplete() override { completes++; }
    void onAbort() override { aborts++; }
    void onFailed() override { fails++; }
    void onJobFinalized(eJobResult result) override {
        finalizedResult = result;
        finalizations++;
        finalized.signal();
    }

    // Waits (bounded, so a broken build fails rather than hangs) until finalized.
    bool waitFinalized(int milliseconds = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (finalizations.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            finalized.wait(20);
        }
        return finalizations.load() != 0;
    }

    std::atomic<int> bodyRuns{0};
    std::atomic<int> completes{0};
    std::atomic<int> aborts{0};
    std::atomic<int> fails{0};
    std::atomic<int> finalizations{0};
    std::atomic<int> finalizedResult{-1};
    CondVar finalized{false};

  private:
    std::function<eJobResult()> _body;
    std::string _name;
};

// Polls a condition for up to a bound; true once it holds.
inline bool eventually(const std::function<bool()>& condition, int milliseconds = 30000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test
}  // namespace ZT
