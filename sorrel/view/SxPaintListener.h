#pragma once

#include <cstdint>
#include <vector>

#include "sorrel/view/SxRect.h"

typedef struct _cairo_surface cairo_surface_t;

namespace SX_2_3 {

// Where the frames of a bridge view that renders off screen go, and what the painter needs to
// know of the view it paints for. After each paint the painter hands the paint's statistics to
// afterPaint, which passes them to the after-paint handler, if one is set (not owned).
class SxPaintListener {
  public:
    // Where the pixels of a paint come from.
    enum PaintSource : int32_t {
        ePaintSourceBuffer = 0,  // a pixel buffer, through onPaint
        ePaintSourceImage = 1,   // a ready image, through onPaintFromCairoSurface
    };

    // One frame: 32-bit pixels in blue, green, red, alpha byte order (cairo's ARGB32 on a
    // little-endian machine, premultiplied), rows of exactly width x 4 bytes, top row first.
    struct PaintInfo {
        const uint8_t* pixels = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        bool popup = false;  // the frame is a popup's content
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

    virtual float getDeviceResolutionScaleFactor() = 0;
    virtual void getViewSize(int& width, int& height) = 0;
    virtual bool canPaintFromSource(PaintSource source) { return source == ePaintSourceBuffer; }
    // Whether a painter that falls behind may skip frames.
    virtual bool canDropFrames() { return false; }
    // The dirty rectangles are in the frame's pixels; none means the whole frame.
    virtual void onPaint(const PaintInfo& info, const std::vector<SxRect>& dirtyRects) = 0;
    virtual void onPaintFromCairoSurface(cairo_surface_t* image,
                                         const std::vector<SxRect>& dirtyRects) {}
    // Whether the paint calls must arrive on the main thread.
    virtual bool paintOnMainThread() { return true; }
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
