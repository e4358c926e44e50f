#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace json {
class Object;
}

namespace SX_2_3 {

// An integer rectangle in pixels, origin top-left (y grows downwards): dirty regions of painted
// frames, popup bounds, paint regions. Lists travel in messages under "rects" as
// [{"x", "y", "w", "h"}, ...].
struct SxRect {
    // A list longer than this comes from a broken or hostile renderer: it is not read at all.
    static constexpr size_t kMaxPaintRects = 4096;

    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    bool operator==(const SxRect& other) const {
        return x == other.x && y == other.y && w == other.w && h == other.h;
    }
    bool operator!=(const SxRect& other) const { return !(*this == other); }

    // Stores the list under "rects", replacing what is there; an empty list stores [].
    static void SerializeRects(const std::vector<SxRect>& rects, json::Object& object);
    // Appends the rectangles under "rects" in order (the vector is not cleared). A member that is
    // missing or not a number reads as 0; numbers are truncated toward zero. An element that is
    // not an object is skipped; a list of more than kMaxPaintRects elements appends nothing.
    static void DeserializeRects(const json::Object& object, std::vector<SxRect>& rects);
    // The bounding box of the list, {0, 0, 0, 0} for none. Empty and negative rectangles take
    // part like any other; a box wider or taller than int32 allows is clamped to it.
    static SxRect CombineRects(const std::vector<SxRect>& rects);
};

}  // namespace SX_2_3
