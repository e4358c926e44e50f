/*
 * Pins down the view's input side with plain data: paint rectangles to and from JSON, mouse and
 * key event records, the listener that shifts event positions, cursor names and dropped file
 * lists. Tables of cases drive many of the tests, and records are compared as compact JSON text,
 * so a mismatch shows the whole record. For the offset listener, a recording listener at the far
 * end keeps a line per call, which makes the order of calls part of the comparison.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "sorrel/view/MacCursorConverter.h"
#include "sorrel/view/SxInteractionListener.h"
#include "sorrel/view/SxInteractionListenerOffset.h"
#include "sorrel/view/SxRect.h"
#include "sorrel/webkit/SxFileDrop.h"
#include "testing/CompactJson.h"

using SX_2_3::SxInteractionListener;
using SX_2_3::SxInteractionListenerOffset;
using SX_2_3::SxRect;
using ZT::test::CompactJson;
using Rects = std::vector<SxRect>;

namespace SX_2_3 {
// googletest finds this through the namespace of its argument, so it has to stand in SX_2_3. It
// makes a failed comparison show the four numbers, such as {1, 2, 3, 4}.
void PrintTo(const SxRect& rect, std::ostream* out) {
    *out << "{" << rect.x << ", " << rect.y << ", " << rect.w << ", " << rect.h << "}";
}
}  // namespace SX_2_3

namespace {
namespace view_input {

json::Object parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// Comparing the written text checks key names, key order and values in a single expectation, so a
// reordered key fails a test just as a wrong value does.
std::string written(const Serializable& serializable) {
    return CompactJson(serializable.toJson());
}

std::string written(const json::Object& object) {
    return CompactJson(SerializableJsonObject(object).toJson());
}

// --- Rectangles -------------------------------------------------------------------------------

TEST(SxRectTest, SerializeReplacesTheListAndWritesEmptyOnes) {
    // The old list of nines has to vanish rather than be added to, while the unrelated key "a"
    // stays where it was.
    json::Object object = parse(R"({"a":"paint","rects":[{"x":9,"y":9,"w":9,"h":9}]})");
    SxRect::SerializeRects(Rects{{1, 2, 3, 4}}, object);
    EXPECT_EQ(written(object), R"({"a":"paint","rects":[{"x":1,"y":2,"w":3,"h":4}]})");

    json::Object empty;
    SxRect::SerializeRects(Rects(), empty);
    EXPECT_EQ(written(empty), R"({"rects":[]})");
}

TEST(SxRectTest, DeserializeReadsWhatARendererSends) {
    struct Case {
        const char* json;
        Rects expected;  // after a first rectangle {7, 7, 7, 7} already in the vector
    };
    // Put into the vector before each read, it shows that reading appends: whatever the JSON
    // holds, this rectangle must still come first.
    const SxRect kept{7, 7, 7, 7};
    // Fractions are cut toward zero, so 5.9 becomes 5 and -1.5 becomes -1, not -2. A missing or
    // wrongly typed field reads as 0, so {"w":"2","h":true} still adds an all-zero rectangle. When
    // "rects" is absent or no array, the vector stays as it was.
    const Case cases[] = {
        {R"({"rects":[{"x":5.9,"y":-1.5}]})", {kept, {5, -1, 0, 0}}},
        {R"({})", {kept}},
        {R"({"rects":"none"})", {kept}},
        {R"({"rects":[{"x":1,"y":2,"w":3,"h":4},{"x":5,"y":6,"w":7,"h":8}]})",
         {kept, {1, 2, 3, 4}, {5, 6, 7, 8}}},
        // Elements that are not objects are skipped, the others kept in order.
        {R"({"rects":[3,{"x":1,"y":1,"w":1,"h":1},"x",null,[1],{"w":"2","h":true}]})",
         {kept, {1, 1, 1, 1}, {0, 0, 0, 0}}},
        // A number outside 32 bits is no coordinate.
        {R"({"rects":[{"x":1e12,"y":2147483647,"w":-2147483648,"h":3}]})",
         {kept, {0, 2147483647, -2147483647 - 1, 3}}},
    };
    for (const Case& c : cases) {
        Rects rects{kept};
        SxRect::DeserializeRects(parse(c.json), rects);
        EXPECT_EQ(rects, c.expected) << c.json;
    }
}

// The limit is all or nothing: a list of exactly kMaxPaintRects is read in full, and one more
// element makes the whole list be dropped instead of cut down to the limit.
TEST(SxRectTest, AnOverLongListAppendsNothing) {
    std::string atLimit = R"({"rects":[)";
    for (size_t i = 0; i < SxRect::kMaxPaintRects; ++i) {
        atLimit += std::string(i == 0 ? "" : ",") + R"({"x":1,"y":2,"w":3,"h":4})";
    }
    // Taken before atLimit is closed, because the extra element has to go inside the array;
    // closing first would leave it after the brackets and make invalid JSON.
    const std::string overLimit = atLimit + R"(,{"x":1,"y":2,"w":3,"h":4}]})";
    atLimit += "]}";

    Rects rects;
    SxRect::DeserializeRects(parse(atLimit), rects);
    EXPECT_EQ(rects.size(), SxRect::kMaxPaintRects);
    rects.clear();
    SxRect::DeserializeRects(parse(overLimit), rects);
    EXPECT_TRUE(rects.empty());
}

TEST(SxRectTest, CombineGivesTheBoundingBox) {
    struct Case {
        Rects rects;
        SxRect expected;
    };
    // The box runs from the smallest x and y to the largest x + w and y + h. For {50, 40, 10, 10}
    // and {10, 10, 20, 20} the far edges are 60 and 50, which gives {10, 10, 50, 40} in either
    // order. With {10, 10, 0, 0} and {20, 30, -5, -5} they are 15 and 25, hence {10, 10, 5, 15}.
    // In the last case the true width, 4294967296, is cut to 2147483647.
    const Case cases[] = {
        {{}, {0, 0, 0, 0}},
        {{{3, 4, 5, 6}}, {3, 4, 5, 6}},
        {{{50, 40, 10, 10}, {10, 10, 20, 20}}, {10, 10, 50, 40}},
        {{{10, 10, 20, 20}, {50, 40, 10, 10}}, {10, 10, 50, 40}},
        // Empty and negative rectangles count like any other.
        {{{10, 10, 0, 0}, {20, 30, -5, -5}}, {10, 10, 5, 15}},
        // A box wider than 32 bits is clamped rather than wrapped.
        {{{-2147483647 - 1, 0, 1, 1}, {2147483647, 0, 1, 1}}, {-2147483647 - 1, 0, 2147483647, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SxRect::CombineRects(c.rects), c.expected);
    }
}

// --- Event records ----------------------------------------------------------------------------

TEST(InteractionRecordTest, RecordsWriteTheirKeysInOrder) {
    // The dragging flag, button and deltas of a move are set to values of their own and yet do not
    // appear in the text: they live in the record only and are not part of its JSON.
    SxInteractionListener::MouseMoveEvent move;
    move.x = 10;
    move.y = 20;
    move.mods = 0x12;
    move.leave = true;
    move.dragging = true;
    move.button = 2;
    move.dx = 1.5f;
    move.dy = -2.5f;
    EXPECT_EQ(written(move), R"({"x":10,"y":20,"mods":18,"leave":true})");

    SxInteractionListener::MouseClickEvent click;
    click.x = -3;
    click.y = 4;
    click.button = 2;
    click.up = true;
    click.count = 2;
    EXPECT_EQ(written(click), R"({"x":-3,"y":4,"mods":0,"button":2,"up":true,"count":2})");

    SxInteractionListener::MouseWheelEvent wheel;
    wheel.dx = -40;
    wheel.dy = 120;
    EXPECT_EQ(written(wheel), R"({"x":0,"y":0,"mods":0,"dx":-40,"dy":120})");

    // A new key event does not start all zero: its type is 1 and focEdit is true. The failed reads
    // tested further down leave these values in place.
    SxInteractionListener::KeyEvent key;
    EXPECT_EQ(written(key), R"({"t":1,"mods":0,"winCode":0,"natCode":0,"c":0,"cUn":0,)"
                            R"("focEdit":true,"winSysKey":false})");
}

TEST(InteractionRecordTest, RecordsReadBackWhatTheyWrite) {
    SxInteractionListener::KeyEvent key;
    key.type = SxInteractionListener::KeyEvent::kChar;
    key.mods = 0x02;
    key.winCode = 65;
    key.natCode = 38;
    key.c = 65;
    key.cUn = 97;
    key.focusedEdit = false;
    key.windowSysKey = true;
    SxInteractionListener::KeyEvent read;
    ASSERT_TRUE(read.initWithJson(key.toJson()));
    EXPECT_EQ(written(read), written(key));

    SxInteractionListener::MouseClickEvent click;
    click.x = 5;
    click.button = 2;
    click.up = true;
    click.count = 3;
    SxInteractionListener::MouseClickEvent clickRead;
    ASSERT_TRUE(clickRead.initWithJson(click.toJson()));
    EXPECT_EQ(written(clickRead), written(click));
}

TEST(InteractionRecordTest, AReadStopsAtTheFirstBadKey) {
    struct Case {
        const char* json;
        bool ok;
        const char* after;  // the record as written after the read
    };
    // Keys are read in the order they are written and each value is stored at once, so a failure
    // leaves a half-filled record. In the second case the string in natCode stops the read, and
    // the valid c after it is not taken. In the last case focEdit is the number 1, which is no
    // boolean, so it keeps true.
    const Case cases[] = {
        {R"({"t":0,"mods":2,"winCode":97,"natCode":38,"c":97,"cUn":97,"focEdit":true,"winSysKey":false})",
         true,
         R"({"t":0,"mods":2,"winCode":97,"natCode":38,"c":97,"cUn":97,"focEdit":true,"winSysKey":false})"},
        // "natCode" is a string: the fields before it are kept, the rest untouched.
        {R"({"t":2,"mods":4,"winCode":9,"natCode":"38","c":97})", false,
         R"({"t":2,"mods":4,"winCode":9,"natCode":0,"c":0,"cUn":0,"focEdit":true,"winSysKey":false})"},
        // A type that is missing leaves the new record's type.
        {R"({"mods":4})", false,
         R"({"t":1,"mods":0,"winCode":0,"natCode":0,"c":0,"cUn":0,"focEdit":true,"winSysKey":false})"},
        {R"({"t":0,"mods":0,"winCode":0,"natCode":0,"c":0,"cUn":0,"focEdit":1})", false,
         R"({"t":0,"mods":0,"winCode":0,"natCode":0,"c":0,"cUn":0,"focEdit":true,"winSysKey":false})"},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, because a failed read does not reset the fields and
        // leftovers would blur the next result.
        SxInteractionListener::KeyEvent key;
        EXPECT_EQ(key.initWithJson(c.json), c.ok) << c.json;
        EXPECT_EQ(written(key), c.after) << c.json;
    }

    SxInteractionListener::MouseClickEvent click;
    EXPECT_FALSE(click.initWithJson(R"({"x":1,"y":2,"mods":0,"button":"right","up":true})"));
    EXPECT_EQ(written(click), R"({"x":1,"y":2,"mods":0,"button":0,"up":false,"count":0})");
    SxInteractionListener::MouseMoveEvent move;
    EXPECT_FALSE(move.initWithJson(R"({"x":1,"y":2,"mods":0})"));
    EXPECT_TRUE(move.initWithJson(R"({"x":1,"y":2,"mods":0,"leave":false})"));
}

// --- Offset listener --------------------------------------------------------------------------

class RecordingListener : public SxInteractionListener {
  public:
    // Each call becomes one line: a short word and, for events, the JSON. Fields that the JSON
    // omits, such as the button of a move, are therefore not seen here.
    void onMouseClickEvent(const MouseClickEvent& event) override {
        calls.push_back("click " + CompactJson(event.toJson()));
    }
    void onMouseMoveEvent(const MouseMoveEvent& event) override {
        calls.push_back("move " + CompactJson(event.toJson()));
    }
    void onMouseWheelEvent(const MouseWheelEvent& event) override {
        calls.push_back("wheel " + CompactJson(event.toJson()));
    }
    void onKeyEvent(const KeyEvent& event) override {
        calls.push_back("key " + CompactJson(event.toJson()));
    }
    void onWindowGainFocus() override { calls.push_back("windowGain"); }
    void onWindowLostFocus() override { calls.push_back("windowLost"); }
    void onViewGainFocus() override { calls.push_back("viewGain"); }
    void onViewLostFocus() override { calls.push_back("viewLost"); }
    void onExternalPopupDismissEvent() override { calls.push_back("dismiss"); }
    void doCut() override { calls.push_back("cut"); }
    void doCopy() override { calls.push_back("copy"); }
    void doPaste() override { calls.push_back("paste"); }
    void doSelectAll() override { calls.push_back("selectAll"); }
    void doUndo() override { calls.push_back("undo"); }
    void doRedo() override { calls.push_back("redo"); }

    std::vector<std::string> calls;
};

// Calls each method that RecordingListener records exactly once, in a fixed order that the
// expected list must follow. A new listener method belongs in both places.
void sendEverything(SxInteractionListener& listener) {
    SxInteractionListener::MouseClickEvent click;
    click.x = 10;
    click.y = 20;
    listener.onMouseClickEvent(click);
    SxInteractionListener::MouseMoveEvent move;
    move.x = 1;
    move.y = 2;
    listener.onMouseMoveEvent(move);
    SxInteractionListener::MouseWheelEvent wheel;
    wheel.x = -5;
    wheel.y = 0;
    wheel.dy = 3;
    listener.onMouseWheelEvent(wheel);
    SxInteractionListener::KeyEvent key;
    key.c = 97;
    listener.onKeyEvent(key);
    listener.onWindowGainFocus();
    listener.onWindowLostFocus();
    listener.onViewGainFocus();
    listener.onViewLostFocus();
    listener.onExternalPopupDismissEvent();
    listener.doCut();
    listener.doCopy();
    listener.doPaste();
    listener.doSelectAll();
    listener.doUndo();
    listener.doRedo();
}

TEST(InteractionListenerOffsetTest, MovesMouseEventsAndPassesTheRest) {
    RecordingListener forward;
    SxInteractionListenerOffset offset(100, 200, &forward);
    sendEverything(offset);
    // Only positions are shifted by 100 and 200: the wheel event at -5, 0 arrives at 95, 200 with
    // its dy still 3, and the key event and the commands arrive as they were sent.
    const std::vector<std::string> expected = {
        R"(click {"x":110,"y":220,"mods":0,"button":0,"up":false,"count":0})",
        R"(move {"x":101,"y":202,"mods":0,"leave":false})",
        R"(wheel {"x":95,"y":200,"mods":0,"dx":0,"dy":3})",
        R"(key {"t":1,"mods":0,"winCode":0,"natCode":0,"c":97,"cUn":0,"focEdit":true,"winSysKey":false})",
        "windowGain",
        "windowLost",
        "viewGain",
        "viewLost",
        "dismiss",
        "cut",
        "copy",
        "paste",
        "selectAll",
        "undo",
        "redo"};
    EXPECT_EQ(forward.calls, expected);
}

TEST(InteractionListenerOffsetTest, OffsetAndListenerCanBeReplaced) {
    RecordingListener first;
    RecordingListener second;
    SxInteractionListenerOffset offset(1, 1, nullptr);
    sendEverything(offset);  // nobody to forward to: dropped

    offset.setForwardListener(&first);
    // A new offset replaces the old one instead of adding to it: a click at 0, 0 arrives at -10,
    // 5, not at -9, 6.
    offset.setOffset(-10, 5);
    SxInteractionListener::MouseClickEvent click;
    offset.onMouseClickEvent(click);
    offset.setForwardListener(&second);
    offset.onMouseClickEvent(click);
    // With no listener the third click is dropped, which is why each recorder ends with exactly
    // one line.
    offset.setForwardListener(nullptr);
    offset.onMouseClickEvent(click);

    const std::vector<std::string> expected = {
        R"(click {"x":-10,"y":5,"mods":0,"button":0,"up":false,"count":0})"};
    EXPECT_EQ(first.calls, expected);
    EXPECT_EQ(second.calls, expected);
}

// --- Cursors ----------------------------------------------------------------------------------

TEST(CursorConverterTest, NamesMapToTheToolkitsCursors) {
    struct Case {
        const char* name;
        const char* css;
    };
    // Names match exactly, case included: "hand" gives pointer, but "Hand" gives the default.
    // Being a CSS name is not enough, so "e-resize" and "pointer" fall to the default too, as does
    // an empty name. Corner and row resizes share ns-resize.
    const Case cases[] = {
        {"pointer", "default"},
        {"wait", "default"},
        {"help", "default"},
        {"progress", "default"},
        {"copy", "default"},
        {"none", "default"},
        {"zoomin", "default"},
        {"zoomout", "default"},
        {"custom", "default"},
        {"", "default"},
        {"Pointer", "default"},
        {"e-resize", "default"},
        {"Hand", "default"},
        {"cross", "crosshair"},
        {"cell", "crosshair"},
        {"alias", "crosshair"},
        {"hand", "pointer"},
        {"ibeam", "text"},
        {"verticaltext", "text"},
        {"eastresize", "e-resize"},
        {"westresize", "w-resize"},
        {"northresize", "n-resize"},
        {"southresize", "s-resize"},
        {"northeastresize", "ns-resize"},
        {"northwestresize", "ns-resize"},
        {"southeastresize", "ns-resize"},
        {"southwestresize", "ns-resize"},
        {"northsouthresize", "ns-resize"},
        {"northeastsouthwestresize", "ns-resize"},
        {"northwestsoutheastresize", "ns-resize"},
        {"rowresize", "ns-resize"},
        {"columnresize", "col-resize"},
        {"eastwestresize", "ew-resize"},
        {"middlepanning", "grab"},
        {"eastpanning", "grab"},
        {"northpanning", "grab"},
        {"northeastpanning", "grab"},
        {"northwestpanning", "grab"},
        {"southpanning", "grab"},
        {"southeastpanning", "grab"},
        {"southwestpanning", "grab"},
        {"westpanning", "grab"},
        {"move", "grab"},
        {"grab", "grab"},
        {"grabbing", "grabbing"},
        {"contextmenu", "context-menu"},
        {"nodrop", "not-allowed"},
        {"notallowed", "not-allowed"},
    };
    for (const Case& c : cases) {
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(SX_2_3::MacCursorConverter::CssName(c.name), c.css) << c.name;
    }
}

}  // namespace view_input
}  // namespace

namespace {
namespace view_input {

// --- Dropped files ----------------------------------------------------------------------------

TEST(FileDropTest, LocalFileUrisBecomePaths) {
    struct Case {
        const char* uriList;
        std::vector<std::string> paths;
    };
    // A file URI counts when its host is empty or localhost, and its path is percent-decoded, so
    // My%20File.zip becomes "My File.zip". Comment lines, other schemes, other hosts and text that
    // is no URI are passed over without failing the list.
    const Case cases[] = {
        {"file:///tmp/a.txt\r\nfile:///home/u/My%20File.zip\r\n",
         {"/tmp/a.txt", "/home/u/My File.zip"}},
        {"# a comment\r\nfile:///x\r\n", {"/x"}},
        {"file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
        {"https://example.invalid/a.zip\r\nfile://otherhost/x\r\nnot a uri\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SX_2_3::SxFileDrop::PathsFromUriList(c.uriList), c.paths) << c.uriList;
    }
}

}  // namespace view_input
}  // namespace
