/*
 * Turns the text of a drop into local paths, in list order, leaving out entries that GLib cannot
 * convert to a filename.
 */
#include "sorrel/webkit/SxFileDrop.h"

#include <glib.h>

namespace SX_2_3 {

std::vector<std::string> SxFileDrop::PathsFromUriList(const std::string& uriList) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uriList.c_str());
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
        gchar* hostname = nullptr;
        gchar* path = g_filename_from_uri(*uri, &hostname, nullptr);
        const bool local = hostname == nullptr || g_strcmp0(hostname, "localhost") == 0;
        if (path != nullptr && local) {
            paths.emplace_back(path);
        }
        g_free(path);
        g_free(hostname);
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace SX_2_3
