/*
 * Stands in for a page in tests of code that runs scripts: instead of executing a script it stores
 * the text and the calling thread. Scripts may arrive on one thread while the test reads on
 * another, so the list is touched only under the mutex and `runs` returns a copy.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sorrel/api/SxBridgeJsBase.h"

namespace ZT {
namespace test {

// A page that keeps each script run in it, with the thread that ran it.
class RecordingScriptRunner : public SX_2_3::SxBridgeJsBase {
  public:
    struct Run {
        std::string script;
        std::thread::id thread;
    };

    ~RecordingScriptRunner() override { revokeHolder(); }

    void executeJs(const std::string& script) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _runs.push_back(Run{script, std::this_thread::get_id()});
        _changed.notify_all();
    }

    std::vector<Run> runs() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _runs;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _runs.size();
    }
    // An empty result can also mean that the last script was empty; `count` tells the difference.
    std::string last() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _runs.empty() ? std::string() : _runs.back().script;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _runs.clear();
    }

  private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Run> _runs;
};

}  // namespace test
}  // namespace ZT
