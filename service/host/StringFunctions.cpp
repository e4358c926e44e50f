#include "service/host/StringFunctions.h"

#include "platform/desktop/GeneralPasteboard.h"

namespace ZT {

std::string BytesToHexString(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string BytesToHexString(const std::vector<uint8_t>& bytes) {
    return BytesToHexString(bytes.data(), bytes.size());
}

void CopyStringToPasteboard(const std::string& text) {
    GeneralPasteboard& pasteboard = GeneralPasteboard::general();
    pasteboard.declareTypes({GeneralPasteboard::kPlainTextType});
    pasteboard.setString(text, GeneralPasteboard::kPlainTextType);
}

}  // namespace ZT
