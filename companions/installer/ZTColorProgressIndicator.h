#pragma once

#include "companions/installer/ZTThemeUtils.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace ZT {

// The installation page's progress bar: a dark well 4 px in from the top and bottom, filled from
// the left in the bar colour by the value read as a percentage. Lives as long as its widget.
class ZTColorProgressIndicator {
  public:
    static constexpr double kInset = 4.0;

    // A new drawing area carrying an indicator with the default colours.
    static GtkWidget* create();
    // The indicator a drawing area carries (made when the layout's area has none yet).
    static ZTColorProgressIndicator* of(GtkWidget* area);

    // 0..100; values outside draw as the nearest end.
    void setValue(double value);
    double value() const { return _value; }

    // The filled width of a well this wide.
    static double barWidth(double wellWidth, double value);
    void draw(cairo_t* cr, double width, double height) const;

    ZTColor barColor{0.2588, 0.6196, 0.8588, 1.0};
    ZTColor wellColor{0.04, 0.04, 0.04, 1.0};

  private:
    explicit ZTColorProgressIndicator(GtkWidget* area) : _area(area) {}

    GtkWidget* _area;
    double _value = 0;
};

}  // namespace ZT
