#pragma once

#include <cstddef>
#include <string>

namespace ZT {
namespace test {

// A JSON writer's indented layout on one line: blanks, tabs and line breaks outside strings go.
inline std::string CompactJson(const std::string& json) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != '\n' && c != '\t' && c != ' ') {
            out += c;
        }
    }
    return out;
}

}  // namespace test
}  // namespace ZT
