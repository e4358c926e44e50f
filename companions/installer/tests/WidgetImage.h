#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "companions/installer/ZTThemeUtils.h"
#include "companions/installer/tests/BundleCopy.h"

namespace ZT {
namespace test {

// A widget's drawing as an image, for sampling its colours and for a screenshot a person can look
// at (<build>/test-screenshots/).
class WidgetImage {
  public:
    explicit WidgetImage(GtkWidget* widget)
        : _surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                              gtk_widget_get_allocated_width(widget),
                                              gtk_widget_get_allocated_height(widget))) {
        cairo_t* cr = cairo_create(_surface);
        gtk_widget_draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(_surface);
    }
    ~WidgetImage() { cairo_surface_destroy(_surface); }
    WidgetImage(const WidgetImage&) = delete;
    WidgetImage& operator=(const WidgetImage&) = delete;

    int width() const { return cairo_image_surface_get_width(_surface); }
    int height() const { return cairo_image_surface_get_height(_surface); }

    // 0xRRGGBB of an opaque pixel.
    uint32_t rgb(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(_surface) + y * cairo_image_surface_get_stride(_surface);
        uint32_t pixel;
        std::memcpy(&pixel, row + 4 * x, sizeof(pixel));
        return pixel & 0xFFFFFF;
    }

    // The colour as the surface stores it.
    static uint32_t rgbOf(const ZTColor& colour) {
        return (uint32_t{ZTColor::Byte(colour.red)} << 16) |
               (uint32_t{ZTColor::Byte(colour.green)} << 8) | ZTColor::Byte(colour.blue);
    }

    // Saved beside the build's other screenshots; false when it cannot be written.
    bool save(const std::string& name) const {
        const auto folder = BuiltInstallerPrefix().parent_path() / "test-screenshots";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return cairo_surface_write_to_png(_surface, (folder / name).c_str()) ==
               CAIRO_STATUS_SUCCESS;
    }

  private:
    cairo_surface_t* _surface;
};

// Whether two 0xRRGGBB colours differ by at most one step in each component (the surface rounds).
inline bool SameColour(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int x = static_cast<int>((a >> shift) & 0xFF);
        const int y = static_cast<int>((b >> shift) & 0xFF);
        if (x - y > 1 || y - x > 1) {
            return false;
        }
    }
    return true;
}

}  // namespace test
}  // namespace ZT
