/*
 * Paints GTK buttons as flat rounded rectangles in the palette's colours while the button still
 * draws its own title. Adopting a button marks it with object data, adds the style class whose CSS
 * blanks the theme's drawing, and connects a "draw" handler that runs before GTK's own drawing.
 * That handler keeps nothing between calls: on each draw it reads sensitivity, pressed state and
 * the action mark from the widget and lets backgroundColor choose. The title colour is not worked
 * out while drawing but stored in the label, so a change of state has to go through setEnabled or
 * customSetEnabled to recolour it.
 */
#include "companions/installer/FlatButton.h"

#include <gtk/gtk.h>

namespace ZT {

namespace {

const char* const kActionKey = "zt-flat-button-action";
const char* const kFlatKey = "zt-flat-button";

// The theme's own background and frame give way to the one drawn here, in every state.
const char* const kFlatStyle =
    "button.ztflat, button.ztflat:hover, button.ztflat:active, button.ztflat:disabled,"
    " button.ztflat:backdrop, button.ztflat:focus, button.ztflat:checked {"
    " background: none; border: none; box-shadow: none; outline: none;"
    " text-shadow: none; -gtk-icon-shadow: none; padding: 4px 18px; }";

// One provider on the screen serves every button with the style class, so a single installation is
// enough. Without a default screen the flag stays false and the next adoption tries again.
void installStyleOnce() {
    static bool installed = false;
    if (installed || gdk_screen_get_default() == nullptr) {
        return;
    }
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kFlatStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider; this drops the one from
    // gtk_css_provider_new.
    g_object_unref(provider);
}

// Four quarter arcs, clockwise from the top right; cairo joins them with straight lines. Angles
// grow clockwise because y points down: with width 100 and radius 2 the first arc runs from (98,
// 0) to (100, 2).
void roundedRectangle(cairo_t* cr, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

gboolean drawBackground(GtkWidget* widget, cairo_t* cr, gpointer) {
    GtkButton* button = GTK_BUTTON(widget);
    const bool highlighted = (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_ACTIVE) != 0;
    const ZTColor colour = FlatButton::backgroundColor(
        gtk_widget_is_sensitive(widget), FlatButtonCell::isActionButton(button), highlighted);
    cairo_save(cr);
    roundedRectangle(cr, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget), FlatButton::kCornerRadius);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_fill(cr);
    if (gtk_widget_has_visible_focus(widget)) {
        // A stroke covers half its width on either side of the path. With a ring of 2 the inset is
        // 1, so on a button 100 wide the path runs from 1 to 99 and the ring stays within 0 to
        // 100.
        const double inset = FlatButton::kFocusRingWidth / 2;
        const ZTColor ring = ZTThemeUtils::textColor();
        cairo_translate(cr, inset, inset);
        roundedRectangle(cr, gtk_widget_get_allocated_width(widget) - 2 * inset,
                         gtk_widget_get_allocated_height(widget) - 2 * inset,
                         FlatButton::kCornerRadius);
        cairo_set_line_width(cr, FlatButton::kFocusRingWidth);
        cairo_set_source_rgba(cr, ring.red, ring.green, ring.blue, ring.alpha);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    return FALSE;  // the title is drawn by the button itself
}

}  // namespace

void FlatButtonCell::makeActionButton(GtkButton* button) {
    g_object_set_data(G_OBJECT(button), kActionKey, GINT_TO_POINTER(1));
    // The mark is read at draw time, so it shows only once the button is redrawn.
    gtk_widget_queue_draw(GTK_WIDGET(button));
}

void FlatButtonCell::makeNormalButton(GtkButton* button) {
    // Null removes the entry, which leaves the button as if it had never been marked.
    g_object_set_data(G_OBJECT(button), kActionKey, nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(button));
}

bool FlatButtonCell::isActionButton(GtkButton* button) {
    return g_object_get_data(G_OBJECT(button), kActionKey) != nullptr;
}

// A second call returns early; otherwise the draw handler would be connected twice and the
// background painted twice.
void FlatButton::adopt(GtkButton* button) {
    if (isFlat(button)) {
        return;
    }
    installStyleOnce();
    g_object_set_data(G_OBJECT(button), kFlatKey, GINT_TO_POINTER(1));
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(button)), kStyleClass);
    g_signal_connect(button, "draw", G_CALLBACK(drawBackground), nullptr);
    colourTitle(button, gtk_widget_get_sensitive(GTK_WIDGET(button)));
}

bool FlatButton::isFlat(GtkButton* button) {
    return g_object_get_data(G_OBJECT(button), kFlatKey) != nullptr;
}

void FlatButton::setEnabled(GtkButton* button, bool enabled) {
    colourTitle(button, enabled);
    gtk_widget_set_sensitive(GTK_WIDGET(button), enabled);
}

// The button is shown only when enabling; disabling leaves a visible button on screen.
void FlatButton::customSetEnabled(GtkButton* button, bool enabled) {
    colourTitle(button, enabled);
    if (enabled && !gtk_widget_get_visible(GTK_WIDGET(button))) {
        gtk_widget_show(GTK_WIDGET(button));
    }
    gtk_widget_set_sensitive(GTK_WIDGET(button), enabled);
}

// Does nothing for a button whose child is missing or not a label. The new list replaces the
// label's earlier attributes as a whole.
void FlatButton::colourTitle(GtkButton* button, bool enabled) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
    if (child == nullptr || !GTK_IS_LABEL(child)) {
        return;
    }
    const ZTColor colour = enabled ? ZTThemeUtils::textColor() : ZTThemeUtils::disabledTextColor();
    PangoAttrList* attributes = pango_attr_list_new();
    // Pango channels have 16 bits, and 257 stretches a byte over them: 255 becomes 65535 and 0
    // stays 0. The list takes over the attribute, so just the list is released below.
    pango_attr_list_insert(attributes,
                           pango_attr_foreground_new(ZTColor::Byte(colour.red) * 257,
                                                     ZTColor::Byte(colour.green) * 257,
                                                     ZTColor::Byte(colour.blue) * 257));
    GtkLabel* label = GTK_LABEL(child);
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(label, 0.5f);
}

// Disabled goes before the other two flags: a disabled action button gets the plain disabled
// colour even while highlighted.
ZTColor FlatButton::backgroundColor(bool enabled, bool actionButton, bool highlighted) {
    if (!enabled) {
        return ZTThemeUtils::pushButtonDisabledColor();
    }
    if (actionButton) {
        return highlighted ? ZTThemeUtils::actionButtonHighlightedColor()
                           : ZTThemeUtils::actionButtonColor();
    }
    return highlighted ? ZTThemeUtils::pushButtonHighlightedColor()
                       : ZTThemeUtils::pushButtonEnabledColor();
}

}  // namespace ZT
