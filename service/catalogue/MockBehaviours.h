#pragma once

#include <chrono>
#include <string>

namespace ZT {

// A replay of a job's reports without network access, for trying out clients of the task
// events. The real run never calls these.
class MockBehaviours {
  public:
    // The pause between two simulated reports.
    static constexpr std::chrono::milliseconds kDefaultMockStep{200};

    virtual ~MockBehaviours() = default;

    virtual void mockPrepare() {}
    virtual void mockSuccess() {}
    virtual void mockFailure(const std::string& errorType) {}

    // Tests shorten the pause.
    void setMockStep(std::chrono::milliseconds step) { _mockStep = step; }
    std::chrono::milliseconds getMockStep() const { return _mockStep; }

  protected:
    std::chrono::milliseconds _mockStep = kDefaultMockStep;
};

}  // namespace ZT
