#pragma once

#include <string>

namespace ZTL {

// Percent-encodes every byte except the ASCII letters and digits and "-", ".", "_", "~", with
// upper-case hexadecimal digits, whatever the locale.
std::string URLEncode(const std::string& text);

}  // namespace ZTL
