#pragma once

#include <string>

namespace ZT {

// Appends the text as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, every other byte as it is.
void AppendJsonString(std::string& out, const std::string& text);

}  // namespace ZT
