/*
 * Wraps a surface's pixels for cairo without copying them, so that drawing goes straight into the
 * memory both processes share.
 */
#include "platform/surface/SharedSurface.h"

#include <cairo.h>

namespace ZT {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cairo's ARGB32 is BGRA in memory only on a little-endian machine");

cairo_surface_t* SharedSurface::createCairoSurface() {
    return cairo_image_surface_create_for_data(getPixels(), CAIRO_FORMAT_ARGB32, getWidth(),
                                               getHeight(), getStride());
}

}  // namespace ZT
