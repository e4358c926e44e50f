/*
 * Test doubles for progress reporting: an activity whose numbers a test moves and a task whose
 * numbers stand still. A test calls report() on the first, which stores the values and then emits,
 * so the getters show the new state to whoever reads them. The task varies only through its public
 * stage field, and its own code emits nothing.
 */
#pragma once

#include <string>

#include "foundation/json/Serializable.h"
#include "model/TesselActivityProgress.h"
#include "service/taskmodel/TesselTaskActivityProgress.h"

namespace ZT {
namespace test {

// A sub-activity whose values the test sets: {"type": "test.job", ..., "context": {"n": n}}.
class FakeSubActivity : public TesselActivityProgress {
  public:
    float getProgressPosition() const override { return position; }
    float getProgressTotal() const override { return total; }
    const char* getActivityType() const override { return "test.job"; }
    bool populateProgressContext(json::Object& context) const override {
        context["n"] = json::Number(n);
        return true;
    }
    // Reports `position` of `total`.
    void report(float newPosition, float newTotal) {
        position = newPosition;
        total = newTotal;
        // Last, because the getters must already return the new values when progress is read.
        emitProgress();
    }

    // Public, so a test can also change a value without emitting.
    float position = 0.0f;
    float total = 1.0f;
    int n = 1;
};

// A task with two stages, or without a type when `typed` is false.
class FakeTask : public TesselTaskActivityProgress {
  public:
    FakeTask(int64_t taskId, int64_t eventStreamRequestId, bool typed = true)
        : TesselTaskActivityProgress(taskId, eventStreamRequestId), _typed(typed) {}

    float getProgressPosition() const override { return 1.0f; }
    float getProgressTotal() const override { return 4.0f; }
    const char* getActivityType() const override { return _typed ? "test.task" : nullptr; }
    int32_t getNumberOfStages() const override { return 2; }
    int32_t getCurrentStageIdx() const override { return stage; }
    // Stage 1, the default, gives "test.second"; an index of -1 or 2 gives null.
    const char* getStageIdentifier(int32_t index) const override {
        static const char* const kStages[] = {"test.first", "test.second"};
        return index >= 0 && index < 2 ? kStages[index] : nullptr;
    }

    int32_t stage = 1;

  private:
    const bool _typed;
};

}  // namespace test
}  // namespace ZT
