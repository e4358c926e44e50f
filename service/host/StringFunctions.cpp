/*
 * Turns bytes into hexadecimal text, the vector form by way of the pointer form, and puts text on
 * the general pasteboard.
 */
#include "service/host/StringFunctions.h"

#include "foundation/Hex.h"
#include "platform/desktop/GeneralPasteboard.h"

namespace ZT {

std::string BytesToHexString(const uint8_t* bytes, size_t length) {
    return HexEncode(bytes, length);
}

std::string BytesToHexString(const std::vector<uint8_t>& bytes) {
    return BytesToHexString(bytes.data(), bytes.size());
}

void CopyStringToPasteboard(const std::string& text) {
    GeneralPasteboard& pasteboard = GeneralPasteboard::general();
    // Declared before the text is set, under the same type.
    pasteboard.declareTypes({GeneralPasteboard::kPlainTextType});
    pasteboard.setString(text, GeneralPasteboard::kPlainTextType);
}

}  // namespace ZT
