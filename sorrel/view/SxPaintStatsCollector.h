#pragma once

#include <chrono>

#include "sorrel/view/SxPaintListener.h"

namespace SX_2_3 {

// Times one paint on the steady clock: onPaintStart, paint, onPaintEnd, then hand it to
// afterPaint. A collector that was never started reports 0 ms.
class SxPaintStatsCollector : public SxPaintListener::PaintStats {
  public:
    // The source is not recorded.
    void onPaintStart(SxPaintListener::PaintSource source = SxPaintListener::ePaintSourceBuffer);
    void onPaintEnd();

  private:
    std::chrono::steady_clock::time_point _start;
    bool _started = false;
};

}  // namespace SX_2_3
