#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZT {

// Two lower-case hexadecimal digits per byte, in byte order, without separators.
std::string BytesToHexString(const uint8_t* bytes, size_t length);
std::string BytesToHexString(const std::vector<uint8_t>& bytes);

// Puts the text on the general pasteboard as its only item, of the plain-string type.
void CopyStringToPasteboard(const std::string& text);

}  // namespace ZT
