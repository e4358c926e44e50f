/*
 * Turns a layout name into a path in the bundle's resources folder and loads the GtkBuilder file
 * found there.
 */
#include "companions/installer/InstallerLayout.h"

#include <gtk/gtk.h>
#include <log4cpp/Category.hh>

#include "foundation/PlatformLocations.h"

namespace ZT {

std::string InstallerLayout::PathOf(const std::string& name) {
    std::string resources;
    PlatformLocations::getMainBundleResourcesDir(resources);
    return resources + "/" + name + ".ui";
}

GtkBuilder* InstallerLayout::Load(const std::string& name) {
    GtkBuilder* builder = gtk_builder_new();
    GError* error = nullptr;
    if (gtk_builder_add_from_file(builder, PathOf(name).c_str(), &error) == 0) {
        log4cpp::Category::getInstance("Installer")
            .error("Cannot load the window layout " + name + ": " + error->message);
        // On failure both the error and the builder are released here, so a caller that gets null
        // has nothing to free.
        g_error_free(error);
        g_object_unref(builder);
        return nullptr;
    }
    return builder;
}

}  // namespace ZT
