/*
 * Acts as the receiving end of a view: it answers the view's questions from public settings and
 * writes what it is told into a list of lines. Frames arrive as a raw buffer or a cairo image, and
 * both end up in one tightly packed pixel store that pixel() reads. A mutex guards the lines, the
 * pixels and the counter, but not the public settings, so set those before painting starts.
 */
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sorrel/content/SxConsoleLogger.h"
#include "sorrel/view/SxAffordanceListener.h"
#include "sorrel/view/SxPaintListener.h"
#include "sorrel/view/SxPopupListener.h"
#include "sorrel/view/SxPositionSource.h"

namespace ZT {
namespace test {

// Where a remote view's frames, popups, cursors and console lines end up in a test: every call
// is kept as a line ("paint 52x40 [10,10,50,40]", "show", "size 1,2,3,4", "cursor hand",
// "console text|source|3", "afterPaint"), with the last frame's pixels. The popup side reports
// its frames through a second listener of the same kind.
class RecordingPaintListener : public SX_2_3::SxPaintListener,
                               public SX_2_3::SxPopupListener,
                               public SX_2_3::SxAffordanceListener,
                               public SX_2_3::SxConsoleListener {
  public:
    float getDeviceResolutionScaleFactor() override { return scale; }
    void getViewSize(int& width, int& height) override {
        width = viewWidth;
        height = viewHeight;
    }
    bool canPaintFromSource(PaintSource source) override {
        // Buffers are accepted whatever the settings; images only when takesImages is set.
        return source == ePaintSourceBuffer || (source == ePaintSourceImage && takesImages);
    }
    bool canDropFrames() override { return dropsFrames; }
    bool paintOnMainThread() override { return onMainThread; }
    void onPaint(const PaintInfo& info, const std::vector<SX_2_3::SxRect>& rects) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _frameWidth = info.width;
        _frameHeight = info.height;
        // Copied so that pixel() works after the call. The source rows must follow each other
        // without padding, four bytes a pixel: 52x40 takes 8320 bytes. The size_t cast comes first
        // so the product isn't computed in int.
        _pixels.assign(info.pixels, info.pixels + size_t(info.width) * info.height * 4);
        _calls.push_back(describe("paint", info.width, info.height, rects));
    }
    void onPaintFromCairoSurface(cairo_surface_t* image,
                                 const std::vector<SX_2_3::SxRect>& rects) override {
        const int width = cairo_image_surface_get_width(image);
        const int height = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        std::lock_guard<std::mutex> lock(_mutex);
        _frameWidth = width;
        _frameHeight = height;
        _pixels.resize(size_t(width) * height * 4);
        for (int row = 0; row < height; ++row) {
            // Cairo may pad its rows, so the stride can exceed width * 4. Copying row by row drops
            // the padding and gives the layout pixel() expects, provided the image has four bytes
            // a pixel.
            std::memcpy(&_pixels[size_t(row) * width * 4], data + size_t(row) * stride,
                        size_t(width) * 4);
        }
        _calls.push_back(describe("image", width, height, rects));
    }
    void afterPaint(const PaintStats& stats) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only the counter moves here; no line is added to the list.
        ++_afterPaints;
        SxPaintListener::afterPaint(stats);
    }

    void showPopup() override {
        // Nothing in this class sets it back, hidePopup() included, so a popup shown once keeps
        // its paint listener.
        shown = true;
        record("show");
    }
    void hidePopup() override { record("hide"); }
    void sizePopup(const SX_2_3::SxRect& rect) override {
        record("size " + std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
               std::to_string(rect.w) + "," + std::to_string(rect.h));
    }
    SX_2_3::SxPositionSource* getPositionSource() override { return positionSource; }
    SX_2_3::SxPaintListener* getPaintListener() override {
        if (framesOnlyOnceShown && !shown) {
            return nullptr;  // as a popup whose view is made by its first show
        }
        // Without a separate listener the popup's frames come here too, mixing their lines with
        // the view's and replacing its last pixels.
        return popupFrames != nullptr ? popupFrames : this;
    }

    void onCursorChanged(const std::string& name) override { record("cursor " + name); }
    void onConsoleMessage(const std::string& message, const std::string& source,
                          int32_t line) override {
        record("console " + message + "|" + source + "|" + std::to_string(line));
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    // Goes through calls(), which locks and copies the list, so it can't be called with _mutex
    // held.
    size_t callCount() { return calls().size(); }
    int afterPaints() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _afterPaints;
    }
    // The last frame's pixel at (x, y) as 0xAARRGGBB; 0 outside the frame.
    uint32_t pixel(int x, int y) {
        std::lock_guard<std::mutex> lock(_mutex);
        // The frame size starts at 0x0, so before the first paint every position gives 0. A fully
        // transparent black pixel gives 0 as well.
        if (x < 0 || y < 0 || x >= _frameWidth || y >= _frameHeight) {
            return 0;
        }
        uint32_t value = 0;
        // With a frame 52 wide, pixel (3, 2) starts at byte (2 * 52 + 3) * 4 = 428. The four bytes
        // are read in the machine's own order, so B, G, R, A in memory gives 0xAARRGGBB on a
        // little-endian one.
        std::memcpy(&value, &_pixels[(size_t(y) * _frameWidth + x) * 4], 4);
        return value;
    }

    int viewWidth = 800;
    int viewHeight = 600;
    float scale = 1.0f;
    bool takesImages = false;
    bool dropsFrames = false;
    bool onMainThread = false;
    // Neither pointer is owned; what they point to must outlive its use through this listener.
    SX_2_3::SxPositionSource* positionSource = nullptr;
    SX_2_3::SxPaintListener* popupFrames = nullptr;
    bool framesOnlyOnceShown = false;
    bool shown = false;

  private:
    static std::string describe(const char* kind, int width, int height,
                                const std::vector<SX_2_3::SxRect>& rects) {
        std::string text =
            std::string(kind) + " " + std::to_string(width) + "x" + std::to_string(height);
        // Each rectangle is written as x, y, width, height, not as two corners. With no rectangles
        // the line ends after the size, as in "paint 52x40".
        for (const SX_2_3::SxRect& r : rects) {
            text += " [" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                    std::to_string(r.w) + "," + std::to_string(r.h) + "]";
        }
        return text;
    }
    void record(const std::string& call) {
        // Takes the lock itself, so callers must not hold it; the paint methods already do and
        // append to _calls directly.
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
    }

    std::mutex _mutex;
    std::vector<std::string> _calls;
    std::vector<uint8_t> _pixels;
    int _frameWidth = 0;
    int _frameHeight = 0;
    int _afterPaints = 0;
};

}  // namespace test
}  // namespace ZT
