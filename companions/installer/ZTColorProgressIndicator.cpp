/*
 * Draws a two-colour percentage bar on a GTK drawing area. An indicator is attached to its widget
 * as object data, so a repeated lookup finds the same one and the widget's destruction deletes it.
 * Setting a value stores it and queues a redraw, which reaches the drawing method through the
 * widget's "draw" signal.
 */
#include "companions/installer/ZTColorProgressIndicator.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ZT {

namespace {

const char* const kIndicatorKey = "zt-color-progress-indicator";

gboolean drawIndicator(GtkWidget* widget, cairo_t* cr, gpointer data) {
    static_cast<const ZTColorProgressIndicator*>(data)->draw(
        cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
}

}  // namespace

GtkWidget* ZTColorProgressIndicator::create() {
    GtkWidget* area = gtk_drawing_area_new();
    of(area);
    return area;
}

ZTColorProgressIndicator* ZTColorProgressIndicator::of(GtkWidget* area) {
    if (auto* existing =
            static_cast<ZTColorProgressIndicator*>(g_object_get_data(G_OBJECT(area), kIndicatorKey))) {
        return existing;
    }
    auto* indicator = new ZTColorProgressIndicator(area);
    g_object_set_data_full(G_OBJECT(area), kIndicatorKey, indicator, [](gpointer data) {
        delete static_cast<ZTColorProgressIndicator*>(data);
    });
    g_signal_connect(area, "draw", G_CALLBACK(drawIndicator), indicator);
    return indicator;
}

void ZTColorProgressIndicator::setValue(double value) {
    _value = value;
    gtk_widget_queue_draw(_area);
}

// The filled part is proportional to the clamped value: a well 300 wide at 25 gives 75, and a
// value of 140 counts as 100 and gives 300.
double ZTColorProgressIndicator::barWidth(double wellWidth, double value) {
    // A value outside 0..100 would draw outside the well.
    return wellWidth * std::clamp(value, 0.0, 100.0) / 100.0;
}

void ZTColorProgressIndicator::draw(cairo_t* cr, double width, double height) const {
    // An area less than 8 high has no room between the insets; 6 - 8 = -2 becomes 0 rather than a
    // negative height.
    const double wellHeight = std::max(0.0, height - 2 * kInset);
    cairo_save(cr);
    cairo_set_source_rgba(cr, wellColor.red, wellColor.green, wellColor.blue, wellColor.alpha);
    cairo_rectangle(cr, 0, kInset, width, wellHeight);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, barColor.red, barColor.green, barColor.blue, barColor.alpha);
    cairo_rectangle(cr, 0, kInset, barWidth(width, _value), wellHeight);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace ZT
