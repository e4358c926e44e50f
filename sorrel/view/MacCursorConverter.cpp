/*
 * Turns a renderer's cursor name into a GDK cursor in two steps: CssName maps it to a CSS name
 * through a fixed table, and Convert makes or reuses the cursor for that name. The cache is keyed
 * by display and CSS name, so renderer names that share a CSS name share one cursor.
 */
#include "sorrel/view/MacCursorConverter.h"

#include <gdk/gdk.h>

#include <map>
#include <unordered_map>
#include <utility>

namespace SX_2_3 {

namespace {

constexpr const char* kArrow = "default";

// The table is built on first use and then stays for the life of the process. Its values are
// string literals, so the pointers that CssName hands out remain valid and need no release.
const std::unordered_map<std::string, const char*>& cursorTable() {
    static const std::unordered_map<std::string, const char*> table = {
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
        // The window east-west cursor is always offered here.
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
    return table;
}

}  // namespace

const char* MacCursorConverter::CssName(const std::string& name) {
    const auto found = cursorTable().find(name);
    return found == cursorTable().end() ? kArrow : found->second;
}

GdkCursor* MacCursorConverter::Convert(const std::string& name) {
    GdkDisplay* display = gdk_display_get_default();
    // Returning before the cache is touched keeps a null display out of the keys, so a later call
    // can succeed once a display is open.
    if (display == nullptr) {
        return nullptr;
    }
    // Cursors are made once per display and name and kept, as system cursors are.
    static std::map<std::pair<GdkDisplay*, std::string>, GdkCursor*> cursors;
    const char* cssName = CssName(name);
    // "cross" and "cell" both become "crosshair" and so meet in one entry. The map has no lock, so
    // calls belong on the GTK thread.
    const auto key = std::make_pair(display, std::string(cssName));
    const auto found = cursors.find(key);
    if (found != cursors.end()) {
        return found->second;
    }
    // The fallbacks go from specific to general: the theme's cursor of that name, the theme's
    // arrow, then GDK's built-in arrow, which needs no name in the theme.
    GdkCursor* cursor = gdk_cursor_new_from_name(display, cssName);
    if (cursor == nullptr) {
        cursor = gdk_cursor_new_from_name(display, kArrow);
    }
    if (cursor == nullptr) {
        cursor = gdk_cursor_new_for_display(display, GDK_LEFT_PTR);
    }
    // A fallback is stored under the name that was asked for, so a name the theme lacks is not
    // searched again.
    cursors.emplace(key, cursor);
    return cursor;
}

}  // namespace SX_2_3
