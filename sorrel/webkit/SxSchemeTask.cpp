/*
 * Looks up response fields by a linear scan of the list.
 */
#include "sorrel/webkit/SxSchemeTask.h"

#include <strings.h>

namespace SX_2_3 {

SxSchemeTask::~SxSchemeTask() = default;

std::string SxUrlResponse::header(const std::string& name) const {
    for (const auto& field : headers) {
        if (::strcasecmp(field.first.c_str(), name.c_str()) == 0) {
            return field.second;
        }
    }
    // A field present with an empty value gives this same result; hasHeader() tells the two apart.
    return std::string();
}

bool SxUrlResponse::hasHeader(const std::string& name) const {
    for (const auto& field : headers) {
        if (::strcasecmp(field.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace SX_2_3
