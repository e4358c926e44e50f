#pragma once

#include <cctype>
#include <string>

namespace ZT {
namespace test {

// A table row's description as a parameterised test's name, which gtest allows only letters,
// digits and '_' in: every other byte becomes '_'.
inline std::string CaseName(std::string text) {
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return text;
}

}  // namespace test
}  // namespace ZT
