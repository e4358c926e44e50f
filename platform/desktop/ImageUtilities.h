#pragma once

#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ZT {

// Images for the user interface. Each image returned carries one reference that the caller owns
// and releases (g_object_unref). Main thread only.
class ImageUtilities {
  public:
    // The image in the file, when it is a valid image; null otherwise.
    static GdkPixbuf* createGdkPixbufForPath(const std::string& path);
    // The icon theme's image of that name; otherwise the resource file of that name at a scale
    // of 1 (the "@2x" file at other scales, falling back to the plain file); null when no form
    // of it is found. A file that is not a valid image gives null at the step that found it.
    static GdkPixbuf* createGdkPixbufWithResourceName(const std::string& name);

    // The size at which a themed image is loaded.
    static constexpr int kThemedImageSize = 16;
};

}  // namespace ZT
