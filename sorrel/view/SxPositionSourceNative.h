#pragma once

#include <memory>

#include "sorrel/view/SxPositionSource.h"

typedef struct _GtkWidget GtkWidget;

namespace SX_2_3 {

class SxPositionSourceNativePvt;

// The position of a widget on its screen. The widget is not retained: when it is destroyed the
// source forgets it and answers zeros, as it does before a widget is set or while the widget is
// in no window. Main thread only.
class SxPositionSourceNative : public SxPositionSource {
  public:
    explicit SxPositionSourceNative(GtkWidget* nativeView = nullptr);
    ~SxPositionSourceNative() override;
    SxPositionSourceNative(const SxPositionSourceNative&) = delete;
    SxPositionSourceNative& operator=(const SxPositionSourceNative&) = delete;

    void getViewScreenOffset(int& x, int& y) override;
    bool getViewScreenRect(int& x, int& y, int& width, int& height) override;

    virtual void setNativeView(GtkWidget* nativeView);
    virtual GtkWidget* getNativeView() const;
    // Positions are in the toolkit's logical pixels, so the factor stays 1.0.
    virtual void setResolutionScaleFactor(float factor) {}
    // The widget's top-left corner from the top-left of its window's content.
    virtual void getViewWindowOffset(int& x, int& y);
    // Added to both offsets; 0, 0 here.
    virtual void getViewInnerOffset(int& x, int& y);

  private:
    std::unique_ptr<SxPositionSourceNativePvt> _pvt;
};

}  // namespace SX_2_3
