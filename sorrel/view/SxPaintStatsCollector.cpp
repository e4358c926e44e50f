/*
 * Measures a paint as the whole milliseconds, rounded down, between the latest onPaintStart and
 * onPaintEnd, so 1.9 ms is reported as 1.
 */
#include "sorrel/view/SxPaintStatsCollector.h"

namespace SX_2_3 {

void SxPaintStatsCollector::onPaintStart(SxPaintListener::PaintSource) {
    _started = true;
    _start = std::chrono::steady_clock::now();
}

void SxPaintStatsCollector::onPaintEnd() {
    if (_started) {
        durationMS = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - _start)
                         .count();
    }
}

}  // namespace SX_2_3
