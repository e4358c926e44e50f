/*
 * Carries lists of rectangles into and out of JSON messages and merges a list into its bounding
 * box. Reading passes over malformed elements instead of failing the whole list. The box is
 * computed in 64 bits and narrowed only at the end, because the edges of int32 rectangles can lie
 * outside int32.
 */
#include "sorrel/view/SxRect.h"

#include <algorithm>
#include <limits>

#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace SX_2_3 {

namespace {

constexpr const char* kRectsKey = "rects";

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The Cajun reader fails on an element that is not an object; this finds out without throwing.
class ObjectFinder : public json::ConstVisitor {
  public:
    // Stays null for every other kind of element, which is how the caller tells them apart. It
    // points into the visited element, so it is usable only while the list lives.
    const json::Object* found = nullptr;
    void Visit(const json::Array&) override {}
    void Visit(const json::Object& object) override { found = &object; }
    void Visit(const json::Number&) override {}
    void Visit(const json::String&) override {}
    void Visit(const json::Boolean&) override {}
    void Visit(const json::Null&) override {}
};

}  // namespace

void SxRect::SerializeRects(const std::vector<SxRect>& rects, json::Object& object) {
    json::Array list;
    for (const SxRect& rect : rects) {
        json::Object element;
        element["x"] = json::Number(rect.x);
        element["y"] = json::Number(rect.y);
        element["w"] = json::Number(rect.w);
        element["h"] = json::Number(rect.h);
        list.Insert(element);
    }
    object[kRectsKey] = list;
}

void SxRect::DeserializeRects(const json::Object& object, std::vector<SxRect>& rects) {
    json::Array list;
    if (!GetJsonType<json::Array>(kRectsKey, list, object) || list.Size() > kMaxPaintRects) {
        return;
    }
    for (const json::UnknownElement& element : list) {
        ObjectFinder finder;
        element.Accept(finder);
        if (finder.found == nullptr) {
            continue;
        }
        SxRect rect;
        GetJsonType<json::Number, int>("x", rect.x, *finder.found);
        GetJsonType<json::Number, int>("y", rect.y, *finder.found);
        GetJsonType<json::Number, int>("w", rect.w, *finder.found);
        GetJsonType<json::Number, int>("h", rect.h, *finder.found);
        rects.push_back(rect);
    }
}

SxRect SxRect::CombineRects(const std::vector<SxRect>& rects) {
    if (rects.empty()) {
        return SxRect();
    }
    // The start values are inverted so that the first rectangle replaces all four. An empty list
    // must have returned before this, as subtracting the untouched values would overflow.
    int64_t left = std::numeric_limits<int64_t>::max();
    int64_t top = std::numeric_limits<int64_t>::max();
    int64_t right = std::numeric_limits<int64_t>::min();
    int64_t bottom = std::numeric_limits<int64_t>::min();
    for (const SxRect& rect : rects) {
        left = std::min<int64_t>(left, rect.x);
        top = std::min<int64_t>(top, rect.y);
        // Widened before the addition: x 2147483647 with w 10 gives 2147483657, which int32 cannot
        // hold.
        right = std::max<int64_t>(right, int64_t(rect.x) + rect.w);
        bottom = std::max<int64_t>(bottom, int64_t(rect.y) + rect.h);
    }
    SxRect combined;
    // The corner is copied from int32 members, so the cast loses nothing, but the size may not
    // fit: left -2000000000 and right 2000000000 give 4000000000, stored as 2147483647. A lone
    // rectangle with x 10 and w -4 keeps its negative width, 6 - 10 = -4.
    combined.x = static_cast<int32_t>(left);
    combined.y = static_cast<int32_t>(top);
    combined.w = clampToInt32(right - left);
    combined.h = clampToInt32(bottom - top);
    return combined;
}

}  // namespace SX_2_3
