/*
 * Builds the error values that promises reject with; every constructor leaves the context empty
 * and the code zero.
 */
#include "foundation/PromiseError.h"

namespace ZT {

PromiseError::PromiseError() : PromiseError(std::string()) {}

PromiseError::PromiseError(const std::string& message_)
    : message(message_), key(kGeneralKey), context(), code(0) {}

// A null message becomes empty text, because std::string must not be built from null.
PromiseError::PromiseError(const char* message_)
    : PromiseError(std::string(message_ != nullptr ? message_ : "")) {}

PromiseError::PromiseError(const std::runtime_error& error)
    : message(error.what()), key(kRuntimeErrorKey), context(), code(0) {}

PromiseError PromiseError::fromKey(const std::string& key) {
    PromiseError error(key + " - undescribed error");
    // Replaces the general key the constructor set.
    error.key = key;
    return error;
}

}  // namespace ZT
