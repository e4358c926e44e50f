#pragma once

#include <string>

namespace http {
namespace HttpServer {
namespace mime_types {

// The MIME type of a file extension (without the dot), matched exactly; "text/plain" otherwise.
std::string extension_to_type(const std::string& extension);

}  // namespace mime_types
}  // namespace HttpServer
}  // namespace http
