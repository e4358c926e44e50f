/*
 * Maps a file extension to a MIME type by scanning a small fixed table.
 */
#include "messaging/MimeTypes.h"

#include <cstring>

namespace http {
namespace HttpServer {
namespace mime_types {

namespace {
struct Mapping {
    const char* extension;
    const char* type;
};

const Mapping kMappings[] = {
    {"gif", "image/gif"},  {"htm", "text/html"}, {"html", "text/html"},
    {"jpg", "image/jpeg"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
    {"css", "text/css"},   {"less", "text/css"}, {"js", "application/x-javascript"},
    {"mp4", "video/mp4"},
};
}  // namespace

std::string extension_to_type(const std::string& extension) {
    for (const Mapping& mapping : kMappings) {
        // Compares the characters, including their case: "png" gives "image/png", while "PNG"
        // matches no entry and ends as "text/plain".
        if (extension == mapping.extension) {
            return mapping.type;
        }
    }
    return "text/plain";
}

}  // namespace mime_types
}  // namespace HttpServer
}  // namespace http
