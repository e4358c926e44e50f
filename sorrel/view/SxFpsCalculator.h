#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/ResourceHolder.h"
#include "foundation/json/Serializable.h"
#include "sorrel/view/SxPaintListener.h"

namespace ZT {
class LoggingComponent;
}

namespace SX_2_3 {

// A view's after-paint handler that adds up the paints of a fixed window and, at the end of each
// window, hands an FpsReport to its report functions on the UI thread, then starts the next
// window. Windows are timed on the steady clock, so a change of the wall clock cannot give
// negative or endless rates.
class SxFpsCalculator : public SxPaintListener::AfterPaintHandler {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    class FpsReport : public Serializable {
      public:
        // "fps", "paints", "intervalMS", "totalMS", "avgMS", "minMS", "maxMS", all numbers.
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new FpsReport(*this); }
        // The rate so far; 0 for an elapsed time of 0.
        virtual void update(int64_t elapsedMS);
        virtual void updateOnPaint(int64_t paintMS, int64_t elapsedMS);

        float fps = 0;
        int64_t paints = 0;
        int64_t interval = 0;
        float total = 0;
        float average = 0;
        float minimum = 0;
        float maximum = 0;
    };

    using ReportFunction = std::function<void(const FpsReport& report)>;

    // Starts the first window. The clock is the steady clock unless a test drives its own.
    explicit SxFpsCalculator(int64_t windowMS, Clock clock = Clock());
    // A report due later finds the calculator gone and does nothing.
    ~SxFpsCalculator() override;
    SxFpsCalculator(const SxFpsCalculator&) = delete;
    SxFpsCalculator& operator=(const SxFpsCalculator&) = delete;

    void afterSxPaint(const SxPaintListener::PaintStats& stats) override;
    // An empty function is ignored. Functions run on the UI thread, in the order added.
    virtual void addReportFunction(ReportFunction function);
    // Logs each report that counts a paint, as one JSON line at info level.
    virtual void enableLogging(ZT::LoggingComponent* component);

    const FpsReport& getCurrentReport() const { return _report; }

  private:
    using SelfHolder = ZT::ResourceHolder<SxFpsCalculator>;

    int64_t elapsedMS() const;
    void _queueReport();
    void _sendReport();

    RefPtr<SelfHolder> _selfHolder;
    int64_t _windowMS;
    Clock _clock;
    FpsReport _report;
    std::chrono::steady_clock::time_point _windowStart;
    std::vector<ReportFunction> _reportFunctions;
};

}  // namespace SX_2_3
