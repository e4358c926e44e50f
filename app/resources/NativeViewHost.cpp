/*
 * Lays a GTK widget over an owner view and keeps it where its placement and anchors say.
 * initView() creates and installs the child when there is none, then places and shows it; later
 * calls reuse it. updatePlacement() and updateAnchors() store their input and let applyLayout()
 * turn it into alignment and margins. Owner and child are weak pointers that GObject sets to null
 * when the widget goes, which is why methods test them first. GTK is not thread-safe, so these
 * calls belong on its main thread.
 */
#include "app/resources/NativeViewHost.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "foundation/Base64.h"
#include "foundation/json/Elements.h"
#include "foundation/json/GetJsonType.h"

namespace ZT {

namespace {

// Shared by hosts that were given no owner; they pick it up in initView(), not when they are
// constructed.
GtkWidget* g_defaultOwnerView = nullptr;

// Takes no reference to the widget. GObject remembers the slot's address and writes null there
// when the widget is finalized, so the slot must stay in place while it is registered.
void trackWeakly(GtkWidget*& slot, GtkWidget* widget) {
    if (slot != nullptr) {
        // The old registration goes first; otherwise the end of the old widget would clear the
        // slot after it had been given a new one. A slot already null has none left to remove.
        g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    }
    slot = widget;
    if (slot != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    }
}

// A member that is a number, as a 32-bit integer; anything else leaves the value.
void readInt(const json::Object& object, const char* name, int32_t& value) {
    const auto found = object.Find(name);
    if (found == object.End()) {
        return;
    }
    if (const json::Number* number = json_lookup::elementAs<json::Number>(found->element)) {
        // Converting a double outside the 32-bit range is undefined, so it is clamped first:
        // 3000000000 becomes 2147483647. The cast then drops any fraction.
        const double clamped =
            std::min<double>(std::max<double>(number->Value(), INT32_MIN), INT32_MAX);
        value = static_cast<int32_t>(clamped);
    }
}

// A missing member and one that is not a string both give an empty string, which matches none of
// the anchor words and so leaves the default.
std::string readString(const json::Object& object, const char* name) {
    const auto found = object.Find(name);
    if (found == object.End()) {
        return std::string();
    }
    const json::String* text = json_lookup::elementAs<json::String>(found->element);
    return text ? text->Value() : std::string();
}

// Cairo hands over the PNG in pieces, so each is appended. The length is passed along because the
// data may contain zero bytes.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Returning TRUE stops the "draw" signal, so no further handler paints over the colour.
gboolean drawCyan(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 0.0, 1.0, 1.0);
    cairo_paint(cr);
    return TRUE;
}

}  // namespace

bool NativeViewHost::Placement::populateJsonObject(json::Object& object) const {
    object["x"] = json::Number(x);
    object["y"] = json::Number(y);
    object["w"] = json::Number(w);
    object["h"] = json::Number(h);
    return true;
}

// Absent members keep their values, so {"x": 5} changes x alone.
bool NativeViewHost::Placement::initWithJsonObject(const json::Object& object) {
    readInt(object, "x", x);
    readInt(object, "y", y);
    readInt(object, "w", w);
    readInt(object, "h", h);
    return true;
}

bool NativeViewHost::Anchors::populateJsonObject(json::Object& object) const {
    object["x"] = json::String(left ? "left" : "right");
    object["y"] = json::String(top ? "top" : "bottom");
    // Stretching is written only when it is on; reading takes an absent "h" or "w" as off, so the
    // anchors survive a round trip.
    if (stretchHeight) {
        object["h"] = json::String("stretch");
    }
    if (stretchWidth) {
        object["w"] = json::String("stretch");
    }
    return true;
}

bool NativeViewHost::Anchors::initWithJsonObject(const json::Object& object) {
    // Unlike a placement, anchors are reset before reading, so an absent or unknown word means
    // left, top and no stretching.
    left = true;
    top = true;
    stretchWidth = false;
    stretchHeight = false;
    if (readString(object, "x") == "right") {
        left = false;
    }
    if (readString(object, "y") == "bottom") {
        top = false;
    }
    if (readString(object, "w") == "stretch") {
        stretchWidth = true;
    }
    if (readString(object, "h") == "stretch") {
        stretchHeight = true;
    }
    return true;
}

NativeViewHost::FlippedRect NativeViewHost::GetRectForPlacement(const Placement& placement,
                                                                int32_t ownerHeight) {
    FlippedRect rect;
    rect.x = placement.x;
    // Turns a distance from the top into one from the bottom: with an owner height of 600, y 100
    // and h 50 give 450.
    rect.y = ownerHeight - placement.y - placement.h;
    rect.w = placement.w;
    rect.h = placement.h;
    return rect;
}

NativeViewHost::NativeViewHost(GtkWidget* ownerView) {
    trackWeakly(_ownerView, ownerView);
}

// Removes the registrations, since GObject would otherwise write into a host that no longer
// exists. The child itself is not destroyed here.
NativeViewHost::~NativeViewHost() {
    trackWeakly(_ownerView, nullptr);
    trackWeakly(_customView, nullptr);
}

void NativeViewHost::SetDefaultOwnerView(GtkWidget* ownerView) {
    trackWeakly(g_defaultOwnerView, ownerView);
}

void NativeViewHost::initView(const Placement& placement) {
    if (_ownerView == nullptr) {
        trackWeakly(_ownerView, g_defaultOwnerView);
    }
    if (_ownerView == nullptr) {
        return;
    }
    if (_customView == nullptr) {
        GtkWidget* created = _createCustomView(placement, _ownerView);
        if (created == nullptr) {
            return;
        }
        // Tracked before it is installed, so if the install step destroys the widget the slot
        // turns null and the test below ends the call.
        trackWeakly(_customView, created);
        _installCustomView(placement, _ownerView, created);
        if (_customView == nullptr) {
            return;
        }
    }
    // Runs on each successful call, for a reused view as well as a new one, before the view is
    // placed and shown.
    _onCustomViewReinitialized(placement, _ownerView);
    updatePlacement(placement);
    show();
}

void NativeViewHost::updatePlacement(const Placement& placement) {
    if (_ownerView == nullptr || _customView == nullptr) {
        return;
    }
    // Kept because updateAnchors() works out its gaps from it.
    _placement = placement;
    applyLayout();
}

void NativeViewHost::updateAnchors(const Anchors& anchors) {
    if (_customView == nullptr) {
        return;
    }
    _anchors = anchors;
    // The gaps to the far edges are those of the current placement in the current owner size.
    const int32_t ownerWidth = _ownerView ? gtk_widget_get_allocated_width(_ownerView) : 0;
    const int32_t ownerHeight = _ownerView ? gtk_widget_get_allocated_height(_ownerView) : 0;
    // An owner 800 wide with x 100 and w 300 gives a right gap of 400; a view reaching past the
    // edge gives 0. The gaps are computed only here, so set the placement before the anchors.
    _rightGap = std::max(0, ownerWidth - _placement.x - _placement.w);
    _bottomGap = std::max(0, ownerHeight - _placement.y - _placement.h);
    applyLayout();
}

// The overlay positions its child by alignment and margins, so a margin on an anchored side
// keeps that distance whenever the owner is resized; a stretching side keeps both.
void NativeViewHost::applyLayout() {
    GtkWidget* parent = _customView ? gtk_widget_get_parent(_customView) : nullptr;
    // Alignment and margins place a child this way only in an overlay; under another parent the
    // layout is left alone.
    if (parent == nullptr || !GTK_IS_OVERLAY(parent)) {
        return;
    }
    // GTK margins cannot be negative, so a placement beyond the left or top edge starts at 0.
    const int32_t x = std::max(0, _placement.x);
    const int32_t y = std::max(0, _placement.y);
    // Stretching takes precedence over the left or right anchor.
    if (_anchors.stretchWidth) {
        gtk_widget_set_halign(_customView, GTK_ALIGN_FILL);
        gtk_widget_set_margin_start(_customView, x);
        gtk_widget_set_margin_end(_customView, _rightGap);
    } else if (_anchors.left) {
        gtk_widget_set_halign(_customView, GTK_ALIGN_START);
        gtk_widget_set_margin_start(_customView, x);
        // The unused margin is cleared because an earlier layout may have set it.
        gtk_widget_set_margin_end(_customView, 0);
    } else {
        gtk_widget_set_halign(_customView, GTK_ALIGN_END);
        gtk_widget_set_margin_start(_customView, 0);
        gtk_widget_set_margin_end(_customView, _rightGap);
    }
    if (_anchors.stretchHeight) {
        gtk_widget_set_valign(_customView, GTK_ALIGN_FILL);
        gtk_widget_set_margin_top(_customView, y);
        gtk_widget_set_margin_bottom(_customView, _bottomGap);
    } else if (_anchors.top) {
        gtk_widget_set_valign(_customView, GTK_ALIGN_START);
        gtk_widget_set_margin_top(_customView, y);
        gtk_widget_set_margin_bottom(_customView, 0);
    } else {
        gtk_widget_set_valign(_customView, GTK_ALIGN_END);
        gtk_widget_set_margin_top(_customView, 0);
        gtk_widget_set_margin_bottom(_customView, _bottomGap);
    }
    // A size request is a minimum in GTK, so a fixed one would keep a stretching side from
    // shrinking with its owner; -1 lifts it.
    gtk_widget_set_size_request(_customView, _anchors.stretchWidth ? -1 : _placement.w,
                                _anchors.stretchHeight ? -1 : _placement.h);
}

bool NativeViewHost::getSnapshot(std::string& dataUrl) {
    cairo_surface_t* image = _getSnapshotImage();
    const bool encoded = _encodeImageAsBase64(image, dataUrl);
    // The surface belongs to this method and is released whether or not the encoding worked.
    if (image != nullptr) {
        cairo_surface_destroy(image);
    }
    return encoded;
}

cairo_surface_t* NativeViewHost::_getSnapshotImage() {
    // An unrealized or empty widget has nothing to draw, so the caller gets null and the snapshot
    // fails.
    if (_customView == nullptr || !gtk_widget_get_realized(_customView)) {
        return nullptr;
    }
    const int width = gtk_widget_get_allocated_width(_customView);
    const int height = gtk_widget_get_allocated_height(_customView);
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(_customView, cr);
    cairo_destroy(cr);
    // Pending drawing is completed before the pixels are read for the PNG.
    cairo_surface_flush(image);
    return image;
}

bool NativeViewHost::_encodeImageAsBase64(cairo_surface_t* image, std::string& dataUrl) {
    // Cairo reports a failed creation through the surface's status and not by returning null, so
    // both are tested.
    if (image == nullptr || cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    std::string png;
    if (cairo_surface_write_to_png_stream(image, appendToString, &png) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    // The encoder breaks its lines; a data URL has none.
    std::string text = Base64::encode(png);
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }),
        text.end());
    // Assigned only after every step has worked, so a failed snapshot leaves the caller's string
    // as it was.
    dataUrl = kPngDataUrlPrefix + text;
    return true;
}

void NativeViewHost::show() {
    if (_customView != nullptr) {
        gtk_widget_show(_customView);
    }
}

void NativeViewHost::hide() {
    if (_customView == nullptr) {
        return;
    }
    // A hidden view that held the keyboard leaves the window with none: keys (Escape in a
    // dialog of the page) would reach nothing. The owner's own content takes it back.
    GtkWidget* top = gtk_widget_get_toplevel(_customView);
    // For a widget outside a window the top level is not a window, and then there is no focus to
    // look up.
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    // Worked out before the view is hidden, because hiding takes the focus away. Focus on a widget
    // inside the view counts too.
    const bool hadFocus = focus != nullptr && (focus == _customView ||
                                               gtk_widget_is_ancestor(focus, _customView));
    gtk_widget_hide(_customView);
    if (hadFocus && _ownerView != nullptr && GTK_IS_BIN(_ownerView)) {
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(_ownerView));
        // The owner's only child may be this view itself when it was added to a plain container; a
        // hidden widget must not get the focus back.
        if (content != nullptr && content != _customView) {
            gtk_widget_grab_focus(content);
        }
    }
}

void NativeViewHost::_onCustomViewReinitialized(const Placement&, GtkWidget*) {}

GtkWidget* NativeViewHost::_createCustomView(const Placement& placement, GtkWidget*) {
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, placement.w, placement.h);
    return view;
}

void NativeViewHost::_installCustomView(const Placement&, GtkWidget* ownerView,
                                        GtkWidget* customView) {
    // The overlay test comes first because an overlay is a container too, and gtk_container_add()
    // would make the view its main content instead of laying it on top.
    if (GTK_IS_OVERLAY(ownerView)) {
        gtk_overlay_add_overlay(GTK_OVERLAY(ownerView), customView);
    } else if (GTK_IS_CONTAINER(ownerView)) {
        gtk_container_add(GTK_CONTAINER(ownerView), customView);
    }
}

GtkWidget* NativeViewHostExample::_createCustomView(const Placement& placement, GtkWidget*) {
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, placement.w, placement.h);
    // The handler needs no data of its own, so the signal does not depend on the host's lifetime.
    g_signal_connect(view, "draw", G_CALLBACK(drawCyan), nullptr);
    return view;
}

}  // namespace ZT
