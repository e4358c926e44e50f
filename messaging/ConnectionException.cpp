/*
 * Builds the error text: kind 11, code 404 and "gone" give "[11]: (404) gone".
 */
#include "messaging/ConnectionException.h"

namespace ZT {

std::string FormatConnectionError(int32_t kind, uint16_t code, const std::string& message) {
    return "[" + std::to_string(kind) + "]: (" + std::to_string(code) + ") " + message;
}

}  // namespace ZT
