/*
 * Gathers paint times over successive windows and hands a report to the registered functions at
 * the end of each. The constructor opens the first window and posts a delayed task to the UI
 * thread; that task sends the report and opens the next window, so the cycle runs until the
 * calculator is destroyed.
 */
#include "sorrel/view/SxFpsCalculator.h"

#include <algorithm>
#include <sstream>

#include "foundation/LoggingComponent.h"
#include "foundation/json/Elements.h"
#include "sorrel/api/SxUIThread.h"

namespace SX_2_3 {

bool SxFpsCalculator::FpsReport::populateJsonObject(json::Object& object) const {
    object["fps"] = json::Number(fps);
    object["paints"] = json::Number(static_cast<double>(paints));
    object["intervalMS"] = json::Number(static_cast<double>(interval));
    object["totalMS"] = json::Number(total);
    object["avgMS"] = json::Number(average);
    object["minMS"] = json::Number(minimum);
    object["maxMS"] = json::Number(maximum);
    return true;
}

void SxFpsCalculator::FpsReport::update(int64_t elapsedMS) {
    interval = elapsedMS;
    // 30 paints in 500 ms give 30 / 0.5 = 60. A window with no elapsed time gives 0 and avoids a
    // division by zero.
    fps = elapsedMS > 0 ? static_cast<float>(paints) / (static_cast<float>(elapsedMS) / 1000.0f)
                        : 0.0f;
}

void SxFpsCalculator::FpsReport::updateOnPaint(int64_t paintMS, int64_t elapsedMS) {
    const float paint = static_cast<float>(paintMS);
    ++paints;
    total += paint;
    // The first paint sets all three values, so minimum is not held down by its starting value.
    // Paints of 4, 10 and 7 ms then give total 21, average 7, minimum 4 and maximum 10.
    if (paints == 1) {
        average = minimum = maximum = paint;
    } else {
        average = total / static_cast<float>(paints);
        minimum = std::min(minimum, paint);
        maximum = std::max(maximum, paint);
    }
    update(elapsedMS);
}

SxFpsCalculator::SxFpsCalculator(int64_t windowMS, Clock clock)
    : _selfHolder(new SelfHolder(this)),
      _windowMS(std::max<int64_t>(windowMS, 1)),
      _clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    _queueReport();
}

SxFpsCalculator::~SxFpsCalculator() {
    // The pending task holds the holder and not the calculator; after this it finds a null pointer
    // and does nothing.
    _selfHolder->remove();
    _reportFunctions.clear();
}

int64_t SxFpsCalculator::elapsedMS() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(_clock() - _windowStart).count();
}

void SxFpsCalculator::afterSxPaint(const SxPaintListener::PaintStats& stats) {
    _report.updateOnPaint(stats.durationMS, elapsedMS());
}

void SxFpsCalculator::addReportFunction(ReportFunction function) {
    if (function) {
        _reportFunctions.push_back(std::move(function));
    }
}

void SxFpsCalculator::enableLogging(ZT::LoggingComponent* component) {
    if (component == nullptr) {
        return;
    }
    // The component is captured as a plain pointer, so it must outlive the calculator. Windows
    // without a paint are not logged.
    addReportFunction([component](const FpsReport& report) {
        if (report.paints < 1) {
            return;
        }
        std::ostringstream line;
        component->prepInfo(line);
        line << report.toJson();
        component->logString(line.str(), ZT::kLogInfo);
    });
}

void SxFpsCalculator::_queueReport() {
    _windowStart = _clock();
    _report = FpsReport();
    RefPtr<SelfHolder> holder = _selfHolder;
    PostToUIThread(
        [holder]() {
            RefPtr<SelfHolder::ResourceWrapper> calculator = holder->getResource();
            if (calculator->get() != nullptr) {
                calculator->get()->_sendReport();
            }
        },
        _windowMS);
}

void SxFpsCalculator::_sendReport() {
    // The task may run later than planned, so the rate is taken from the time that really passed.
    // The next window opens only after the functions have read this report, because _queueReport
    // clears it.
    _report.update(elapsedMS());
    for (const ReportFunction& function : _reportFunctions) {
        function(_report);
    }
    _queueReport();
}

}  // namespace SX_2_3
