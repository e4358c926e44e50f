#pragma once

#include <string>

typedef struct _GdkCursor GdkCursor;

namespace SX_2_3 {

// Turns the cursor name a renderer reports ("hand", "ibeam", "eastresize", ...) into a cursor of
// the default display. Names are matched exactly and case-sensitively; any other name, the
// empty one included, gives the arrow. It never fails.
class MacCursorConverter {
  public:
    // The toolkit's (CSS) name of the cursor for a renderer's name: "default" for the arrow.
    static const char* CssName(const std::string& name);
    // The cursor, kept for the life of the display: the caller does not release it. A name the
    // theme lacks gives the arrow; null only without a display.
    static GdkCursor* Convert(const std::string& name);
};

}  // namespace SX_2_3
