#pragma once

#include <cstdint>

namespace SX_2_3 {

// What a painter of a bridge view reports about its frames. After each paint it hands the
// paint's statistics to the after-paint handler, if one is set (not owned).
class SxPaintListener {
  public:
    // Where the pixels of a paint come from.
    enum PaintSource : int32_t {
        ePaintSourceBuffer = 0,  // a pixel buffer
        ePaintSourceImage = 1,   // a ready image
    };

    // The statistics of one paint.
    struct PaintStats {
        int64_t reserved = 0;    // always 0 here
        int64_t durationMS = 0;  // how long the paint took
    };

    class AfterPaintHandler {
      public:
        virtual ~AfterPaintHandler() = default;
        virtual void afterSxPaint(const PaintStats& stats) = 0;
    };

    SxPaintListener() = default;
    virtual ~SxPaintListener() = default;
    SxPaintListener(const SxPaintListener&) = delete;
    SxPaintListener& operator=(const SxPaintListener&) = delete;

    // Passes the statistics on when a handler is set.
    virtual void afterPaint(const PaintStats& stats) {
        if (_afterPaintHandler != nullptr) {
            _afterPaintHandler->afterSxPaint(stats);
        }
    }
    virtual void setAfterPaintHandler(AfterPaintHandler* handler) { _afterPaintHandler = handler; }

  private:
    AfterPaintHandler* _afterPaintHandler = nullptr;
};

}  // namespace SX_2_3
