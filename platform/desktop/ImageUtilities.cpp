/*
 * Loads pixbufs from a path or by name. A name is tried in the icon theme first, then among the
 * resource files, where the monitor's scale decides whether the plain or the doubled file comes
 * first. Whatever is found in the resources is loaded through createGdkPixbufForPath.
 */
#include "platform/desktop/ImageUtilities.h"

#include <gtk/gtk.h>

#include "foundation/AppResources.h"
#include "foundation/FileActionHelper.h"

namespace ZT {

namespace {

bool findResource(const std::string& name, std::string& path) {
    return !name.empty() && AppResources::getInstance()->getPathForResourceFile(name, path);
}

// GDK may report no primary monitor, so the first one stands in. Zero means there is no display or
// monitor, and the caller then skips the doubled file.
int mainScreenScaleFactor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 0;
}

}  // namespace

GdkPixbuf* ImageUtilities::createGdkPixbufForPath(const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    // No GError is requested, so null is the only sign of an unreadable or invalid file.
    return gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

GdkPixbuf* ImageUtilities::createGdkPixbufWithResourceName(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str())) {
        GdkPixbuf* themed = gtk_icon_theme_load_icon(theme, name.c_str(), kThemedImageSize,
                                                     GtkIconLookupFlags(0), nullptr);
        // A themed icon that fails to load doesn't end the search; the resource files come next.
        if (themed != nullptr) {
            return themed;
        }
    }
    std::string path;
    const int scale = mainScreenScaleFactor();
    if (scale != 0) {
        // Scale 1 tries the plain file and then the doubled one; scale 2 tries the doubled file
        // and then the plain one; scale 0 tries only the plain one.
        if (scale == 1 && findResource(name, path)) {
            return createGdkPixbufForPath(path);
        }
        std::string doubled;
        if (FileActionHelper::GetRetinafiedFileName(name, doubled) && findResource(doubled, path)) {
            return createGdkPixbufForPath(path);
        }
    }
    if (findResource(name, path)) {
        return createGdkPixbufForPath(path);
    }
    return nullptr;
}

}  // namespace ZT
