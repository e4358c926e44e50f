// The JSON a renderer process sends: paint rectangles and input records. Reading never throws,
// never appends more than the list limit, and a record that reads back writes what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "sorrel/view/SxInteractionListener.h"
#include "sorrel/view/SxRect.h"

namespace {

void checkInput(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename RecordT>
void readRecord(const std::string& text) {
    RecordT record;
    if (record.initWithJson(text)) {
        RecordT again;
        checkInput(again.initWithJson(record.toJson()));
        checkInput(again.toJson() == record.toJson());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    json::Object object;
    try {
        json::Reader::Read(object, text);
    } catch (const json::Exception&) {
        object.Clear();
    }
    std::vector<SX_2_3::SxRect> rects;
    SX_2_3::SxRect::DeserializeRects(object, rects);
    checkInput(rects.size() <= SX_2_3::SxRect::kMaxPaintRects);
    SX_2_3::SxRect::CombineRects(rects);

    readRecord<SX_2_3::SxInteractionListener::MouseClickEvent>(text);
    readRecord<SX_2_3::SxInteractionListener::MouseMoveEvent>(text);
    readRecord<SX_2_3::SxInteractionListener::MouseWheelEvent>(text);
    readRecord<SX_2_3::SxInteractionListener::KeyEvent>(text);
    return 0;
}
