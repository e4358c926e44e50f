/*
 * Carries an error's type, domain and JSON context and writes them as one object, in which the
 * context stays a nested value and appears even when empty.
 */
#include "model/TesselActivityError.h"

namespace ZT {

TesselActivityError::TesselActivityError(const std::string& type, const std::string& domain,
                                         const json::Object& context)
    : _domain(domain), _type(type), _context(context) {}

TesselActivityError::~TesselActivityError() = default;

bool TesselActivityError::populateJsonObject(json::Object& object) const {
    object["domain"] = json::String(_domain);
    object["type"] = json::String(_type);
    object["context"] = _context;
    return true;
}

}  // namespace ZT
