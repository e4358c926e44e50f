#pragma once

#include <string>

namespace ZT {

// Random (version 4) identifiers from the system's cryptographic generator, so they can guard
// sessions and requests: 36 characters in groups of 8, 4, 4, 4 and 12 hexadecimal digits.
// Upper-case digits.
std::string GenerateUUIDString();
// Lower-case digits.
std::string GenerateBoostUUIDString();

}  // namespace ZT
