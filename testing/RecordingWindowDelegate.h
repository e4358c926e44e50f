#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/Promise.h"
#include "foundation/json/Elements.h"
#include "foundation/json/Writer.h"
#include "sorrel/window/SxWindowDelegate.h"
#include "testing/CompactJson.h"

namespace ZT {
namespace test {

// Records what a bridge window tells its delegate, in order: "shown", "closed", "after-closed",
// "aborted <who> <context>" and "asked <context>" (contexts as compact JSON). `answer` decides
// the close: by default a promise already resolved with true.
class RecordingWindowDelegate : public SX_2_3::SxWindowDelegate {
  public:
    using Answer = std::function<RefPtr<Promise<bool>>()>;

    void onSxWindowShown(SX_2_3::SxWindow*) override { calls.push_back("shown"); }
    void onSxWindowClosed(SX_2_3::SxWindow*) override { calls.push_back("closed"); }
    void onAfterSxWindowClosed(SX_2_3::SxWindow* window) override {
        calls.push_back("after-closed");
        if (afterClosed) {
            afterClosed(window);
        }
    }
    void onSxWindowCloseAborted(SX_2_3::SxWindow*, eCloseAbortedBy abortedBy,
                                const json::Object& context) override {
        calls.push_back("aborted " + std::to_string(abortedBy) + " " + text(context));
    }
    RefPtr<Promise<bool>> canSxWindowClose(SX_2_3::SxWindow*,
                                           const json::Object& context) override {
        calls.push_back("asked " + text(context));
        return answer ? answer() : Promise<bool>::Resolved(true);
    }

    static std::string text(const json::Object& object) {
        return CompactJson(json::Writer::ToString(object));
    }

    Answer answer;
    std::function<void(SX_2_3::SxWindow*)> afterClosed;
    std::vector<std::string> calls;
};

}  // namespace test
}  // namespace ZT
