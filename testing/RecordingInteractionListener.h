/*
 * Appends one line to a common list for each notification, whether from the interaction or the
 * display side, so a test can check the order across both. Mouse and key events are also stored as
 * values in a list of their own kind. Nothing here locks, so notifications and the test's reads
 * must not overlap in time.
 */
#pragma once

#include <string>
#include <vector>

#include "sorrel/view/SxDisplayListener.h"
#include "sorrel/view/SxInteractionListener.h"
#include "testing/CompactJson.h"

namespace ZT {
namespace test {

// Records every interaction and display notification as one line: the operation's name, and for
// records their compact JSON ("key {...}"). Key records also keep their whole value, since the
// JSON form of a move drops some fields.
class RecordingInteractionListener : public SX_2_3::SxInteractionListener,
                                     public SX_2_3::SxDisplayListener {
  public:
    void onMouseClickEvent(const MouseClickEvent& event) override {
        // The value and its line are added together, so clicks[i] belongs to the i-th entry of
        // callsOf("click"). The move, wheel and key lists pair up the same way.
        clicks.push_back(event);
        calls.push_back("click " + CompactJson(event.toJson()));
    }
    void onMouseMoveEvent(const MouseMoveEvent& event) override {
        moves.push_back(event);
        calls.push_back("move " + CompactJson(event.toJson()));
    }
    void onMouseWheelEvent(const MouseWheelEvent& event) override {
        wheels.push_back(event);
        calls.push_back("wheel " + CompactJson(event.toJson()));
    }
    void onKeyEvent(const KeyEvent& event) override {
        keys.push_back(event);
        calls.push_back("key " + CompactJson(event.toJson()));
    }
    // Focus changes and edit commands carry no data, so the bare name is the whole line.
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

    void onScreenInfoChanged() override { calls.push_back("screenInfo"); }
    void onViewSizeChanged() override { calls.push_back("viewSize"); }
    void onViewInvalidated() override { calls.push_back("invalidated"); }
    void onViewScreenPositionChanged() override { calls.push_back("screenPosition"); }

    // The calls that start with the prefix ("key", "click", ...).
    std::vector<std::string> callsOf(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            // Matches the start of the line, not a whole word: "view" finds "viewGain", "viewLost"
            // and "viewSize". An empty prefix finds every call, and a line shorter than the prefix
            // never matches.
            if (call.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }
    void clear() {
        // All five lists are emptied together; clearing just one would break the pairing between
        // lines and values.
        calls.clear();
        clicks.clear();
        moves.clear();
        wheels.clear();
        keys.clear();
    }

    std::vector<std::string> calls;
    std::vector<MouseClickEvent> clicks;
    std::vector<MouseMoveEvent> moves;
    std::vector<MouseWheelEvent> wheels;
    std::vector<KeyEvent> keys;
};

}  // namespace test
}  // namespace ZT
