/*
 * Builds the what-text once in the constructor, so that what() only hands out a pointer into the
 * object and formats nothing while an error is handled.
 */
#include "service/catalogue/ProductException.h"

namespace ZT {

ProductException::ProductException(const std::string& key, const std::string& msg)
    : _key(key), _msg(msg) {
    _what = _key + " : " + _msg + ": {" + _context.toJson() + "}";
}

bool ProductException::populateJsonObject(json::Object& object) const {
    object["key"] = json::String(_key);
    object["msg"] = json::String(_msg);
    object["context"] = static_cast<const json::Object&>(_context);
    return true;
}

}  // namespace ZT
